// A user above level 0 may not write the settings directory: channels.conf is handed to the
// real security daemon, which writes it for that user.
#include "abonents/cchannelenablesettings.h"
#include "core/access.h"
#include "core/global.h"
#include "ipc/csecuritydaemonipc.h"
#include "tests/integration/daemonprocess.h"
#include "tests/support/testinstallation.h"

#include <QtTest>
#include <memory>

class TestChannelEnableSettingsThroughDaemon : public QObject
{
    Q_OBJECT

private slots:
    // Writes ports for the daemon, turns on its tracing and starts it. Fatal IPC errors are
    // collected, protected writes go through the daemon, and the user is set to level 1.
    void initTestCase();
    void cleanupTestCase();
    void saveGoesThroughTheDaemon();

private:
    TestInstallation m_inst;
    std::unique_ptr<DaemonProcess> m_security;
    QStringList m_fatals;
};

void TestChannelEnableSettingsThroughDaemon::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.writeFreePorts();
    // Function tracing shows which operations the daemon carried out.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Debug/all"), true}});
    m_inst.useInProcess();
    m_security = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-securityd"));
    QVERIFY(m_security->start());
    CSecurityDaemonIpc::setFatalErrorHandler([this](const QString &text) { m_fatals << text; });
    Access::setProtectedWrites(CSecurityDaemonIpc::instance());
    Access::set(1, false);
}

// Undoes the handler and the write route before the daemon's IPC instance is deleted.
void TestChannelEnableSettingsThroughDaemon::cleanupTestCase()
{
    CSecurityDaemonIpc::setFatalErrorHandler(nullptr);
    Access::setProtectedWrites(nullptr);
    CSecurityDaemonIpc::deleteInstance();
}

void TestChannelEnableSettingsThroughDaemon::saveGoesThroughTheDaemon()
{
    CChannelEnableSettings settings;
    settings.setEnabled(4, false);
    settings.setEnabled(1, true);
    // Its log has no writeFile yet, so the one awaited below comes from this save; on failure the
    // last 2000 characters of the log are shown.
    QVERIFY(!m_security->log().contains(QStringLiteral("CSecurityOperations::writeFile")));
    QCOMPARE(settings.save(), QString());
    QCOMPARE(m_fatals, QStringList());
    QVERIFY2(m_security->waitForLog(QStringLiteral("CSecurityOperations::writeFile")), qPrintable(m_security->log().right(2000)));

    CChannelEnableSettings saved;
    // Read back with an ordinary load, the file the daemon wrote holds the same map.
    QCOMPARE(saved.load(), QString());
    QCOMPARE(saved.channels(), settings.channels());
}

QTEST_MAIN(TestChannelEnableSettingsThroughDaemon)
#include "tst_channelenablesettingsthroughdaemon.moc"
