// How the service control starts and stops the transport on this machine: through systemd for
// a packaged installation where systemd runs, detached everywhere else.
#include "core/servicecontrol.h"
#include "tests/support/testinstallation.h"

#include <QtTest>

#include <cerrno>

class TestServiceRoute : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unitOfThisInstallation_data();
    void unitOfThisInstallation();
    void commandOfTheUnit();
    void managerOutcomes_data();
    void managerOutcomes();
    void realServiceManager();

private:
    TestInstallation m_inst;
};

void TestServiceRoute::initTestCase()
{
    QVERIFY(m_inst.isValid());
    // Points the path functions at the temporary installation, so serviceExecutable below names a
    // file inside it.
    m_inst.useInProcess();
}

void TestServiceRoute::unitOfThisInstallation_data()
{
    QTest::addColumn<bool>("systemdRuns");
    QTest::addColumn<QString>("etcExecStart"); // "" no unit file there; OURS stands for our executable
    QTest::addColumn<QString>("libExecStart");
    QTest::addColumn<bool>("underSystemd");
    const QString ours = QStringLiteral("OURS");
    const QString other = QStringLiteral("/opt/other/bin/nirta-transportd");
    // A unit applies only when the runtime directory exists and the first unit directory holding
    // the file names our executable in ExecStart. A leading '-', trailing arguments or a path
    // through a link to its folder still match.
    QTest::newRow("packaged installation, systemd runs") << true << QString() << ours << true;
    QTest::newRow("systemd does not run") << false << QString() << ours << false;
    QTest::newRow("no unit") << true << QString() << QString() << false;
    QTest::newRow("unit of another installation") << true << QString() << other << false;
    QTest::newRow("prefix and arguments") << true << QString() << QStringLiteral("-OURS --scenario x.json") << true;
    QTest::newRow("through a link to the folder") << true << QString() << QStringLiteral("LINK") << true;
    QTest::newRow("administrator's unit in /etc wins") << true << other << ours << false;
    QTest::newRow("administrator's unit in /etc") << true << ours << other << true;
}

void TestServiceRoute::unitOfThisInstallation()
{
    QFETCH(bool, systemdRuns);
    QFETCH(QString, etcExecStart);
    QFETCH(QString, libExecStart);
    QFETCH(bool, underSystemd);
    QTemporaryDir machine;
    QVERIFY(machine.isValid());
    const QString executable = Platform::serviceExecutable(QStringLiteral("nirtaTransport"));
    // A symbolic link to the executable's folder gives the program a second path that resolves to
    // the same file.
    QVERIFY(QFile::link(QFileInfo(executable).absolutePath(), machine.filePath(QStringLiteral("link"))));
    Platform::SystemdPaths paths;
    // systemd counts as running only when this runtime directory exists, as the systemdRuns column
    // shows.
    paths.runtimeDir = machine.filePath(QStringLiteral("run/systemd/system"));
    // etc comes before lib, so a unit in etc shadows the one in lib, whichever installation it
    // names.
    paths.unitDirs = QStringList{machine.filePath(QStringLiteral("etc")), machine.filePath(QStringLiteral("lib"))};
    if (systemdRuns)
        QVERIFY(QDir().mkpath(paths.runtimeDir));
    const QStringList execStarts{etcExecStart, libExecStart};
    for (int i = 0; i < 2; ++i) {
        QVERIFY(QDir().mkpath(paths.unitDirs.at(i)));
        if (execStarts.at(i).isEmpty())
            continue;
        QString command = execStarts.at(i);
        command.replace(QStringLiteral("OURS"), executable);
        command.replace(QStringLiteral("LINK"), machine.filePath(QStringLiteral("link/nirta-transportd")));
        QFile unit(QDir(paths.unitDirs.at(i)).filePath(QStringLiteral("nirta-transportd.service")));
        QVERIFY(unit.open(QIODevice::WriteOnly));
        // A minimal unit file; only the ExecStart line differs between rows.
        unit.write("[Service]\nType=simple\nExecStart=" + command.toUtf8() + "\nRestart=on-failure\n");
    }
    // The executable is created empty, so the paths written into the units resolve to an existing
    // file.
    QFile program(executable);
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();

    // The unit's file name when it applies, an empty string otherwise.
    QCOMPARE(Platform::systemdUnit(executable, paths), underSystemd ? QStringLiteral("nirta-transportd.service") : QString());
}

