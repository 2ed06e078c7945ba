#include "core/global.h"
#include "core/rangedsetting.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "tests/support/testinstallation.h"

#include <QtTest>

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

private:
    TestInstallation m_inst;
    const CRangedSetting m_probe{"Details/testProbe", 50, 10, 100};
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
    QTest::newRow("absent") << QVariant() << 50 << QVariant(QStringLiteral("50"));
    QTest::newRow("in range") << QVariant(77) << 77 << QVariant(QStringLiteral("77"));
    QTest::newRow("lower bound") << QVariant(10) << 10 << QVariant(QStringLiteral("10"));
    QTest::newRow("upper bound") << QVariant(100) << 100 << QVariant(QStringLiteral("100"));
    QTest::newRow("below") << QVariant(9) << 50 << QVariant(QStringLiteral("50"));
    QTest::newRow("above") << QVariant(101) << 50 << QVariant(QStringLiteral("50"));
    QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << 50 << QVariant(QStringLiteral("50"));
    QTest::newRow("huge") << QVariant(QStringLiteral("99999999999999")) << 50 << QVariant(QStringLiteral("50"));
}

void TestSettings::rangedSetting()
{
    QFETCH(QVariant, stored);
    QFETCH(int, value);
    QFETCH(QVariant, fileAfter);
    {
        QSettings ini(Global::settingsFile(), QSettings::IniFormat);
        if (stored.isValid())
            ini.setValue(QStringLiteral("Details/testProbe"), stored);
        else
            ini.remove(QStringLiteral("Details/testProbe"));
    }
    CRangedSetting::resetAllForTesting();
    QCOMPARE(m_probe.value(), value);
    QCOMPARE(m_inst.readIni(QStringLiteral("settings.ini"), QStringLiteral("Details/testProbe")).toString(),
             fileAfter.toString());
}

void TestSettings::rangedSettingIsReadOnce()
{
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Permissions/filePermissions"), 0x5555}});
    CRangedSetting::resetAllForTesting();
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
    f.write(QByteArray("\x00\xff[[[=\n==garbage\n[General\ncloseConfirmation=maybe\n\x01\x02", 52));
    f.close();
    QFile::setPermissions(Global::generalSettingsFile(), QFileDevice::Permissions(0x6666));
    Global::generalSettings().refresh();
    // An unreadable value is taken as false; nothing throws, nothing stops.
    QCOMPARE(Global::generalSettings().boolValue(QStringLiteral("closeConfirmation"), false), false);
    QCOMPARE(Global::generalSettings().boolValue(QStringLiteral("checkFreeSpace"), true), true);
}

void TestSettings::getterRuleWritesDefault()
{
    CSettingsFile &general = Global::generalSettings();
    QVERIFY(!general.contains(QStringLiteral("deadlineOffset")));
    QCOMPARE(general.valueOrDefault(QStringLiteral("deadlineOffset"), 60).toInt(), 60);
    general.sync();
    QCOMPARE(m_inst.readIni(QStringLiteral("generalSettings.ini"), QStringLiteral("deadlineOffset")).toInt(), 60);
    // A present value is not replaced by the default.
    m_inst.writeIni(QStringLiteral("generalSettings.ini"), {{QStringLiteral("deadlineOffset"), 15}});
    QCOMPARE(Global::generalSettings().valueOrDefault(QStringLiteral("deadlineOffset"), 60).toInt(), 15);
}

void TestSettings::seesChangesOfOtherProcesses()
{
    Global::uiSettings().setValue(QStringLiteral("Test/key"), 1);
    Global::uiSettings().sync();
    QCOMPARE(Global::uiSettings().value(QStringLiteral("Test/key")).toInt(), 1);
    QTest::qWait(20); // a new modification time
    m_inst.writeIni(QStringLiteral("ui.ini"), {{QStringLiteral("Test/key"), 2}});
    QCOMPARE(Global::uiSettings().value(QStringLiteral("Test/key")).toInt(), 2);
}

void TestSettings::technicalFileIsNotWrittenWithoutAccess()
{
    CSettingsFile &technical = Global::settings();
    technical.setDirectWriteForTesting(false);
    technical.setValue(QStringLiteral("Details/notWritten"), 5);
    technical.sync();
    technical.setDirectWriteForTesting(true);
    QVERIFY(!m_inst.readIni(QStringLiteral("settings.ini"), QStringLiteral("Details/notWritten")).isValid());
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
    CSettingsFile::setProtectedRoute(
        [&](bool ui, const QString &key, const QVariant &value) { writes.append({ui, key, value}); },
        [&](bool ui) { syncs.append(ui); });

    CSettingsFile &general = Global::generalSettings();
    CSettingsFile &ui = Global::uiSettings();
    general.setDirectWriteForTesting(false);
    ui.setDirectWriteForTesting(false);
    general.setValue(QStringLiteral("checkFreeSpace"), false);
    // Each accessor call refreshes the file; that must not lose the pending sync.
    Global::uiSettings().setValue(QStringLiteral("MainWindow/tab"), 3);
    general.sync();
    Global::uiSettings().sync();
    Global::uiSettings().sync(); // nothing new to sync
    general.setDirectWriteForTesting(true);
    ui.setDirectWriteForTesting(true);
    CSettingsFile::setProtectedRoute(nullptr, nullptr);

    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(0).ui, false);
    QCOMPARE(writes.at(0).key, QStringLiteral("checkFreeSpace"));
    QCOMPARE(writes.at(0).value, QVariant(false));
    QCOMPARE(writes.at(1).ui, true);
    QCOMPARE(writes.at(1).value, QVariant(3));
    QCOMPARE(syncs, (QList<bool>{false, true}));
    // Nothing was written by this process itself.
    QVERIFY(!m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("MainWindow/tab")).isValid());
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
