/*
 * Tests the Platform service controls (startService, stopService, serviceRunning) against a fake
 * transport daemon copied into a TestInstallation. initTestCase copies the fake binary and its
 * permissions into the installation. Each case then drives the controls and checks the pid file,
 * the /proc link of the recorded pid, and the side files the fake writes: ".starts" holds one pid
 * per launch and ".terminated" holds the pid that was stopped. cleanup runs after every case,
 * kills any fake daemon left behind and removes those files, so each case starts with no pid file.
 * Expected errors are Russian messages with a strerror suffix built by errorText.
 */
#include "core/global.h"
#include "core/servicecontrol.h"
#include "tests/support/testinstallation.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

class TestServiceControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void startRecordsPidAndStopTerminates();
    void unknownServiceAndMissingExecutable();
    void executableThatCannotRun();
    void stalePidFileIsReplaced_data();
    void stalePidFileIsReplaced();
    void stopNeverSignalsAnotherProgram();
    void pidFileWriteDoesNotFollowLinks();

private:
    QString executable() const { return m_inst.path(QStringLiteral("bin/nirta-transportd")); }
    QString pidFile() const { return m_inst.path(QStringLiteral("data/nirtaTransport.pid")); }
    QString readText(const QString &path) const;
    // Trims the text and converts it to a number. toLongLong gives 0 for a missing file or text
    // such as "abc\n", and the pid > 0 check in cleanup filters that out.
    qint64 recordedPid() const { return readText(pidFile()).trimmed().toLongLong(); }
    QStringList starts() const;
    static QString errorText(int error);
    static QString exeOf(qint64 pid);

    TestInstallation m_inst;
};

