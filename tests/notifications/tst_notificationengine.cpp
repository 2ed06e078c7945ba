/*
 * Tests the CNotification engine on its own, without the transport. init gives each test function,
 * and each data row, a fresh panel, two recording TestPlugins, the built-in default pop-up plugin,
 * an engine and a FakePlayer. The engine's plugin list returns m_other, m_plugin and m_default, in
 * that order. Settings reach the engine only through save() followed by update(). FakePlayer never
 * ends a sound by itself, so the test decides with finish() when a sound ends and a repeat or a
 * queued sound may follow.
 */
#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "messages/cmessage.h"
#include "notifications/cdefaultnotificationplugin.h"
#include "notifications/cnotification.h"
#include "notifications/cnotificationfeedback.h"
#include "notifications/cnotificationplayer.h"
#include "notifications/cnotificationswidget.h"
#include "notifications/cnotificationwidget.h"
#include "plugins/cnotificationplugin.h"
#include "settings/cnotificationssettings.h"
#include "tests/support/testinstallation.h"

#include <QLabel>
#include <QPointer>
#include <QtTest>

namespace {

// Plays nothing; tells the test what it was asked to do and finishes when told.
class FakePlayer : public CNotificationPlayer
{
public:
    // Records the file and volume of the request and marks the player busy.
    void play(const QString &file, int volume) override
    {
        plays << file;
        volumes << volume;
        playing = true;
    }
    // Counts stop requests. Unlike finish, it emits no stopped signal.
    void stop() override
    {
        ++stops;
        playing = false;
    }
    bool isPlaying() const override { return playing; }
    // Simulates the natural end of a sound: it clears the busy flag and emits stopped, which is
    // how the engine learns that the sound is over.
    void finish()
    {
        playing = false;
        emit stopped();
    }
    QStringList plays;
    QList<int> volumes;
    int stops = 0;
    bool playing = false;
};

// A pop-up kind that shows nothing and hands out feedback objects the test can close.
class TestPlugin : public CNotificationPlugin
{
public:
    explicit TestPlugin(const QString &name) : m_name(name) {}
    QString name() const override { return m_name; }
    QString description() const override { return QString(); }
    // Records the title and creates a fresh feedback object, kept in windows so the test can emit
    // aboutToClose on it as if the window had closed.
    CNotificationFeedback *displayMessage(QWidget *, const QString &title, const QString &, int) override
    {
        shown << title;
        windows << new CNotificationFeedback;
        return windows.last();
    }
    CNotificationFeedback *displayWarning(QWidget *, const QString &title, const QString &) override
    {
        shown << title;
        windows << new CNotificationFeedback;
        return windows.last();
    }
    // Goes through displayWarning with the title "test", so test pop-ups are recorded the same
    // way.
    CNotificationFeedback *displayTest(QWidget *) override { return displayWarning(nullptr, QStringLiteral("test"), {}); }
    // The plugin owns every feedback object it handed out and deletes them here.
    ~TestPlugin() override { qDeleteAll(windows); }
    QStringList shown;
    QList<CNotificationFeedback *> windows;

private:
    QString m_name;
};

// Name of m_plugin; settings select that plugin by putting this name in popupType.
const QString pluginName = QStringLiteral("Тестовое окно");

} // namespace

class TestNotificationEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void inputMessageTable_data();
    void inputMessageTable();
    void statusesQueueAndClosing_data();
    void statusesQueueAndClosing();
    void missingSoundFallsBackToTheBuiltInRing();
    void playerErrorIsToldOnce();
    void unknownPluginFallsBackToTheFirst();
    void inputMessageText_data();
    void inputMessageText();
    void oneLinePerMessage();
    void doubleClickOpensTheMessage();

private:
    // The built-in pop-up, sound off: what the operator sees of new input messages.
    CDefaultNotificationWindow *popUp(const QStringList &ids);
    // Saves the settings and then calls update(), so the engine re-reads them before the next
    // event.
    void writeSettings(const CNotificationsSettings &settings);
    TestInstallation m_inst;
    CNotificationsWidget *m_panel = nullptr;
    TestPlugin *m_plugin = nullptr;
    TestPlugin *m_other = nullptr;
    CDefaultNotificationWindowPlugin *m_default = nullptr;
    CNotification *m_engine = nullptr;
    FakePlayer *m_player = nullptr;
    // Texts of intercepted message boxes; the titles are dropped. Cleared in init.
    QStringList m_boxes;
};

void TestNotificationEngine::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    // Installed once for every test function and never removed, so each warning box lands in
    // m_boxes instead of blocking.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
        m_boxes << text;
        return QMessageBox::Ok;
    });
}

