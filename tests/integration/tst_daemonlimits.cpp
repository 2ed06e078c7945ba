#include "tests/integration/daemonprocess.h"

#include <QtTest>

#include <pwd.h>
#include <unistd.h>

// The root-run security daemon against an ordinary local user who opens connection after
// connection and never finishes a handshake: what is over the user's quota is closed at
// once, the rest at the handshake deadline, oversized frames at their length; a client of
// another user is served all the while, and the daemon stays small in memory and threads.
namespace {

const QString stallUser = QStringLiteral("nirtatest");

// The highest resident memory and thread count of a process seen by sample().
class UsageWatch
{
public:
    explicit UsageWatch(qint64 pid) : m_pid(pid) {}

    void sample()
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
        if (!status.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 2)
                continue;
            if (fields.at(0) == "VmRSS:")
                maxRssKb = qMax(maxRssKb, fields.at(1).toLongLong());
            else if (fields.at(0) == "Threads:")
                maxThreads = qMax(maxThreads, fields.at(1).toInt());
        }
    }
    QString text() const { return QStringLiteral("VmRSS %1 kB, Threads %2").arg(maxRssKb).arg(maxThreads); }

    qint64 maxRssKb = 0;
    int maxThreads = 0;

private:
    qint64 m_pid;
};

// Generous bounds: a thread per connection or a buffered 64 MiB frame is far beyond them.
constexpr qint64 rssBoundKb = 150 * 1024;
constexpr int threadBound = 20;

} // namespace

class TestDaemonLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stalledHandshakesKeepNobodyOut();
    void oversizedFramesDroppedBeforeHandshake();

private:
    // An installation with the security daemon, the two clients and the given deadline;
    // returns the daemon's port, 0 when the installation could not be made.
    quint16 prepare(TestInstallation &inst, int handshakeTimeout);
    QProcess *startStallClient(const TestInstallation &inst, quint16 port, int count, const QString &modes);
    // Runs until the process ends or ms have passed, sampling the daemon on the way and
    // gathering the process's output.
    static bool finishWhileSampling(QProcess *process, UsageWatch &usage, QString *output, int ms);

    uint m_stallUid = 0;
};

void TestDaemonLimits::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root to run the daemon as root and the stalling client as another user");
    const passwd *pw = getpwnam(stallUser.toUtf8().constData());
    if (!pw)
        QSKIP("the unprivileged user nirtatest does not exist (scripts/install-deps creates it)");
    m_stallUid = pw->pw_uid;
}

