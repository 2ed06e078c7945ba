/*
 * Checks the settings layer inside a throwaway installation, which initTestCase makes this process
 * use, so initTestCase must run first. CRangedSetting replaces a missing or bad value with its
 * default, writes that back, and reads the file only at a reset. The CSettingsFile objects from
 * Global re-read files that others changed, write defaults on request, and hand writes to a
 * protected route when direct writing is off. CSetting values are shared by key across objects,
 * threads and processes. The file objects outlive each test, so a test that turns direct writing
 * off or installs a route undoes that before its checks.
 */
#include "core/global.h"
#include "core/log.h"
#include "core/rangedsetting.h"
#include "core/setting.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "tests/support/testinstallation.h"

#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rangedSetting_data();
    void rangedSetting();
    void rangedSettingIsReadOnce();
    void garbageFileDoesNotStopReading();
    void getterRuleWritesDefault();
    void seesChangesOfOtherProcesses();
    void technicalFileIsNotWrittenWithoutAccess();
    void protectedRouteForGeneralAndUi();
    void typedSetting_data();
    void typedSetting();
    void typedWriteIsSeenAtOnce();
    void typedSeesAnotherProcessWithoutReload();
    void typedProtectedWriteIsSeenAtOnce();
    void typedReadsFromManyThreads();

private:
    void writeRawGeneral(const QVariant &stored);

    TestInstallation m_inst;
    // Default 50, kept only within 10..100 inclusive: rangedSetting_data shows 10 and 100 kept,
    // while 9 and 101 fall back to 50.
    const CRangedSetting m_probe{"Details/testProbe", 50, 10, 100};
    CSetting<bool> m_flag{CSettingsFile::General, "Test/flag", true};
    CSetting<int> m_number{CSettingsFile::General, "Test/number", 50, 10, 100};
    // LeaveAbsent: an absent key reads as the default, but the default is not written to the file.
    CSetting<QString> m_text{CSettingsFile::General, "Test/text", QStringLiteral("Нет"), CSettingBase::LeaveAbsent};
};

void TestSettings::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
}

void TestSettings::rangedSetting_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: key absent
    QTest::addColumn<int>("value");
    QTest::addColumn<QVariant>("fileAfter");
    // fileAfter shows the file ends up holding the value in force, so an absent, out-of-range or
    // unreadable value is overwritten with 50.
    QTest::newRow("absent") << QVariant() << 50 << QVariant(QStringLiteral("50"));
    QTest::newRow("in range") << QVariant(77) << 77 << QVariant(QStringLiteral("77"));
    QTest::newRow("lower bound") << QVariant(10) << 10 << QVariant(QStringLiteral("10"));
    QTest::newRow("upper bound") << QVariant(100) << 100 << QVariant(QStringLiteral("100"));
    QTest::newRow("below") << QVariant(9) << 50 << QVariant(QStringLiteral("50"));
    QTest::newRow("above") << QVariant(101) << 50 << QVariant(QStringLiteral("50"));
    QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << 50 << QVariant(QStringLiteral("50"));
    // Larger than any int; it too gives the default.
    QTest::newRow("huge") << QVariant(QStringLiteral("99999999999999")) << 50 << QVariant(QStringLiteral("50"));
}

void TestSettings::rangedSetting()
{
    QFETCH(QVariant, stored);
    QFETCH(int, value);
    QFETCH(QVariant, fileAfter);
    {
        // The QSettings lives in its own scope, so it is destroyed and its change written out
        // before the reset makes CRangedSetting read the file again.
        QSettings ini(Global::settingsFile(), QSettings::IniFormat);
        if (stored.isValid())
            ini.setValue(QStringLiteral("Details/testProbe"), stored);
        else
            ini.remove(QStringLiteral("Details/testProbe"));
    }
    // Without this reset, m_probe would keep the value it read the first time.
    CRangedSetting::resetAllForTesting();
    QCOMPARE(m_probe.value(), value);
    QCOMPARE(m_inst.readIni(QStringLiteral("settings.ini"), QStringLiteral("Details/testProbe")).toString(),
             fileAfter.toString());
}

void TestSettings::rangedSettingIsReadOnce()
{
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Permissions/filePermissions"), 0x5555}});
    CRangedSetting::resetAllForTesting();
    // 0x5555 is not accepted, so after the reset both the value and the file hold 0x6660.
    QCOMPARE(int(Keys::filePermissions), 0x6660);
    QCOMPARE(m_inst.readIni(QStringLiteral("settings.ini"), QStringLiteral("Permissions/filePermissions")).toInt(),
             0x6660);
    // A later change of the file takes effect at the next start only.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Permissions/filePermissions"), 0x6644}});
    QCOMPARE(int(Keys::filePermissions), 0x6660);
}

