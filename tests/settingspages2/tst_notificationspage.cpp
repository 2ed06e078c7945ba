/*
 * Drives the notifications settings page the way an operator does: it ticks boxes, opens the sound
 * and pop-up dialogs from their tool buttons and presses OK, then rereads the saved settings and
 * checks the change text. Each test gets a fresh notifications file, an empty sounds directory,
 * two fake pop-up kinds and a new page from init(). The page plays sound through a factory that
 * hands out FakePlayer objects and keeps the latest in m_player, so a test can see what was played
 * and at what volume. Message boxes go to a hook that only records their text, so nothing modal
 * blocks a run and tests can check which errors were shown.
 */
#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "notifications/cnotification.h"
#include "notifications/cnotificationfeedback.h"
#include "notifications/cnotificationplayer.h"
#include "plugins/cnotificationplugin.h"
#include "settings/cnotificationssettings.h"
#include "settingsui/caudiosettingsdialog.h"
#include "settingsui/cnotificationssettingswidget.h"
#include "settingsui/cpopupwindowsettingsdialod.h"
#include "tests/support/testinstallation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

namespace {

// Plays nothing; remembers what it was asked to play.
class FakePlayer : public CNotificationPlayer
{
public:
    // Records each request in order, so tests can compare the full list of files and volumes with
    // what the dialog asked for.
    void play(const QString &file, int volume) override
    {
        plays << file;
        volumes << volume;
    }
    void stop() override {}
    bool isPlaying() const override { return false; }
    // Lets a test raise the player's error signal as a real playback failure would, so the page's
    // error box and log line can be checked.
    void fail(int code, const QString &text) { emit error(code, text); }
    QStringList plays;
    QList<int> volumes;
};

// A pop-up kind that shows nothing and counts its samples.
class TestPlugin : public CNotificationPlugin
{
public:
    // The name is what the pop-up type combo lists and what the settings store as popupType; the
    // description feeds the dialog's description label.
    TestPlugin(const QString &name, const QString &description) : m_name(name), m_description(description) {}
    // Every feedback this plugin handed out is kept in feedbacks and freed here.
    ~TestPlugin() override { qDeleteAll(feedbacks); }
    QString name() const override { return m_name; }
    QString description() const override { return m_description; }
    CNotificationFeedback *displayMessage(QWidget *, const QString &, const QString &, int) override { return make(); }
    CNotificationFeedback *displayWarning(QWidget *, const QString &, const QString &) override { return make(); }
    CNotificationFeedback *displayTest(QWidget *) override
    {
        // Only the test button of the pop-up dialog reaches here, so the count tells which of the
        // two plugins the dialog used.
        ++tests;
        return make();
    }
    int tests = 0;
    QList<CNotificationFeedback *> feedbacks;

private:
    // Each call allocates a new feedback and stores it, so the destructor can free all of them at
    // once.
    CNotificationFeedback *make()
    {
        feedbacks << new CNotificationFeedback;
        return feedbacks.last();
    }
    QString m_name;
    QString m_description;
};

} // namespace

class TestNotificationsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void editedThroughTheDialogsAndSaved();
    void repeatChoicesPerSound_data();
    void repeatChoicesPerSound();
    void melodyFromOutsideIsCopied();
    void playbackError();
    void damagedFile();

private:
    // qFatal aborts the whole test run, so a wrong object name stops at once and callers never get
    // a null pointer back.
    template <class T> T *child(QObject *parent, const char *name)
    {
        T *object = parent->findChild<T *>(QLatin1String(name));
        if (!object)
            qFatal("no %s", name);
        return object;
    }
    // The dialog the page opened with the button.
    template <class T> T *openDialog(const char *button)
    {
        // The click must open a modal-free dialog owned by the page, because the search below
        // looks only among the page's children.
        QTest::mouseClick(child<QToolButton>(m_page, button), Qt::LeftButton);
        // A dialog closed before goes only when the event loop comes round.
        for (T *dialog : m_page->findChildren<T *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        // qFatal does not return, so the nullptr return below only gives the template a return
        // value on every path.
        qFatal("no dialog after %s", button);
        return nullptr;
    }
    static QString logText();

    TestInstallation m_inst;
    // The plugin the saved settings name as popupType; it is listed first, so it is index 0 in the
    // pop-up type combo.
    TestPlugin *m_plugin = nullptr;
    // The second plugin, index 1 in the combo, which the editing test switches to.
    TestPlugin *m_other = nullptr;
    CNotification *m_engine = nullptr;
    CNotificationsSettingsWidget *m_page = nullptr;
    // Set by the page's player factory, so it is null until a dialog in the current test asks for
    // playback.
    FakePlayer *m_player = nullptr;
    // Texts of every message box the page asked for in the current test; init() empties it.
    QStringList m_boxes;
};

