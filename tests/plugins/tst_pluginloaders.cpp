/*
 * Checks every branch of the notification, settings and channel-settings loaders on the shared
 * CGod against a directory of test libraries. initTestCase prepares the installation and points
 * the libraries' event log at a file inside it. Each row from loaders_data gives one kind's
 * expected identities and texts. loaders() clears that kind's directory and the event file,
 * installs the libraries, runs the loader, and checks three things: the identities, the log text
 * written after a remembered offset, and the notification panel. It then compares the libraries'
 * recorded events before and after CGod::deleteInstance() releases the plug-ins.
 */
#include "app/cgod.h"
#include "core/global.h"
#include "core/log.h"
#include "notifications/cnotificationswidget.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/cnotificationplugin.h"
#include "plugins/csettingsplugin.h"
#include "tests/support/testinstallation.h"

#include <QApplication>
#include <QtTest>

// Every branch of the three controller loaders, driven by small libraries the build makes.
class TestPluginLoaders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loaders_data();
    void loaders();

private:
    // kindPrefix selects the built variants, for example "k2". The two flags add the libraries
    // that only one kind needs.
    void install(const QDir &dir, const QString &kindPrefix, bool withNoWidget, bool withBuiltInName);
    QStringList events() const;
    QString logText() const;

    TestInstallation m_inst;
    // The same path is handed to the libraries through the environment, so the test reads back
    // what they did to themselves.
    QString m_eventsPath;
};

void TestPluginLoaders::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    m_eventsPath = m_inst.path(QStringLiteral("plugin-events.txt"));
    // The variable is set before any loader runs, and record() reads it again on every call.
    qputenv("NIRTA_TEST_PLUGIN_LOG", QFile::encodeName(m_eventsPath));
}