QString TestServiceControl::readText(const QString &path) const
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QStringList TestServiceControl::starts() const
{
    // Gives one entry per recorded launch with empty lines skipped, so a missing file gives an
    // empty list.
    return readText(executable() + QStringLiteral(".starts")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TestServiceControl::errorText(int error)
{
    // Builds the system message followed by the errno value in parentheses, the suffix the
    // expected Platform messages end with.
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(strerror(error))).arg(error);
}

QString TestServiceControl::exeOf(qint64 pid)
{
    // Gives the path of the running binary, or an empty string once the process is gone. Comparing
    // it with executable() is how the cases tell the fake daemon apart from any other process that
    // has the same pid.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

void TestServiceControl::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    // Copying the permissions after the file carries the execute bit over to the copy.
    QVERIFY(QFile::copy(QStringLiteral(FAKE_TRANSPORTD_PATH), executable()));
    QVERIFY(QFile(executable()).setPermissions(QFile(QStringLiteral(FAKE_TRANSPORTD_PATH)).permissions()));
}

void TestServiceControl::cleanup()
{
    // Whatever a failed check left running goes, and every case starts from no pid file.
    const qint64 pid = recordedPid();
    // Kills only when the pid still runs the fake, so a stale or reused pid never brings down an
    // unrelated process.
    if (pid > 0 && exeOf(pid) == executable())
        ::kill(pid_t(pid), SIGKILL);
    QFile::remove(pidFile());
    QFile::remove(executable() + QStringLiteral(".starts"));
    QFile::remove(executable() + QStringLiteral(".terminated"));
    // Restores the execute bit that executableThatCannotRun removes.
    QFile(executable()).setPermissions(QFile(QStringLiteral(FAKE_TRANSPORTD_PATH)).permissions());
}

void TestServiceControl::startRecordsPidAndStopTerminates()
{
    const QString name = QStringLiteral("nirtaTransport");
    QCOMPARE(Platform::startService(name), QString());
    const qint64 pid = recordedPid();
    QVERIFY(pid > 0);
    QCOMPARE(exeOf(pid), executable());
    QVERIFY(Platform::serviceRunning(name));
    // The fake writes its ".starts" line after it launches, so the check retries until that line
    // appears.
    QTRY_COMPARE(starts(), QStringList{QString::number(pid)});

    // A running daemon is not started twice.
    QCOMPARE(Platform::startService(name), QString());
    QCOMPARE(recordedPid(), pid);
    // The pause gives a wrongly started second daemon time to add its line before the count is
    // checked.
    QTest::qWait(200);
    QCOMPARE(starts().size(), 1);

    QCOMPARE(Platform::stopService(name), QString());
    QVERIFY(!QFileInfo::exists(pidFile()));
    QTRY_COMPARE(readText(executable() + QStringLiteral(".terminated")).trimmed(), QString::number(pid));
    QVERIFY(!Platform::serviceRunning(name));

    // With no daemon left, a second stop must report ESRCH.
    QCOMPARE(Platform::stopService(name), QStringLiteral("Не удалось остановить службу. %1.").arg(errorText(ESRCH)));
}

void TestServiceControl::unknownServiceAndMissingExecutable()
{
    const QString unknown = QStringLiteral("Не удалось найти службу '%1'. %2.");
    QCOMPARE(Platform::startService(QStringLiteral("nirtaOther")), unknown.arg(QStringLiteral("nirtaOther"), errorText(ENOENT)));
    QCOMPARE(Platform::stopService(QStringLiteral("nirtaOther")), unknown.arg(QStringLiteral("nirtaOther"), errorText(ENOENT)));
    QVERIFY(!Platform::serviceRunning(QStringLiteral("nirtaOther")));

    const QString aside = executable() + QStringLiteral(".aside");
    QVERIFY(QFile::rename(executable(), aside));
    const QString start = Platform::startService(QStringLiteral("nirtaTransport"));
    const QString stop = Platform::stopService(QStringLiteral("nirtaTransport"));
    // The binary is renamed back before the comparisons run, because a failing QCOMPARE returns
    // early and would leave the installation without its binary.
    QVERIFY(QFile::rename(aside, executable()));
    QCOMPARE(start, unknown.arg(QStringLiteral("nirtaTransport"), errorText(ENOENT)));
    QCOMPARE(stop, unknown.arg(QStringLiteral("nirtaTransport"), errorText(ENOENT)));
    QVERIFY(!QFileInfo::exists(pidFile()));
}

void TestServiceControl::executableThatCannotRun()
{
    // With no execute bit for anyone, the launch must fail with EACCES and write no pid file.
    QVERIFY(QFile(executable()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QCOMPARE(Platform::startService(QStringLiteral("nirtaTransport")),
             QStringLiteral("Не удалось запустить службу. %1.").arg(errorText(EACCES)));
    QVERIFY(!QFileInfo::exists(pidFile()));
}

void TestServiceControl::stalePidFileIsReplaced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("process gone") << "gone";
    QTest::newRow("another program") << "other";
    QTest::newRow("not a number") << "garbage";
}

void TestServiceControl::stalePidFileIsReplaced()
{
    QFETCH(QString, kind);
    QProcess other;
    QByteArray stale;
    if (kind == QLatin1String("gone")) {
        // "gone": true exits at once, which leaves a pid that belongs to no live fake daemon.
        other.start(QStringLiteral("true"), QStringList());
        QVERIFY(other.waitForStarted());
        stale = QByteArray::number(other.processId());
        QVERIFY(other.waitForFinished());
    } else if (kind == QLatin1String("other")) {
        // "other": sleep keeps its pid alive while it runs a different binary, so startService
        // must not count it as the daemon already running.
        other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(other.waitForStarted());
        stale = QByteArray::number(other.processId());
    } else {
        stale = "abc\n";
    }
    // An empty result from safeSaving means the stale file was written.
    QVERIFY(Global::safeSaving(pidFile(), stale).isEmpty());

    QCOMPARE(Platform::startService(QStringLiteral("nirtaTransport")), QString());
    const qint64 pid = recordedPid();
    QCOMPARE(exeOf(pid), executable());
    QTRY_COMPARE(starts(), QStringList{QString::number(pid)});
    if (kind == QLatin1String("other")) {
        // The unrelated process must still be running, which shows that replacing the stale file
        // did not signal it.
        QCOMPARE(other.state(), QProcess::Running);
        other.kill();
        other.waitForFinished();
    }
    QCOMPARE(Platform::stopService(QStringLiteral("nirtaTransport")), QString());
    QTRY_VERIFY(QFileInfo::exists(executable() + QStringLiteral(".terminated")));
}

void TestServiceControl::stopNeverSignalsAnotherProgram()
{
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(other.waitForStarted());
    QVERIFY(Global::safeSaving(pidFile(), QByteArray::number(other.processId())).isEmpty());

    // A pid file that points at another program must give ESRCH and the file must be removed,
    // without sending anything to that program.
    QCOMPARE(Platform::stopService(QStringLiteral("nirtaTransport")),
             QStringLiteral("Не удалось остановить службу. %1.").arg(errorText(ESRCH)));
    QVERIFY(!QFileInfo::exists(pidFile()));
    // A false result here means sleep was still alive after 300 ms.
    QVERIFY(!other.waitForFinished(300));
    QCOMPARE(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

void TestServiceControl::pidFileWriteDoesNotFollowLinks()
{
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    QFile f(victim);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("untouched");
    f.close();
    QVERIFY(QDir().mkpath(QFileInfo(pidFile()).absolutePath()));
    // Both the pid file and its ".new" name link to the victim file, so a write that followed
    // either link would overwrite it.
    QVERIFY(QFile::link(victim, pidFile() + QStringLiteral(".new")));
    QVERIFY(QFile::link(victim, pidFile()));

    QCOMPARE(Platform::startService(QStringLiteral("nirtaTransport")), QString());
    QVERIFY(!QFileInfo(pidFile()).isSymLink());
    QCOMPARE(exeOf(recordedPid()), executable());
    // The victim keeps its content, which shows that startService replaced the links rather than
    // writing through them.
    QCOMPARE(readText(victim), QStringLiteral("untouched"));
    QCOMPARE(Platform::stopService(QStringLiteral("nirtaTransport")), QString());
}

QTEST_GUILESS_MAIN(TestServiceControl)
#include "tst_servicecontrol.moc"