void TestNotificationsPage::initTestCase()
{
    // Everything below writes into the installation's directories, so a broken installation must
    // stop the run here.
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    // Level 0 with write access lets the page save its file directly, without the security daemon
    // used in tst_pagethroughdaemon.
    Access::set(0, true);
    // Answers every box with Ok and keeps its text, so errors show up as entries in m_boxes
    // instead of waiting for a click.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &, const QString &text,
                                     QMessageBox::StandardButtons) {
        m_boxes << text;
        return QMessageBox::Ok;
    });
}

void TestNotificationsPage::init()
{
    m_boxes.clear();
    // Removing the file makes the page start from its built-in defaults, unless the test writes
    // its own settings first.
    QFile::remove(Global::notificationsFile());
    Global::soundsDir().removeRecursively();
    // The directory is recreated empty, so the melody lists and copied files seen in a test come
    // only from that test.
    QVERIFY(Global::makeDir(Global::soundsDir()));
    m_plugin = new TestPlugin(QStringLiteral("Окно уведомления по умолчанию"), QStringLiteral("Мигающее окно"));
    m_other = new TestPlugin(QStringLiteral("Другое окно"), QStringLiteral("Окно в углу экрана"));
    // The engine asks the lambda for its pop-up kinds, so the list always reflects the current
    // m_plugin and m_other.
    m_engine = new CNotification(nullptr, [this] { return QList<CNotificationPlugin *>{m_plugin, m_other}; });
    m_engine->setPlayer(new FakePlayer);
    // Presumably loads the plugin list into the engine before the page reads it; the page is built
    // only after this call.
    m_engine->update();
    m_page = new CNotificationsSettingsWidget(m_engine);
    // Each player the page makes is stored in m_player, so after a play click the test can look at
    // the latest player.
    m_page->setPlayerFactory([this] { return m_player = new FakePlayer; });
    m_page->show();
}

void TestNotificationsPage::cleanup()
{
    // The page is built on the engine, and the engine's lambda points at the plugins, so they are
    // freed in that order.
    delete m_page;
    delete m_engine;
    delete m_plugin;
    delete m_other;
    // Reset, so a stale pointer from an earlier test can never make QVERIFY(m_player) pass.
    m_player = nullptr;
}