void TestSettings::garbageFileDoesNotStopReading()
{
    QFile f(Global::generalSettingsFile());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The explicit length of 52 keeps the leading NUL byte from ending the literal.
    f.write(QByteArray("\x00\xff[[[=\n==garbage\n[General\ncloseConfirmation=maybe\n\x01\x02", 52));
    f.close();
    // In QFileDevice flags, 0x6666 is read and write for owner, user, group and others.
    QFile::setPermissions(Global::generalSettingsFile(), QFileDevice::Permissions(0x6666));
    // refresh makes the file object parse the garbage now rather than at some later access.
    Global::generalSettings().refresh();
    // An unreadable value is taken as false; nothing throws, nothing stops.
    QCOMPARE(Global::generalSettings().boolValue(QStringLiteral("closeConfirmation"), false), false);
    // A key that the damaged file lacks gives back the default passed in.
    QCOMPARE(Global::generalSettings().boolValue(QStringLiteral("checkFreeSpace"), true), true);
}

void TestSettings::getterRuleWritesDefault()
{
    CSettingsFile &general = Global::generalSettings();
    QVERIFY(!general.contains(QStringLiteral("deadlineOffset")));
    // valueOrDefault returns the default for an absent key and also stores it; the sync then puts
    // it on disk.
    QCOMPARE(general.valueOrDefault(QStringLiteral("deadlineOffset"), 60).toInt(), 60);
    general.sync();
    QCOMPARE(m_inst.readIni(QStringLiteral("generalSettings.ini"), QStringLiteral("deadlineOffset")).toInt(), 60);
    // A present value is not replaced by the default.
    m_inst.writeIni(QStringLiteral("generalSettings.ini"), {{QStringLiteral("deadlineOffset"), 15}});
    // Going through the Global accessor again lets the object pick up the outside write of 15.
    QCOMPARE(Global::generalSettings().valueOrDefault(QStringLiteral("deadlineOffset"), 60).toInt(), 15);
}

void TestSettings::seesChangesOfOtherProcesses()
{
    Global::uiSettings().setValue(QStringLiteral("Test/key"), 1);
    // The sync puts 1 into ui.ini first, so the outside write below replaces a value already on
    // disk.
    Global::uiSettings().sync();
    QCOMPARE(Global::uiSettings().value(QStringLiteral("Test/key")).toInt(), 1);
    QTest::qWait(20); // a new modification time
    m_inst.writeIni(QStringLiteral("ui.ini"), {{QStringLiteral("Test/key"), 2}});
    QCOMPARE(Global::uiSettings().value(QStringLiteral("Test/key")).toInt(), 2);
}

void TestSettings::technicalFileIsNotWrittenWithoutAccess()
{
    CSettingsFile &technical = Global::settings();
    // No route is installed at this point, so with direct writing off the value has nowhere to go.
    technical.setDirectWriteForTesting(false);
    technical.setValue(QStringLiteral("Details/notWritten"), 5);
    technical.sync();
    // Direct writing is turned back on before the checks, so a failing check does not leave it off
    // for later tests.
    technical.setDirectWriteForTesting(true);
    QVERIFY(!m_inst.readIni(QStringLiteral("settings.ini"), QStringLiteral("Details/notWritten")).isValid());
    // The value is gone from memory too, not kept as if it had been saved.
    QVERIFY(!technical.contains(QStringLiteral("Details/notWritten")));
}

void TestSettings::protectedRouteForGeneralAndUi()
{
    struct Call
    {
        bool ui;
        QString key;
        QVariant value;
    };
    QList<Call> writes;
    QList<bool> syncs;
    // The write callback records each value handed to the route; the sync callback records which
    // file was synced and reports success.
    CSettingsFile::setProtectedRoute(
        [&](bool ui, const QString &key, const QVariant &value) { writes.append({ui, key, value}); },
        [&](bool ui) {
            syncs.append(ui);
            return true;
        });

    CSettingsFile &general = Global::generalSettings();
    CSettingsFile &ui = Global::uiSettings();
    general.setDirectWriteForTesting(false);
    ui.setDirectWriteForTesting(false);
    // Reaches the route as a write with ui false, for the general file.
    general.setValue(QStringLiteral("checkFreeSpace"), false);
    // Each accessor call refreshes the file; that must not lose the pending sync.
    Global::uiSettings().setValue(QStringLiteral("MainWindow/tab"), 3);
    general.sync();
    Global::uiSettings().sync();
    Global::uiSettings().sync(); // nothing new to sync
    general.setDirectWriteForTesting(true);
    ui.setDirectWriteForTesting(true);
    // The route is removed and direct writing restored before any comparison, so a failure leaves
    // neither behind.
    CSettingsFile::setProtectedRoute(nullptr, nullptr);

    // Exactly one write per setValue: the refresh between the two calls resends nothing.
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(0).ui, false);
    QCOMPARE(writes.at(0).key, QStringLiteral("checkFreeSpace"));
    QCOMPARE(writes.at(0).value, QVariant(false));
    QCOMPARE(writes.at(1).ui, true);
    QCOMPARE(writes.at(1).value, QVariant(3));
    // Two syncs, general then ui; the repeated ui sync with nothing pending never reaches the
    // route.
    QCOMPARE(syncs, (QList<bool>{false, true}));
    // Nothing was written by this process itself.
    QVERIFY(!m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("MainWindow/tab")).isValid());
}

