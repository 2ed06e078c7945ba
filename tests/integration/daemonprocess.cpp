/*
 * Runs one daemon executable of a throw-away installation as a child process and judges its state
 * from its log files. start() gives the process the installation's environment, forwards its
 * standard error, and then waits until the marker phrase appears in the daemon's logs more often
 * than it did before the start. log() joins every log file of that executable from the
 * installation's shared log folder and from each level's log folder. start() and waitForLog() both
 * poll through waitFor(). The destructor kills a process that is still running.
 */
#include "tests/integration/daemonprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

DaemonProcess::DaemonProcess(const TestInstallation &inst, const QString &executable, const QStringList &args)
    : m_inst(inst), m_executable(executable), m_args(args)
{
}

DaemonProcess::~DaemonProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool DaemonProcess::start()
{
    // An earlier run of the same daemon may have left its lines in the same log file.
    const int earlier = log().count(QStringLiteral("слушает порт"));
    m_process.setProcessEnvironment(m_inst.environment());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(m_inst.installExecutable(m_executable), m_args);
    if (!m_process.waitForStarted(5000))
        return false;
    // The count must rise above the earlier one, so a restart against the same log waits for its
    // own line: with earlier = 1, a count of 2 is needed within 10 s.
    return waitFor([&] { return log().count(QStringLiteral("слушает порт")) > earlier; }, 10000);
}

bool DaemonProcess::terminate()
{
    m_process.terminate();
    // False on a 10 s timeout, or when the process crashed instead of exiting after SIGTERM.
    return m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::NormalExit;
}

void DaemonProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

QString DaemonProcess::log() const
{
    // The daemons log beside each other, apart from the levels' logs; a daemon that cannot
    // make that directory (not run as root) logs at its user's level.
    QStringList dirs{m_inst.path(QStringLiteral("log"))};
    // Levels 0 to 3, each with its own data/<level>/log folder.
    for (int level = 0; level < 4; ++level)
        dirs << m_inst.path(QStringLiteral("data/%1/log").arg(level));
    QString text;
    for (const QString &path : qAsConst(dirs)) {
        const QDir dir(path);
        // Only files named <executable>_*.log are read, so other daemons' logs in the same folder
        // are left out.
        for (const QString &name : dir.entryList({m_executable + QStringLiteral("_*.log")}, QDir::Files)) {
            QFile f(dir.absoluteFilePath(name));
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
    }
    return text;
}

bool DaemonProcess::waitForLog(const QString &text, int ms) const
{
    return waitFor([&] { return log().contains(text); }, ms);
}

bool DaemonProcess::waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Checks every 20 ms while the event loop runs. The check after the deadline gives the
    // condition a last chance, so even ms = 0 evaluates it once.
    while (timer.elapsed() < ms) {
        if (condition())
            return true;
        QTest::qWait(20);
    }
    return condition();
}

QStringList DaemonProcess::scenarioArgs(const TestInstallation &inst, const QJsonObject &scenario)
{
    QFile f(inst.path(QStringLiteral("scenario.json")));
    // Any failure of open, write or flush yields an empty list. A QFile opened WriteOnly is
    // truncated, so each call replaces the previous scenario.
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(scenario).toJson()) < 0 || !f.flush())
        return {};
    return {QStringLiteral("--scenario"), f.fileName()};
}