QString TestNotificationsPage::logText()
{
    QFile f(Global::logFilePath());
    // An unreadable or missing log gives an empty string, so contains() checks fail instead of
    // stopping the run.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestNotificationsPage::editedThroughTheDialogsAndSaved()
{
    CNotificationsSettings written;
    written.incomingSound.enabled = true;
    // Names the first plugin, so the pop-up dialog must open with it selected.
    written.popupType = m_plugin->name();
    // The group no control edits: it must come back as it was.
    written.autoDeletionSound = {true, QStringLiteral("удаление.wav"), 40, CNotificationsSettings::WhilePanelEntry};
    written.autoDeletionPanel = false;
    // An empty string means the save succeeded; every save and load here reports errors as text.
    QCOMPARE(written.save(), QString());
    // An empty file under this name is enough to put the melody in the dialog's list.
    QFile sound(Global::soundsDir().absoluteFilePath(QStringLiteral("гудок.wav")));
    QVERIFY(sound.open(QIODevice::WriteOnly));
    sound.close();

    QCOMPARE(m_page->loadData(), QString());
    // Forgets what loading recorded, so changeKind() and changeDescription() show only the edits
    // below.
    m_page->clearChanges();
    QVERIFY(child<QCheckBox>(m_page, "chbxIncomingSound")->isChecked());
    // The written settings never set incomingPanel, yet the box is ticked, so the page shows it as
    // on by default; the click below turns it off.
    QVERIFY(child<QCheckBox>(m_page, "chbxIncomingPanel")->isChecked());

    QTest::mouseClick(child<QCheckBox>(m_page, "chbxIncomingPanel"), Qt::LeftButton);
    QTest::mouseClick(child<QCheckBox>(m_page, "chbxStatusSound"), Qt::LeftButton);

    auto *audio = openDialog<CAudioSettingsDialog>("tbnIncomingSound");
    QCOMPARE(audio->windowTitle(), QStringLiteral("Настройка звуковых уведомлений"));
    auto *melodies = child<QComboBox>(audio, "cbxMelody");
    // With no melody chosen in the file, the dialog offers the built-in ring.
    QCOMPARE(melodies->currentText(), QStringLiteral("ring.mp3"));
    melodies->setCurrentIndex(melodies->findText(QStringLiteral("гудок.wav")));
    auto *volume = child<QSlider>(audio, "hsVolume");
    volume->setFocus();
    // One page step and one single step down from the starting volume must land on 89%, the value
    // the label, the player and the saved group all carry.
    QTest::keyClick(volume, Qt::Key_PageDown);
    QTest::keyClick(volume, Qt::Key_Left);
    QCOMPARE(child<QLabel>(audio, "lblVolume")->text(), QStringLiteral("89%"));
    auto *repeat = child<QComboBox>(audio, "cbxRepeat");
    // Index 2 is the third choice, repeat while the entry is in the notifications panel, which is
    // saved as WhilePanelEntry.
    repeat->setCurrentIndex(2);
    QCOMPARE(repeat->toolTip(),
             QStringLiteral("Мелодия будет повторяться пока есть уведомление в поле \"Уведомления\""));
    QTest::mouseClick(child<QToolButton>(audio, "tbnPlay"), Qt::LeftButton);
    QVERIFY(m_player);
    // The player gets the melody's absolute path inside the sounds directory, not the bare name
    // shown in the combo.
    QCOMPARE(m_player->plays, QStringList(Global::soundsDir().absoluteFilePath(QStringLiteral("гудок.wav"))));
    QCOMPARE(m_player->volumes, QList<int>({89}));
    QTest::mouseClick(child<QPushButton>(audio, "pbnOk"), Qt::LeftButton);

    auto *popup = openDialog<CPopupWindowSettingsDialod>("tbnIncomingPopup");
    QCOMPARE(popup->windowTitle(), QStringLiteral("Настройка всплывающего окна"));
    auto *types = child<QComboBox>(popup, "cbxTypeWindow");
    QCOMPARE(types->count(), 2);
    QCOMPARE(types->currentText(), m_plugin->name());
    QCOMPARE(child<QLabel>(popup, "lblDescription")->text(), QStringLiteral("Описание: Мигающее окно"));
    // Index 1 is m_other, the second plugin the engine's lambda returns; the description label
    // follows the selection.
    types->setCurrentIndex(1);
    QCOMPARE(child<QLabel>(popup, "lblDescription")->text(), QStringLiteral("Описание: Окно в углу экрана"));
    QTest::mouseClick(child<QPushButton>(popup, "pbnTest"), Qt::LeftButton);
    QCOMPARE(m_other->tests, 1);
    QCOMPARE(m_plugin->tests, 0);
    QTest::mouseClick(child<QPushButton>(popup, "pbnOk"), Qt::LeftButton);

    // The page reports a notifications change that is not yet saved.
    QCOMPARE(m_page->changeKind(), CSettingsWidget::Notifications | CSettingsWidget::Unsaved);
    QCOMPARE(m_page->saveData(), QString());
    CNotificationsSettings reread;
    QCOMPARE(reread.load(), QString());
    // Starts from the written settings, so the groups no control touched, such as
    // autoDeletionSound, must come back unchanged.
    CNotificationsSettings expected = written;
    expected.incomingSound = {true, QStringLiteral("гудок.wav"), 89, CNotificationsSettings::WhilePanelEntry};
    expected.incomingPanel = false;
    expected.popupType = m_other->name();
    expected.statusSound.enabled = true;
    // The second line of changeDescription below is the melody change; it shows the bare name
    // saved in the group, not the path played.
    QVERIFY(reread == expected);
    QCOMPARE(m_page->changeDescription(),
             QStringLiteral("Громкость звукового уведомления о входящих сообщениях изменена на 89% \n"
                            "Мелодия звукового уведомления о входящих сообщениях изменена на гудок.wav \n"
                            "Тип всплывающего окна уведомления о входящих сообщениях изменён на Другое окно \n"
                            "Выключено уведомление в окне уведомлений о входящих сообщений \n"
                            "Включено звуковое уведомление при изменении статуса исходящих сообщений \n"));
    // An empty list proves the edits and the save showed no error box.
    QCOMPARE(m_boxes, QStringList());
}

void TestNotificationsPage::repeatChoicesPerSound_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<bool>("shown");
    // What the file says; OK without an edit keeps it.
    QTest::addColumn<int>("stored");
    const QString once = QStringLiteral("Без повтора");
    const QString window = QStringLiteral("Пока есть окно уведомления");
    const QString entry = QStringLiteral("Пока есть уведомление в поле \"Уведомления\"");
    // Only the incoming sound offers the repeat while the window is shown; the status and panel
    // sounds list two choices.
    QTest::newRow("incoming") << "tbnIncomingSound" << QStringList({once, window, entry}) << true << 1;
    QTest::newRow("status") << "tbnStatusSound" << QStringList({once, entry}) << true << 2;
    // The panel sound's dialog keeps the combo hidden, though its list is still filled.
    QTest::newRow("panel") << "tbnPanelSound" << QStringList({once, entry}) << false << 1;
}