quint16 TestDaemonLimits::prepare(TestInstallation &inst, int handshakeTimeout)
{
    if (!inst.isValid())
        return 0;
    const TestInstallation::Ports ports = inst.writeFreePorts();
    inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/ipcHandshakeTimeout"), handshakeTimeout}});
    for (int level = 0; level < 4; ++level)
        QDir(inst.root()).mkpath(QStringLiteral("data/%1/log").arg(level));
    inst.installExecutable(QStringLiteral("nirta-securityd"));
    if (!QFile::copy(QStringLiteral(SECURITYCLIENT_PATH), inst.path(QStringLiteral("bin/securityclient")))
        || !QFile::copy(QStringLiteral(STALLCLIENT_PATH), inst.path(QStringLiteral("bin/stallclient"))))
        return 0;
    // The test user runs bin/stallclient and nothing else of it.
    if (QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX,go-w"), inst.root()}) != 0)
        return 0;
    return ports.security;
}

QProcess *TestDaemonLimits::startStallClient(const TestInstallation &inst, quint16 port, int count, const QString &modes)
{
    auto *process = new QProcess(this);
    process->setProcessEnvironment(inst.environment());
    process->start(QStringLiteral("runuser"),
                   {QStringLiteral("-u"), stallUser, QStringLiteral("--"), inst.path(QStringLiteral("bin/stallclient")),
                    QString::number(port), QString::number(count), modes});
    return process;
}

bool TestDaemonLimits::finishWhileSampling(QProcess *process, UsageWatch &usage, QString *output, int ms)
{
    const bool finished = DaemonProcess::waitFor(
        [&] {
            usage.sample();
            *output += QString::fromUtf8(process->readAllStandardOutput());
            return process->state() == QProcess::NotRunning;
        },
        ms);
    *output += QString::fromUtf8(process->readAllStandardOutput());
    return finished;
}

void TestDaemonLimits::stalledHandshakesKeepNobodyOut()
{
    TestInstallation inst;
    // Long enough for the served client to come and go while the stalled ones wait.
    const int deadline = 10000;
    const quint16 port = prepare(inst, deadline);
    QVERIFY(port != 0);
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    UsageWatch usage(security.process().processId());

    const int count = 50;
    const int quota = 8; // the default per user
    QProcess *stall = startStallClient(inst, port, count, QStringLiteral("version,partial,silent"));
    QString stallOutput;
    QVERIFY(DaemonProcess::waitFor(
        [&] {
            usage.sample();
            stallOutput += QString::fromUtf8(stall->readAllStandardOutput());
            return stallOutput.count(QStringLiteral("CLOSED ")) >= count - quota;
        },
        20000));

    // Another user's client is served while the test user's quota is taken.
    QProcess client;
    client.setProcessEnvironment(inst.environment());
    const QString target = inst.path(QStringLiteral("settings/abonents.conf"));
    client.start(inst.path(QStringLiteral("bin/securityclient")),
                 {QStringLiteral("writeFile"), target, QStringLiteral("адресная книга")});
    QString clientOutput;
    QVERIFY(finishWhileSampling(&client, usage, &clientOutput, 30000));
    QCOMPARE(clientOutput, QString());
    QCOMPARE(client.exitCode(), 0);
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()), QStringLiteral("адресная книга"));
    stallOutput += QString::fromUtf8(stall->readAllStandardOutput());
    QVERIFY2(stallOutput.count(QStringLiteral("CLOSED ")) < count, "the stalled connections were gone before the client came");

    // Every stalled connection is dropped by the daemon in the end.
    QVERIFY(finishWhileSampling(stall, usage, &stallOutput, deadline + 30000));
    QCOMPARE(stall->exitCode(), 0);
    QCOMPARE(stallOutput.count(QStringLiteral("OPEN ")), count);
    QCOMPARE(stallOutput.count(QStringLiteral("CLOSED ")), count);

    const QString log = security.log();
    QCOMPARE(log.count(QStringLiteral("отклонено: у пользователя uid %1 уже %2 соединений без завершенного рукопожатия")
                           .arg(m_stallUid)
                           .arg(quota)),
             count - quota);
    QCOMPARE(log.count(QStringLiteral("не завершено за %1 мс. Разрыв соединения.").arg(deadline)), quota);
    QVERIFY(log.contains(QStringLiteral("Подключился клиент: пользователь root")));
    qInfo("%s", qPrintable(usage.text()));
    QVERIFY2(usage.maxRssKb > 0 && usage.maxRssKb < rssBoundKb, qPrintable(usage.text()));
    QVERIFY2(usage.maxThreads > 0 && usage.maxThreads < threadBound, qPrintable(usage.text()));
    QVERIFY(security.terminate());
}

void TestDaemonLimits::oversizedFramesDroppedBeforeHandshake()
{
    TestInstallation inst;
    // Far beyond the test's own waits: only the length can have closed them.
    const quint16 port = prepare(inst, 60000);
    QVERIFY(port != 0);
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    UsageWatch usage(security.process().processId());

    const int count = 8;
    QProcess *stall = startStallClient(inst, port, count, QStringLiteral("large"));
    QString output;
    QVERIFY(finishWhileSampling(stall, usage, &output, 30000));
    QCOMPARE(stall->exitCode(), 0);
    QCOMPARE(output.count(QStringLiteral("CLOSED ")), count);
    // None got anywhere near the end of its body.
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("CLOSED ")))
            QVERIFY2(line.section(QLatin1Char(' '), 2).toLongLong() < 64 * 1024 * 1024, qPrintable(line));
    }

    const QString log = security.log();
    QCOMPARE(log.count(QStringLiteral("Недопустимая длина кадра %1. Разрыв соединения.").arg(64 * 1024 * 1024)), count);
    QVERIFY(!log.contains(QStringLiteral("не завершено за")));
    qInfo("%s", qPrintable(usage.text()));
    QVERIFY2(usage.maxRssKb > 0 && usage.maxRssKb < rssBoundKb, qPrintable(usage.text()));
    QVERIFY2(usage.maxThreads > 0 && usage.maxThreads < threadBound, qPrintable(usage.text()));
    QVERIFY(security.terminate());
}

QTEST_GUILESS_MAIN(TestDaemonLimits)
#include "tst_daemonlimits.moc"