// Written with a QSettings of its own, as another program would, then reloaded.
void TestSettings::writeRawGeneral(const QVariant &stored)
{
    // Fetching key here ties this helper to tests with a key column, such as typedSetting.
    QFETCH(QString, key);
    {
        QSettings ini(Global::generalSettingsFile(), QSettings::IniFormat);
        if (stored.isValid())
            ini.setValue(key, stored);
        else
            ini.remove(key);
    }
    // reloadAll has the file objects read what the outside QSettings just wrote.
    CSettingsFile::reloadAll();
}

void TestSettings::typedSetting_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored"); // invalid: key absent
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("fileAfter"); // invalid: still absent
    const QString flag = QStringLiteral("Test/flag");
    const QString number = QStringLiteral("Test/number");
    const QString text = QStringLiteral("Test/text");
    // An absent key gets its default written, unlike the LeaveAbsent text further down.
    QTest::newRow("bool absent: default written") << flag << QVariant() << QVariant(true) << QVariant(QStringLiteral("true"));
    QTest::newRow("bool false") << flag << QVariant(false) << QVariant(false) << QVariant(QStringLiteral("false"));
    QTest::newRow("bool 0") << flag << QVariant(QStringLiteral("0")) << QVariant(false) << QVariant(QStringLiteral("0"));
    // An unreadable or out-of-range stored value reads as the default but stays in the file as it
    // was, unlike CRangedSetting, which overwrites it.
    QTest::newRow("bool garbage: default, file kept") << flag << QVariant(QStringLiteral("maybe")) << QVariant(true)
                                                      << QVariant(QStringLiteral("maybe"));
    QTest::newRow("int absent") << number << QVariant() << QVariant(50) << QVariant(QStringLiteral("50"));
    QTest::newRow("int in range") << number << QVariant(100) << QVariant(100) << QVariant(QStringLiteral("100"));
    QTest::newRow("int above range") << number << QVariant(101) << QVariant(50) << QVariant(QStringLiteral("101"));
    QTest::newRow("int not a number") << number << QVariant(QStringLiteral("x1")) << QVariant(50)
                                      << QVariant(QStringLiteral("x1"));
    QTest::newRow("text absent: not written") << text << QVariant() << QVariant(QStringLiteral("Нет")) << QVariant();
    // Unquoted commas make QSettings read a list; the text is what the file says.
    QTest::newRow("text with commas") << text << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                                      << QVariant(QStringLiteral("a,b")) << QVariant(QStringLiteral("a,b"));
}

void TestSettings::typedSetting()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, value);
    QFETCH(QVariant, fileAfter);
    writeRawGeneral(stored);
    QVariant read;
    // Picks the member that the row's key names; any other key means m_text.
    if (key == m_flag.key())
        read = m_flag.value();
    else if (key == m_number.key())
        read = m_number.value();
    else
        read = m_text.value();
    QCOMPARE(read, value);
    Global::generalSettings().sync();
    const QVariant after = m_inst.readIni(QStringLiteral("generalSettings.ini"), key);
    // Presence is compared first, so a key that should stay absent must still be absent after the
    // sync.
    QCOMPARE(after.isValid(), fileAfter.isValid());
    if (fileAfter.isValid())
        QCOMPARE(SettingValue::toText(after), fileAfter.toString());
}

void TestSettings::typedWriteIsSeenAtOnce()
{
    // set reports whether the value could be stored; direct writing is on here.
    QVERIFY(m_flag.set(false));
    QCOMPARE(m_flag.value(), false);
    // Another object of the same key, and the file's own accessors, see it as well.
    const CSetting<bool> other{CSettingsFile::General, "Test/flag", true};
    // A second object with the same key sees the first one's write without a sync, so values are
    // held per key, not per object.
    QCOMPARE(other.value(), false);
    QVERIFY(m_flag.set(true));
    QCOMPARE(other.value(), true);
    // A raw write through the file, as code not yet on the typed keys does it.
    Global::generalSettings().setValue(m_flag.key(), false);
    // A raw setValue on the file updates the typed value as well.
    QCOMPARE(m_flag.value(), false);
    Global::generalSettings().sync();
    QCOMPARE(m_inst.readIni(QStringLiteral("generalSettings.ini"), m_flag.key()).toBool(), false);
}