void TestNotificationsPage::repeatChoicesPerSound()
{
    QFETCH(QString, button);
    QFETCH(QStringList, choices);
    QFETCH(bool, shown);
    QFETCH(int, stored);
    CNotificationsSettings written;
    // The same repeat value goes into all three groups, so whichever button the row opens, its
    // dialog starts from that value.
    for (CNotificationsSettings::SoundGroup *sound : {&written.incomingSound, &written.statusSound, &written.panelSound})
        sound->repeat = CNotificationsSettings::RepeatSound(stored);
    QCOMPARE(written.save(), QString());
    QCOMPARE(m_page->loadData(), QString());
    // The button name comes from the data row as QString, so it is turned into Latin-1 bytes for
    // child lookup.
    auto *audio = openDialog<CAudioSettingsDialog>(button.toLatin1().constData());
    auto *repeat = child<QComboBox>(audio, "cbxRepeat");
    QStringList texts;
    for (int i = 0; i < repeat->count(); ++i)
        texts << repeat->itemText(i);
    QCOMPARE(texts, choices);
    QCOMPARE(repeat->isVisible(), shown);
    // The first choice carries its own tooltip as item data, checked for every row.
    QCOMPARE(repeat->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("Мелодия будет проиграна один раз"));
    QTest::mouseClick(child<QPushButton>(audio, "pbnOk"), Qt::LeftButton);
    // Pressing OK with no edit must not count as an unsaved change.
    QVERIFY(!m_page->hasUnsavedData());
}