void TestNotificationEngine::init()
{
    m_boxes.clear();
    m_panel = new CNotificationsWidget;
    m_plugin = new TestPlugin(pluginName);
    m_other = new TestPlugin(QStringLiteral("Другое окно"));
    m_default = new CDefaultNotificationWindowPlugin;
    // m_other comes first in the list; unknownPluginFallsBackToTheFirst relies on this order.
    m_engine = new CNotification(m_panel, [this] { return QList<CNotificationPlugin *>{m_other, m_plugin, m_default}; });
    // Engine warnings go through Global::warningBox, which the hook diverts into m_boxes.
    m_engine->setWarningHandler([](const QString &text) { Global::warningBox(nullptr, text); });
    m_player = new FakePlayer;
    m_engine->setPlayer(m_player);
}

// The engine is deleted before the panel and plugins it refers to.
void TestNotificationEngine::cleanup()
{
    delete m_engine;
    delete m_panel;
    delete m_plugin;
    delete m_other;
    delete m_default;
}

void TestNotificationEngine::writeSettings(const CNotificationsSettings &settings)
{
    QCOMPARE(settings.save(), QString());
    m_engine->update();
}

void TestNotificationEngine::inputMessageTable_data()
{
    QTest::addColumn<bool>("sound");
    QTest::addColumn<bool>("popup");
    QTest::addColumn<bool>("panel");
    // Repeat modes as the rows use them: 0 plays once, 1 repeats while the pop-up window is shown,
    // 2 repeats while the panel entry exists.
    QTest::addColumn<int>("repeat");
    QTest::addColumn<bool>("popupShown");
    QTest::addColumn<bool>("entryShown");
    QTest::addColumn<bool>("plays");
    // What stops a repeating sound: "window", "entry", or "" when it plays once.
    QTest::addColumn<QString>("tiedTo");

    QTest::newRow("silent pop-up and entry") << false << true << true << 0 << true << true << false << "";
    QTest::newRow("silent entry only") << false << false << true << 2 << false << true << false << "";
    QTest::newRow("sound only") << true << false << false << 1 << false << false << true << "";
    QTest::newRow("repeat while the window is shown") << true << true << true << 1 << true << true << true << "window";
    QTest::newRow("repeat while the entry is there") << true << true << true << 2 << true << true << true << "entry";
    QTest::newRow("once, with a pop-up") << true << true << true << 0 << true << true << true << "";
    QTest::newRow("entry repeat without the panel") << true << true << false << 2 << true << false << true << "";
    QTest::newRow("once, entry only") << true << false << true << 1 << false << true << true << "";
}

void TestNotificationEngine::inputMessageTable()
{
    QFETCH(bool, sound);
    QFETCH(bool, popup);
    QFETCH(bool, panel);
    QFETCH(int, repeat);
    QFETCH(bool, popupShown);
    QFETCH(bool, entryShown);
    QFETCH(bool, plays);
    QFETCH(QString, tiedTo);

    CNotificationsSettings settings;
    settings.incomingSound.enabled = sound;
    settings.incomingSound.volume = 70;
    settings.incomingSound.repeat = CNotificationsSettings::RepeatSound(repeat);
    settings.incomingPopup = popup;
    settings.incomingPanel = panel;
    settings.popupType = pluginName;
    writeSettings(settings);

    // One input message with id "id1"; the calls below check what that single call produced.
    m_engine->proccessNewInputMessage(QStringLiteral("Получено новое сообщение"), QStringLiteral("Текст"),
                                      QStringLiteral("id1"), 1);
    QCOMPARE(m_plugin->shown.size(), popupShown ? 1 : 0);
    QCOMPARE(m_panel->entries().size(), entryShown ? 1 : 0);
    if (entryShown)
        QCOMPARE(m_panel->entries().first()->messageId(), QStringLiteral("id1"));
    QCOMPARE(m_player->plays.size(), plays ? 1 : 0);
    if (!plays)
        return;
    // No melody is set, so the built-in ring.mp3 from the sounds directory is played at the
    // configured volume of 70.
    QCOMPARE(m_player->plays.first(), Global::soundsDir().absoluteFilePath(QStringLiteral("ring.mp3")));
    QCOMPARE(m_player->volumes.first(), 70);

    // The end of the sound: a tied one comes again after the pause, the others do not.
    m_player->finish();
    if (tiedTo.isEmpty()) {
        // 1300 ms gives an untied sound time to come back; the play count must still be 1.
        QTest::qWait(1300);
        QCOMPARE(m_player->plays.size(), 1);
        return;
    }
    // A tied sound starts again after finish, giving a second play.
    QTRY_COMPARE(m_player->plays.size(), 2);
    // Closing what it is tied to stops it at once.
    if (tiedTo == QLatin1String("window"))
        emit m_plugin->windows.first()->aboutToClose();
    else
        m_panel->entries().first()->viewed();
    QVERIFY(m_player->stops >= 1);
    QVERIFY(!m_player->playing);
    m_player->finish();
    QTest::qWait(1300);
    // After the stop and the end of the sound, no third play may follow within 1300 ms.
    QCOMPARE(m_player->plays.size(), 2);
}

