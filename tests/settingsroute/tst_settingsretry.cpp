#include "core/global.h"
#include "core/settingsfile.h"
#include "ipc/csecuritydaemonipc.h"
#include "tests/integration/daemonprocess.h"

#include <QSettings>
#include <QtTest>

#include <signal.h>
#include <thread>

// The interface's user may not write generalSettings.ini: its settings go to the security
// daemon. A daemon restarted while it is asked to write them must cost neither the values
// nor the operator's work.
class TestSettingsRetry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void daemonRestartDuringSync();

private:
    QVariant onDisk(const QString &key) const
    {
        return QSettings(Global::generalSettingsFile(), QSettings::IniFormat).value(key);
    }
    TestInstallation m_inst;
    std::unique_ptr<DaemonProcess> m_security;
    QStringList m_fatals;
};

void TestSettingsRetry::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.writeFreePorts();
    m_inst.writeIni(QStringLiteral("settings.ini"),
                    {{QStringLiteral("Details/securityDaemonClientProtocolResponseTimeout"), 5000},
                     {QStringLiteral("Details/securityDaemonSettingsRetryInterval"), 300}});
    m_inst.useInProcess();
    m_security = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-securityd"));
    QVERIFY(m_security->start());
    CSecurityDaemonIpc::setFatalErrorHandler([this](const QString &text) { m_fatals << text; });
    CSecurityDaemonIpc::installSettingsRoute();
    Global::generalSettings().setDirectWriteForTesting(false);
}

void TestSettingsRetry::cleanupTestCase()
{
    Global::generalSettings().setDirectWriteForTesting(true);
    CSettingsFile::setProtectedRoute(nullptr, nullptr);
    CSecurityDaemonIpc::setFatalErrorHandler(nullptr);
    CSecurityDaemonIpc::deleteInstance();
}

void TestSettingsRetry::daemonRestartDuringSync()
{
    CSettingsFile &general = Global::generalSettings();
    QVERIFY(general.setValue(QStringLiteral("first"), 1));
    general.sync();
    QCOMPARE(onDisk(QStringLiteral("first")), QVariant(QStringLiteral("1")));

    // The daemon takes the value, then stops answering and dies while the sync waits.
    QVERIFY(general.setValue(QStringLiteral("second"), 2));
    const qint64 pid = m_security->process().processId();
    QTest::qWait(200);
    ::kill(pid_t(pid), SIGSTOP);
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(pid_t(pid), SIGKILL);
    });
    general.sync();
    killer.join();
    QCOMPARE(m_fatals, QStringList());
    // The program still sees its own value, and the file does not have it yet.
    QCOMPARE(general.value(QStringLiteral("second")).toInt(), 2);
    QVERIFY(!onDisk(QStringLiteral("second")).isValid());

    // Back again: the values reach the file without anything more from the operator.
    m_security->process().waitForFinished(5000);
    m_security = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-securityd"));
    QVERIFY(m_security->start());
    QTRY_COMPARE_WITH_TIMEOUT(onDisk(QStringLiteral("second")), QVariant(QStringLiteral("2")), 30000);
    QCOMPARE(onDisk(QStringLiteral("first")), QVariant(QStringLiteral("1")));
    QCOMPARE(m_fatals, QStringList());
}

QTEST_GUILESS_MAIN(TestSettingsRetry)
#include "tst_settingsretry.moc"