void TestNotificationsPage::melodyFromOutsideIsCopied()
{
    QCOMPARE(m_page->loadData(), QString());
    // The melodies live outside the sounds directory, so choosing one must copy it in.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString first = outside.filePath(QStringLiteral("звонок.mp3"));
    // Same file name as first in another folder, with different contents, to see how a name clash
    // is handled.
    const QString second = outside.filePath(QStringLiteral("другой/звонок.mp3"));
    QVERIFY(QDir(outside.path()).mkpath(QStringLiteral("другой")));
    for (const auto &file : {qMakePair(first, QByteArray("первая")), qMakePair(second, QByteArray("вторая"))}) {
        QFile f(file.first);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.second);
    }
    QString answer;
    QString filter;
    // Stands in for the file dialog: it returns whatever answer holds at click time and keeps the
    // filter the page offered.
    Global::setChooseOpenFileHook([&](const QString &, const QString &, const QString &f) {
        filter = f;
        return answer;
    });
    auto *audio = openDialog<CAudioSettingsDialog>("tbnStatusSound");
    auto *melodies = child<QComboBox>(audio, "cbxMelody");
    // First is chosen twice and then second, one click each.
    for (const QString &chosen : {first, first, second}) {
        answer = chosen;
        QTest::mouseClick(child<QToolButton>(audio, "tbnOpenMelody"), Qt::LeftButton);
    }
    // Removes the hook, as later tests must not get answers meant for this one.
    Global::setChooseOpenFileHook(nullptr);
    QVERIFY(filter.contains(QStringLiteral("*.mp3 *.wma *.wav")));
    // The same melody again is the copy already there; another one of the same name keeps
    // the first and gets a name of its own.
    const QDir sounds = Global::soundsDir();
    QCOMPARE(sounds.entryList(QDir::Files, QDir::Name),
             QStringList({QStringLiteral("звонок.mp3"), QStringLiteral("звонок_2.mp3")}));
    QFile copy(sounds.absoluteFilePath(QStringLiteral("звонок.mp3")));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    // The first copy keeps the first file's bytes, so the clash with second went to a new name,
    // not over the old file.
    QCOMPARE(copy.readAll(), QByteArray("первая"));
    // The combo selects the melody chosen last, under its new name.
    QCOMPARE(melodies->currentText(), QStringLiteral("звонок_2.mp3"));
    QTest::mouseClick(child<QPushButton>(audio, "pbnOk"), Qt::LeftButton);
    QCOMPARE(m_page->saveData(), QString());
    // Only the status sound's melody changed, so the description has that one line, with the
    // renamed file.
    QCOMPARE(m_page->changeDescription(),
             QStringLiteral("Мелодия звукового уведомления при изменении статуса исходящих сообщениях изменена на "
                            "звонок_2.mp3 \n"));
}

void TestNotificationsPage::playbackError()
{
    QCOMPARE(m_page->loadData(), QString());
    // No settings file was written, so the panel sound starts from the defaults.
    auto *audio = openDialog<CAudioSettingsDialog>("tbnPanelSound");
    QTest::mouseClick(child<QToolButton>(audio, "tbnPlay"), Qt::LeftButton);
    QVERIFY(m_player);
    // A melody that is not in the directory plays as the built-in ring, put there for it.
    QCOMPARE(m_player->plays, QStringList(Global::soundsDir().absoluteFilePath(QStringLiteral("ring.mp3"))));
    // The page puts the ring file in the directory before playing, so the player gets a path that
    // exists.
    QVERIFY(QFile::exists(m_player->plays.first()));
    // Code 3 and the text are made up; the box and the log must show whatever the player reports.
    m_player->fail(3, QStringLiteral("Нет звукового устройства"));
    // The box text is a fixed heading, a blank line, then the player's message.
    QCOMPARE(m_boxes, QStringList(QStringLiteral("Ошибка воспроизведения\n\nНет звукового устройства")));
    // The log line carries the message and the code in parentheses.
    QVERIFY(logText().contains(QStringLiteral("Ошибка проигрывателя Нет звукового устройства (3)")));
}

void TestNotificationsPage::damagedFile()
{
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << qint32(4) << true;
    }
    QFile file(Global::notificationsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is readable as compressed data, yet the notifications reader still rejects what it
    // holds.
    file.write(qCompress(payload));
    file.close();
    // The load error has two lines: what failed, then that the file is damaged, with its path.
    QCOMPARE(m_page->loadData(), QStringLiteral("Не удалось загрузить настройки уведомлений\n"
                                                "Файл настроек уведомлений поврежден %1")
                                     .arg(Global::notificationsFile()));
}

QTEST_MAIN(TestNotificationsPage)
#include "tst_notificationspage.moc"