// Two status events arrive while the first sound is still playing. In repeat mode 0 the second
// sound is dropped; in mode 2 it waits and plays once the first message's entry is closed.
void TestNotificationEngine::statusesQueueAndClosing_data()
{
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("secondPlays");
    QTest::newRow("once: the second sound is dropped") << 0 << 0;
    QTest::newRow("until the entry is closed: the second waits") << 2 << 1;
}

void TestNotificationEngine::statusesQueueAndClosing()
{
    QFETCH(int, repeat);
    QFETCH(int, secondPlays);
    CNotificationsSettings settings;
    settings.statusSound.enabled = true;
    settings.statusSound.repeat = CNotificationsSettings::RepeatSound(repeat);
    settings.statusPanel = true;
    writeSettings(settings);

    m_engine->proccessNewOutputMessageStatus(QStringLiteral("m1"), 0, QStringLiteral("Пост-2"), CMessageStatusModel::Delivered);
    m_engine->proccessNewOutputMessageStatus(QStringLiteral("m2"), 0, QStringLiteral("Пост-3"), CMessageStatusModel::Delivered);
    QCOMPARE(m_panel->entries().size(), 2);
    // The second status makes an entry but does not play over the busy player.
    QCOMPARE(m_player->plays.size(), 1);
    // The first message's entry is the older one, at the bottom; closing it ends its sound.
    CNotificationWidget *first = m_panel->entries().last();
    QCOMPARE(first->messageId(), QStringLiteral("m1"));
    // In mode 0, finishing the first sound must not start the dropped one. In mode 2, viewing m1's
    // entry ends its sound and lets m2's waiting sound play.
    if (repeat == 0)
        m_player->finish();
    else
        first->viewed();
    QCOMPARE(m_player->plays.size(), 1 + secondPlays);
}

void TestNotificationEngine::missingSoundFallsBackToTheBuiltInRing()
{
    // Deletes the sounds directory, so neither the named melody nor ring.mp3 exists.
    QDir(Global::soundsDir()).removeRecursively();
    CNotificationsSettings settings;
    settings.statusSound.enabled = true;
    settings.statusSound.melody = QStringLiteral("нет такого.mp3");
    writeSettings(settings);
    m_engine->proccessNewOutputMessageStatus(QStringLiteral("m1"), 0, QStringLiteral("Пост-2"), CMessageStatusModel::Delivered);
    const QString ring = Global::soundsDir().absoluteFilePath(QStringLiteral("ring.mp3"));
    // The engine plays ring.mp3 from the sounds directory instead of the missing melody.
    QCOMPARE(m_player->plays, QStringList{ring});
    QFile copied(ring);
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QFile resource(QStringLiteral(":/sounds/ring.mp3"));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    // The restored file must be byte-for-byte the ring.mp3 built into the resources.
    QCOMPARE(copied.readAll(), resource.readAll());
}

void TestNotificationEngine::playerErrorIsToldOnce()
{
    CNotificationsSettings settings;
    settings.autoDeletionSound.enabled = true;
    writeSettings(settings);
    // Two auto-deletion events, each followed by a player error.
    for (const char *id : {"a", "b"}) {
        m_engine->proccessAutoDeletionMessage(QString::fromLatin1(id), 0, Output);
        emit m_player->error(1, QStringLiteral("нет звукового устройства"));
        // FakePlayer does not clear its busy flag on error, so it is cleared by hand; otherwise
        // the second event would meet a busy player.
        m_player->playing = false;
    }
    // Each event still shows its entry; the operator is told once.
    QCOMPARE(m_panel->entries().size(), 2);
    // Only one error box appears, although there were two errors.
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Ошибка при воспроизведении мелодии:\nнет звукового устройства")});
    QCOMPARE(m_player->plays.size(), 2);
}