void TestSettings::typedSeesAnotherProcessWithoutReload()
{
    QVERIFY(m_number.set(20));
    Global::generalSettings().sync();
    QCOMPARE(m_number.value(), 20);
    // Another program rewrites the file; nobody tells this one.
    QFile f(Global::generalSettingsFile());
    // Truncating and rewriting the file bypasses QSettings, as an unrelated program would.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Test]\nnumber=30\n");
    f.close();
    // QTRY_COMPARE polls up to its default timeout, so the change need not show on the first read.
    QTRY_COMPARE(m_number.value(), 30);
}

void TestSettings::typedProtectedWriteIsSeenAtOnce()
{
    // The route stands in for the security daemon: it writes the file when asked to sync.
    QVariantMap handed;
    // handed collects every value the route receives; the sync callback writes them all into the
    // file at once.
    CSettingsFile::setProtectedRoute([&](bool, const QString &key, const QVariant &value) { handed.insert(key, value); },
                                     [&](bool) {
                                         m_inst.writeIni(QStringLiteral("generalSettings.ini"), handed);
                                         return true;
                                     });
    CSettingsFile &general = Global::generalSettings();
    // Direct writing is still on, so this value reaches the file at the sync without the route.
    QVERIFY(m_text.set(QStringLiteral("до")));
    general.sync();
    QCOMPARE(m_text.value(), QStringLiteral("до"));
    general.setDirectWriteForTesting(false);
    // With direct writing off, set still succeeds because a route is installed.
    QVERIFY(m_text.set(QStringLiteral("после")));
    const CSetting<QString> other{CSettingsFile::General, "Test/text", QString(), CSettingBase::LeaveAbsent};
    QCOMPARE(m_text.value(), QStringLiteral("после"));
    QCOMPARE(other.value(), QStringLiteral("после"));
    // The file keeps до until the route's sync callback runs.
    QCOMPARE(m_inst.readIni(QStringLiteral("generalSettings.ini"), m_text.key()).toString(), QStringLiteral("до"));
    general.sync();
    general.setDirectWriteForTesting(true);
    CSettingsFile::setProtectedRoute(nullptr, nullptr);
    QCOMPARE(m_inst.readIni(QStringLiteral("generalSettings.ini"), m_text.key()).toString(), QStringLiteral("после"));
    QCOMPARE(other.value(), QStringLiteral("после"));
    // Without a route the value goes nowhere, and the program does not pretend it went.
    general.setDirectWriteForTesting(false);
    // With no route and no direct writing, set fails and the value stays после.
    QVERIFY(!m_text.set(QStringLiteral("потеряно")));
    general.setDirectWriteForTesting(true);
    QCOMPARE(m_text.value(), QStringLiteral("после"));
}

void TestSettings::typedReadsFromManyThreads()
{
    QVERIFY(m_flag.set(false));
    // stop ends the reader loops; reads counts their passes.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // The threads capture locals by reference, so they are joined below, before those locals
        // go out of scope.
        readers.emplace_back([&] {
            while (!stop.load()) {
                m_flag.value();
                m_text.value();
                Global::log(QStringLiteral("Threads"), QStringLiteral("off"), dkIpcData, lfNoDebugOutput);
                reads.fetch_add(1);
            }
        });
    }
    // Even i sets true and odd i sets false; the last pass, i = 199, leaves the flag false and the
    // text 199.
    for (int i = 0; i < 200; ++i) {
        m_flag.set(i % 2 == 0);
        m_text.set(QString::number(i));
        // Reloads at i = 0, 50, 100 and 150, while the readers may be running.
        if (i % 50 == 0)
            CSettingsFile::reloadAll();
    }
    // Waits until the readers have made more than 1000 passes, so they have really run before they
    // are stopped.
    QTRY_VERIFY(reads.load() > 1000);
    stop.store(true);
    for (std::thread &t : readers)
        t.join();
    // The last write wins everywhere, whatever the readers cached in between.
    QCOMPARE(m_flag.value(), false);
    QCOMPARE(m_text.value(), QStringLiteral("199"));
    const CSetting<bool> other{CSettingsFile::General, "Test/flag", true};
    // A new object for the key reads the same final value.
    QCOMPARE(other.value(), false);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