// Returns an empty list when the file is absent, for example right after loaders() removes it.
// SkipEmptyParts drops the empty piece after the final newline.
QStringList TestPluginLoaders::events() const
{
    QFile f(m_eventsPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Returns the whole log. Callers take only the tail past a size they stored earlier, so earlier
// rows cannot satisfy a check.
QString TestPluginLoaders::logText() const
{
    QFile f(Global::logFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

void TestPluginLoaders::install(const QDir &dir, const QString &k, bool withNoWidget, bool withBuiltInName)
{
    // The directory may have just been removed recursively, so it is created again.
    QDir().mkpath(dir.absolutePath());
    const QDir built(QStringLiteral(TEST_PLUGIN_DIR));
    // A QVERIFY2 failure inside the lambda returns only from the lambda, so the remaining files
    // are still installed.
    auto copy = [&](const QString &from, const QString &to) {
        QVERIFY2(QFile::copy(built.absoluteFilePath(from + QStringLiteral(".so")), dir.absoluteFilePath(to)),
                 qPrintable(from));
    };
    // Listing order is by name: the letters fix the order the loader sees.
    copy(k + QStringLiteral("_good"), QStringLiteral("a_good.so"));
    copy(k + QStringLiteral("_duplicate"), QStringLiteral("b_duplicate.so"));
    // A symlink to a_good.so lets the loader meet the same library under a second name. The test
    // expects "instance Альфа" only twice, so this link does not yield a third object.
    QVERIFY(QFile::link(dir.absoluteFilePath(QStringLiteral("a_good.so")), dir.absoluteFilePath(QStringLiteral("c_link.so"))));
    copy(k + QStringLiteral("_second"), QStringLiteral("d_second.so"));
    copy(k + QStringLiteral("_wrongversion"), QStringLiteral("e_wrongversion.so"));
    copy(k + QStringLiteral("_noapi"), QStringLiteral("f_noapi.so"));
    copy(k + QStringLiteral("_noinstance"), QStringLiteral("g_noinstance.so"));
    copy(k + QStringLiteral("_nullinstance"), QStringLiteral("h_nullinstance.so"));
    // A file with a library suffix but no library inside. It is the one entry expected in the
    // notification panel.
    QFile garbage(dir.absoluteFilePath(QStringLiteral("i_garbage.so")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("this is not a library");
    garbage.close();
    // The widget-less library applies only to channel settings (kind 3), and the built-in-name
    // clash only to notifications (kind 1).
    if (withNoWidget)
        copy(k + QStringLiteral("_nowidget"), QStringLiteral("j_nowidget.so"));
    if (withBuiltInName)
        copy(k + QStringLiteral("_builtinname"), QStringLiteral("k_builtinname.so"));
    // Not a library name at all: never looked at.
    QFile other(dir.absoluteFilePath(QStringLiteral("readme.txt")));
    // Opened write-only, so it is created empty and closed when it leaves scope.
    QVERIFY(other.open(QIODevice::WriteOnly));
}

void TestPluginLoaders::loaders_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("word");        // how the texts name the kind
    QTest::addColumn<QStringList>("loaded");  // identities in load order
    QTest::addColumn<QString>("failedTitle"); // panel title of a library that cannot be loaded
    QTest::addColumn<QString>("duplicate");
    QTest::addColumn<QString>("summary");

    // The built-in notification window comes first among the loaded entries, ahead of the
    // libraries.
    QTest::newRow("notification")
        << 1 << QStringLiteral("плагине уведомлений")
        << QStringList{QStringLiteral("Окно уведомления по умолчанию"), QStringLiteral("Альфа"), QStringLiteral("Бета")}
        << QStringLiteral("Ошибка загрузки плагина уведомлений") << QStringLiteral("Дублируется имя Альфа в плагине уведомлений %1")
        << QStringLiteral("Загружено 3 плагинов уведомлений: Окно уведомления по умолчанию, Альфа, Бета");
    QTest::newRow("settings") << 2 << QStringLiteral("плагине настроек")
                              << QStringList{QStringLiteral("Альфа"), QStringLiteral("Бета")}
                              << QStringLiteral("Ошибка загрузки плагина настроек")
                              << QStringLiteral("Название 'Альфа' плагина настроек %1 дублируется")
                              << QStringLiteral("Загружено 2 плагинов настроек: Альфа, Бета");
    QTest::newRow("channel settings") << 3 << QStringLiteral("плагине настроек канала")
                                      << QStringList{QStringLiteral("7"), QStringLiteral("8")}
                                      << QStringLiteral("Ошибка загрузки плагина настройки канала")
                                      << QStringLiteral("Дублируется тип канала 7 в плагине настроек канала %1")
                                      << QStringLiteral("Загружено 2 плагинов настроек каналов: 7, 8");
}

void TestPluginLoaders::loaders()
{
    QFETCH(int, kind);
    QFETCH(QString, word);
    QFETCH(QStringList, loaded);
    QFETCH(QString, failedTitle);
    QFETCH(QString, duplicate);
    QFETCH(QString, summary);

    // The array is indexed by kind - 1, so kind must be 1, 2 or 3.
    const QDir dirs[] = {Global::notificationPluginsDir(), Global::settingsPluginsDir(),
                         Global::channelSettingsPluginsDir()};
    const QDir dir = dirs[kind - 1];
    // Clears libraries left in the directory by an earlier row or run.
    QDir(dir.absolutePath()).removeRecursively();
    QFile::remove(m_eventsPath);
    install(dir, QStringLiteral("k%1").arg(kind), kind == 3, kind == 1);
    // Only log text past this offset belongs to this row's load.
    const int logStart = logText().size();

    CGod *god = CGod::instance();
    QStringList identities;
    if (kind == 1) {
        god->loadNotificationPlugins();
        for (const auto &p : god->notificationPlugins())
            identities << p.second->name();
        // The pair's first member is the library handle. It is null for the built-in window.
        QCOMPARE(god->notificationPlugins().first().first, nullptr); // the built-in has no library
    } else if (kind == 2) {
        god->loadSettingsPlugins();
        for (const auto &p : god->settingsPlugins())
            identities << p.second->name();
    } else {
        god->loadChannelSettingsPlugins();
        for (const auto &p : god->channelSettingsPlugins()) {
            identities << QString::number(p.second->channelType());
            // The operation added last is reached through a loaded library's table too.
            QCOMPARE(p.second->ping("blob"), QStringLiteral("ping blob %1").arg(p.second->channelType()));
        }
    }
    QCOMPARE(identities, loaded);

    const QString log = logText().mid(logStart);
    auto path = [&](const char *file) { return dir.absoluteFilePath(QLatin1String(file)); };
    // The duplicate template takes the library path as %1.
    QVERIFY2(log.contains(duplicate.arg(path("b_duplicate.so"))), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("Не удалось получить указатель на функцию apiVersion() в %1 %2").arg(word, path("f_noapi.so"))));
    // word.mid(7) drops the seven letters of "плагине" and "плагина" is put in their place, so
    // "плагине настроек" becomes "плагина настроек". The expected version is 4, 3 or 5 for kinds
    // 1, 2 and 3, while the wrong-version library reports 99.
    QVERIFY(log.contains(QStringLiteral("Версия API %1 %2 равна 99 и не совпадает с ожидаемой %3")
                             .arg(word.mid(7).prepend(QStringLiteral("плагина")), path("e_wrongversion.so"))
                             .arg(kind == 1 ? 4 : kind == 2 ? 3 : 5)));
    QVERIFY(log.contains(QStringLiteral("Не удалось получить указатель на функцию instance() в %1 %2").arg(word, path("g_noinstance.so"))));
    // Only the end of the null-instance message is matched, from "* в" onward.
    QVERIFY(log.contains(QStringLiteral("* в %1 %2").arg(word, path("h_nullinstance.so"))));
    QVERIFY(log.contains(path("i_garbage.so")));
    QVERIFY(log.contains(summary));
    if (kind == 3)
        QVERIFY(log.contains(QStringLiteral("Не удалось получить виджет настроек в плагине настроек канала %1").arg(path("j_nowidget.so"))));
    if (kind == 1)
        QVERIFY(log.contains(QStringLiteral("Дублируется имя Окно уведомления по умолчанию в плагине уведомлений %1").arg(path("k_builtinname.so"))));

    // Only the library that could not be loaded is shown to the operator.
    const QList<CNotificationWidget *> entries = god->notificationsWidget()->entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first()->title(), failedTitle);
    QVERIFY(entries.first()->text().endsWith(path("i_garbage.so")));

    QStringList ev = events();
    // Two instances of Альфа are expected: a_good.so and b_duplicate.so.
    QCOMPARE(ev.count(QStringLiteral("instance Альфа")), 2);         // the link was not loaded a third time
    QCOMPARE(ev.count(QStringLiteral("deleteInstance Альфа")), 1);   // the duplicate went back at once
    QCOMPARE(ev.count(QStringLiteral("initDebug Альфа")), 1);
    QVERIFY(!ev.contains(QStringLiteral("instance Версия")));        // a wrong version is never asked for an object
    QVERIFY(ev.contains(QStringLiteral("apiVersion Версия")));
    if (kind == 3)
        QVERIFY(ev.contains(QStringLiteral("deleteInstance БезВиджета")));

    // Marks where the log stood before release, so only messages written during
    // CGod::deleteInstance() are checked.
    const int logBeforeRelease = logText().size();
    CGod::deleteInstance();
    ev = events();
    // The second deleteInstance of Альфа comes from releasing the object that a_good.so kept.
    QCOMPARE(ev.count(QStringLiteral("deleteInstance Альфа")), 2);
    QVERIFY(!ev.contains(QStringLiteral("deleteInstance Бета")));
    // The expected message says d_second.so has no deleteInstance(), which is why Бета is never
    // handed back.
    QVERIFY(logText().mid(logBeforeRelease).contains(
        QStringLiteral("Не удалось получить указатель на функцию deleteInstance() в %1 d_second.so").arg(word)));
}

// QTEST_MAIN runs the test inside a QApplication here, since the widgets module is included, and
// the notification panel needs one.
QTEST_MAIN(TestPluginLoaders)
#include "tst_pluginloaders.moc"