void TestNotificationEngine::unknownPluginFallsBackToTheFirst()
{
    CNotificationsSettings settings;
    settings.incomingSound.enabled = false;
    // This name matches none of the three plugins in the engine's list.
    settings.popupType = QStringLiteral("Удалённый плагин");
    writeSettings(settings);
    m_engine->proccessNewInputMessage(QStringLiteral("Заголовок"), QStringLiteral("Текст"), QStringLiteral("id1"), 0);
    // The message goes to m_other, the first plugin in the list, not to m_plugin.
    QCOMPARE(m_plugin->shown.size(), 0);
    QCOMPARE(m_other->shown, QStringList{QStringLiteral("Заголовок")});
    QFile log(Global::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The failure to find the configured plugin is written to the log file.
    QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Не удалось отобразить плагин уведомления : Удалённый плагин")));
}

void TestNotificationEngine::inputMessageText_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QString>("second");
    // Low and Normal priority add only the title line; High also names the priority; an empty
    // title gives "Без заголовка".
    QTest::newRow("normal") << QStringLiteral("Сводка") << int(CMessage::Normal) << QStringLiteral("Заголовок: 'Сводка'");
    QTest::newRow("low") << QStringLiteral("Сводка") << int(CMessage::Low) << QStringLiteral("Заголовок: 'Сводка'");
    QTest::newRow("high") << QStringLiteral("Срочно") << int(CMessage::High)
                          << QStringLiteral("Заголовок: 'Срочно', приоритет: 'Высокий'");
    QTest::newRow("no title") << QString() << int(CMessage::Normal) << QStringLiteral("Без заголовка");
}

void TestNotificationEngine::inputMessageText()
{
    QFETCH(QString, title);
    QFETCH(int, priority);
    QFETCH(QString, second);
    const QString announcement = QStringLiteral("Получено новое сообщение секретностью 'Не секретно' от абонента 'Север'");
    // inputMessageText joins the announcement and the second line with a newline.
    const QString text = CNotification::inputMessageText(announcement, title, priority);
    QCOMPARE(text, announcement + QLatin1Char('\n') + second);
    // The announcement stays as it was; the pop-up line and the panel entry show both lines.
    CNotificationsSettings settings;
    settings.popupType = m_default->name();
    writeSettings(settings);
    m_engine->proccessNewInputMessage(QStringLiteral("Получено новое сообщение"), text, QStringLiteral("id1"), 0);
    // Selecting the default plugin by name makes it open a real window with one line.
    QVERIFY(m_default->window());
    QCOMPARE(m_default->window()->lines().size(), 1);
    QCOMPARE(m_default->window()->lines().first()->findChild<QLabel *>(QStringLiteral("lblText"))->text(), text);
    QCOMPARE(m_panel->entries().first()->text(), text);
}

// Unlike writeSettings it checks save() with a plain if, because QCOMPARE can be used only in a
// function returning void. Every id gets the same announcement and the title "Донесение <id>".
CDefaultNotificationWindow *TestNotificationEngine::popUp(const QStringList &ids)
{
    CNotificationsSettings settings;
    settings.popupType = m_default->name();
    settings.incomingPanel = false;
    if (settings.save().isEmpty())
        m_engine->update();
    // Messages alike but for their titles: one sender, one level.
    for (const QString &id : ids)
        m_engine->proccessNewInputMessage(
            QStringLiteral("Получено новое сообщение"),
            CNotification::inputMessageText(
                QStringLiteral("Получено новое сообщение секретностью 'Не секретно' от абонента 'Север'"),
                QStringLiteral("Донесение %1").arg(id), CMessage::Normal),
            id, 0);
    // The default plugin's current window; null when it has none.
    return m_default->window();
}

void TestNotificationEngine::oneLinePerMessage()
{
    // m1 and m2 are each told twice, but each id must keep a single line, in the order first seen.
    CDefaultNotificationWindow *window = popUp({QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m1"),
                                                QStringLiteral("m2"), QStringLiteral("m3")});
    QVERIFY(window);
    QStringList seconds;
    for (const CDefaultNotificationLine *line : window->lines())
        seconds << line->text().section(QLatin1Char('\n'), 1);
    QCOMPARE(seconds, (QStringList{QStringLiteral("Заголовок: 'Донесение m1'"), QStringLiteral("Заголовок: 'Донесение m2'"),
                                   QStringLiteral("Заголовок: 'Донесение m3'")}));
    // Once its window is closed, a message told again has a line again.
    window->close();
    // The window goes away asynchronously, so this polls until the plugin has no window.
    QTRY_VERIFY(!m_default->window());
    // After the close, the same id opens a new window with one line.
    QCOMPARE(popUp({QStringLiteral("m1")})->lines().size(), 1);
}

void TestNotificationEngine::doubleClickOpensTheMessage()
{
    CDefaultNotificationWindow *window = popUp({QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")});
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The spies are attached after the window is exposed, so they count only what the double click
    // causes.
    QSignalSpy opened(m_engine, &CNotification::openMessage);
    QSignalSpy forward(m_engine, &CNotification::activated);
    QVERIFY(window->isBlinking());
    QTest::mouseDClick(window->lines().at(1)->findChild<QLabel *>(QStringLiteral("lblText")), Qt::LeftButton);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.first().first().toString(), QStringLiteral("m2"));
    QCOMPARE(forward.count(), 1);
    // The double click also acknowledges the window, which stops it blinking.
    QVERIFY(!window->isBlinking());
}

QTEST_MAIN(TestNotificationEngine)
#include "tst_notificationengine.moc"