void TestServiceRoute::commandOfTheUnit()
{
    const QString unit = QStringLiteral("nirta-transportd.service");
    // --no-block makes systemctl return once the job is queued, and --no-ask-password keeps it
    // from waiting for an interactive password.
    QCOMPARE(Platform::systemctlArguments(unit, true),
             (QStringList{QStringLiteral("--no-block"), QStringLiteral("--no-ask-password"), QStringLiteral("start"), unit}));
    QCOMPARE(Platform::systemctlArguments(unit, false),
             (QStringList{QStringLiteral("--no-block"), QStringLiteral("--no-ask-password"), QStringLiteral("stop"), unit}));
    // This machine's own transport goes the way the machine decides; the build tree is no
    // packaged installation, so never through systemd.
    QCOMPARE(Platform::serviceUnit(QStringLiteral("nirtaTransport")), QString());
    QVERIFY(!Platform::serviceRestartedByManager(QStringLiteral("nirtaTransport")));
}

void TestServiceRoute::managerOutcomes_data()
{
    QTest::addColumn<bool>("start");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("error");
    // %1 takes the verb and %2 the manager's reply with its exit code.
    const QString noManager = QStringLiteral("Не удалось %1 службу. Не удалось получить описатель менеджера служб. %2.");
    QTest::newRow("started") << true << 0 << QString() << QString();
    // A trailing newline and the reply's final full stop are dropped before the exit code is added
    // in brackets, so both forms give the same text.
    QTest::newRow("start failed") << true << 1 << QStringLiteral("Job failed.\n")
                                  << QStringLiteral("Не удалось запустить службу. Job failed (1).");
    QTest::newRow("stop failed") << false << 1 << QStringLiteral("Job failed.")
                                 << QStringLiteral("Не удалось остановить службу. Job failed (1).");
    // Exit code 4, and -1 when the program could not be run, are reported as no handle on the
    // service manager. Exit code 5 is reported as a missing service, and any other code as a plain
    // failure.
    QTest::newRow("not allowed") << true << 4 << QStringLiteral("Interactive authentication required.")
                                 << noManager.arg(QStringLiteral("запустить"), QStringLiteral("Interactive authentication required (4)"));
    QTest::newRow("no such unit")
        << false << 5 << QStringLiteral("Failed to stop nirta-transportd.service: Unit nirta-transportd.service not loaded.")
        << QStringLiteral("Не удалось найти службу 'nirtaTransport'. Failed to stop nirta-transportd.service: Unit "
                          "nirta-transportd.service not loaded (5).");
    // When the manager says nothing, a generic manager text takes the place of its reply.
    QTest::newRow("said nothing") << true << 3 << QString()
                                  << QStringLiteral("Не удалось запустить службу. Ошибка диспетчера служб (3).");
    QTest::newRow("could not be run") << false << -1 << Platform::systemErrorText(ENOENT)
                                      << noManager.arg(QStringLiteral("остановить"), Platform::systemErrorText(ENOENT));
}

void TestServiceRoute::managerOutcomes()
{
    QFETCH(bool, start);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QString, error);
    QCOMPARE(Platform::serviceManagerError(QStringLiteral("nirtaTransport"), start, exitCode, said), error);
}

void TestServiceRoute::realServiceManager()
{
    const QString name = QStringLiteral("nirtaTransport");
    // A systemctl path that does not exist: the run fails with ENOENT and is reported like exit
    // code -1.
    const QString missing = m_inst.path(QStringLiteral("no-such-dir/systemctl"));
    QCOMPARE(Platform::runServiceManager(name, true, missing, Platform::systemctlArguments(QStringLiteral("x.service"), true)),
             QStringLiteral("Не удалось запустить службу. Не удалось получить описатель менеджера служб. %1.")
                 .arg(Platform::systemErrorText(ENOENT)));

    if (QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty())
        QSKIP("systemctl is not installed");
    // The real program, asked for a unit nobody has: where systemd runs it says so, where it
    // does not (a container) it cannot reach it; either is an operator's text of its own.
    const QString result = Platform::runServiceManager(name, true, QStringLiteral("systemctl"),
                                                       Platform::systemctlArguments(QStringLiteral("nirta-no-such-unit.service"), true));
    // Picks which of the two texts the real systemctl must produce on this machine.
    const bool systemdRuns = QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
    // Exit code 5 is expected where systemd runs, 1 where systemctl cannot reach it.
    const QRegularExpression expected(systemdRuns ? QStringLiteral("^Не удалось найти службу 'nirtaTransport'\\. .+ \\(5\\)\\.$")
                                                  : QStringLiteral("^Не удалось запустить службу\\. .+ \\(1\\)\\.$"));
    QVERIFY2(expected.match(result).hasMatch(), qPrintable(result));
}

QTEST_GUILESS_MAIN(TestServiceRoute)
#include "tst_serviceroute.moc"
