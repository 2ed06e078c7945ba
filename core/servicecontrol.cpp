/*
 * Starts, stops and checks the transport daemon, choosing between two routes on each call.
 * systemdUnit decides: when systemd runs and the first unit file of the daemon's name starts this
 * very executable, the request goes to systemctl and its exit status is turned into operator text.
 * Otherwise the daemon is spawned detached, its pid saved in the pid file, and later stopped with
 * SIGTERM. The pid file is trusted only after /proc shows that the pid still runs the daemon's
 * executable. Every failure comes back as operator text, and an empty string means success.
 */
#include "core/servicecontrol.h"

#include "core/global.h"
#include "core/log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace Platform {

namespace {

const QString category = QStringLiteral("ServiceControl");
// How long a stop waits for the daemon to go, so that an immediate start does not find
// the old copy still holding its port.
constexpr int stopWaitMs = 2000;
// systemctl only queues the job: beyond this it hangs on the bus, and the security daemon's
// client gives up on its answer after 5 s.
constexpr int managerWaitMs = 4000;
// systemctl's exit statuses for "not allowed" and "no such unit".
constexpr int managerDenied = 4;
constexpr int managerNoUnit = 5;

QString notFound(const QString &name, int error)
{
    return QStringLiteral("Не удалось найти службу '%1'. %2.").arg(name, systemErrorText(error));
}

QString startFailed(const QString &error)
{
    return QStringLiteral("Не удалось запустить службу. %1.").arg(error);
}

QString stopFailed(const QString &error)
{
    return QStringLiteral("Не удалось остановить службу. %1.").arg(error);
}

// Covers both an unreachable manager and one that refused the request, in the wording for start or
// stop.
QString noManager(bool start, const QString &error)
{
    return QStringLiteral("Не удалось %1 службу. Не удалось получить описатель менеджера служб. %2.")
        .arg(start ? QStringLiteral("запустить") : QStringLiteral("остановить"), error);
}

// The program of the first ExecStart= of a unit file, without its prefixes and arguments.
QString unitProgram(const QString &unitFile)
{
    QFile f(unitFile);
    // A missing or unreadable unit file gives an empty program, so systemdUnit moves on to the
    // next directory.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&f);
    const QString key = QStringLiteral("ExecStart=");
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.startsWith(key))
            continue;
        QString command = line.mid(key.size()).trimmed();
        // ExecStart= may begin with the prefixes -, @, :, + and !; e.g.
        // "ExecStart=-/opt/n/nirta-transportd --foreground" yields "/opt/n/nirta-transportd".
        while (!command.isEmpty() && QStringLiteral("-@:+!").contains(command.at(0)))
            command.remove(0, 1);
        return command.section(QLatin1Char(' '), 0, 0);
    }
    return QString();
}

QString processExecutable(qint64 pid)
{
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char buffer[PATH_MAX + 1];
    // readlink writes no terminating zero, so the returned length bounds the copy; -1 (no such
    // process or no permission) and 0 give an empty result.
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return QString();
    QString target = QFile::decodeName(QByteArray(buffer, int(n)));
    // A daemon whose file was replaced after its start still is that daemon.
    const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

// Whether pid is a live copy of the executable. Zombies and processes of other users
// have no readable exe link and count as gone: neither can be ours to stop.
bool isServiceProcess(qint64 pid, const QString &executable)
{
    // Larger values cannot be a pid_t, and 0 or less would make the later kill address a process
    // group rather than one process.
    if (pid <= 0 || pid > INT_MAX)
        return false;
    const QString running = processExecutable(pid);
    if (running.isEmpty())
        return false;
    const QFileInfo info(executable);
    // The link holds the resolved path, so both the absolute and the canonical form of the
    // configured executable are accepted, e.g. when the application directory is reached through a
    // symbolic link.
    return running == info.absoluteFilePath() || running == info.canonicalFilePath();
}

qint64 readPid(const QString &pidFile)
{
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    // At most 64 bytes are read; a missing, empty or non-numeric file gives 0, which
    // isServiceProcess rejects.
    const qint64 pid = f.read(64).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

// Resolves the service name and checks that its executable is there; error text otherwise.
QString locate(const QString &name, QString *executable)
{
    *executable = serviceExecutable(name);
    // An unknown name has no executable and reports ENOENT; an executable that is not there
    // reports access's errno.
    if (executable->isEmpty())
        return notFound(name, ENOENT);
    if (::access(QFile::encodeName(*executable).constData(), F_OK) != 0)
        return notFound(name, errno);
    return QString();
}

} // namespace

QString systemErrorText(int error)
{
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
}

QString serviceExecutable(const QString &name)
{
    // Only nirtaTransport is known; every other name yields empty paths, which start and stop
    // report as not found.
    if (name != QLatin1String("nirtaTransport"))
        return QString();
    return Global::appDir().absoluteFilePath(QStringLiteral("nirta-transportd"));
}

QString servicePidFile(const QString &name)
{
    if (name != QLatin1String("nirtaTransport"))
        return QString();
    return Global::dataDir().absoluteFilePath(name + QStringLiteral(".pid"));
}

QString systemdUnit(const QString &executable, const SystemdPaths &paths)
{
    // Without the runtime directory systemd is not the running init, so unit files on disk are
    // ignored and the detached route is taken.
    if (!QFileInfo(paths.runtimeDir).isDir())
        return QString();
    const QString unit = QFileInfo(executable).fileName() + QStringLiteral(".service");
    // Directories are searched in order and the first one with a usable ExecStart= decides: if its
    // program is not this executable, no unit is used even when a later directory has a matching
    // one.
    for (const QString &dir : paths.unitDirs) {
        const QString program = unitProgram(QDir(dir).filePath(unit));
        if (program.isEmpty())
            continue;
        const QFileInfo ours(executable);
        // Matched by absolute path, or by canonical path when this executable exists, so a unit
        // naming it through a link still counts.
        const bool same = program == ours.absoluteFilePath()
            || (!ours.canonicalFilePath().isEmpty() && QFileInfo(program).canonicalFilePath() == ours.canonicalFilePath());
        return same ? unit : QString();
    }
    return QString();
}

QString serviceUnit(const QString &name)
{
    const QString executable = serviceExecutable(name);
    return executable.isEmpty() ? QString() : systemdUnit(executable);
}

bool serviceRestartedByManager(const QString &name)
{
    return !serviceUnit(name).isEmpty();
}

QStringList systemctlArguments(const QString &unit, bool start)
{
    // e.g. unit nirta-transportd.service with start gives: systemctl --no-block --no-ask-password
    // start nirta-transportd.service.
    return {QStringLiteral("--no-block"), QStringLiteral("--no-ask-password"),
            start ? QStringLiteral("start") : QStringLiteral("stop"), unit};
}

QString serviceManagerError(const QString &name, bool start, int exitCode, const QString &message)
{
    if (exitCode == 0)
        return QString();
    // A negative code means the program never ran; message is then already the full reason.
    if (exitCode < 0)
        return noManager(start, message);
    QString said = message.simplified();
    // Trailing dots are dropped because each wording adds its own; e.g. exit 5 with "Unit
    // x.service not found.\n" gives "Unit x.service not found (5)" inside the not-found text.
    while (said.endsWith(QLatin1Char('.')))
        said.chop(1);
    if (said.isEmpty())
        said = QStringLiteral("Ошибка диспетчера служб");
    const QString error = QStringLiteral("%1 (%2)").arg(said).arg(exitCode);
    if (exitCode == managerDenied)
        return noManager(start, error);
    if (exitCode == managerNoUnit)
        return QStringLiteral("Не удалось найти службу '%1'. %2.").arg(name, error);
    return start ? startFailed(error) : stopFailed(error);
}

QString runServiceManager(const QString &name, bool start, const QString &program, const QStringList &arguments)
{
    NIRTA_TRACE;
    // A bare name is looked up in PATH; a program that is not found or not executable returns
    // before any process is made, with ENOENT or access's errno.
    const QString found = QFileInfo(program).isAbsolute() ? program : QStandardPaths::findExecutable(program);
    if (found.isEmpty() || ::access(QFile::encodeName(found).constData(), X_OK) != 0)
        return serviceManagerError(name, start, -1, systemErrorText(found.isEmpty() ? ENOENT : errno));
    QProcess process;
    process.setProgram(found);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // Output and errors are merged so that systemctl's message reaches the error text whichever
    // stream it used.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(managerWaitMs))
        return serviceManagerError(name, start, -1, QStringLiteral("%1 (%2)").arg(process.errorString()).arg(int(process.error())));
    // A hung systemctl is killed and reported as a timeout; the wait after kill reaps it before
    // the QProcess is destroyed.
    if (!process.waitForFinished(managerWaitMs)) {
        process.kill();
        process.waitForFinished();
        return start ? startFailed(systemErrorText(ETIMEDOUT)) : stopFailed(systemErrorText(ETIMEDOUT));
    }
    const QString said = QString::fromLocal8Bit(process.readAll());
    // A crash has no meaningful exit code, so it is treated as the generic failure 1, which falls
    // to startFailed or stopFailed.
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
    Global::log(category, QStringLiteral("%1 %2: код %3 %4").arg(found, arguments.join(QLatin1Char(' '))).arg(code).arg(said.simplified()));
    return serviceManagerError(name, start, code, said);
}

bool serviceRunning(const QString &name)
{
    const QString executable = serviceExecutable(name);
    if (executable.isEmpty())
        return false;
    // The pid file must name a live process running this executable; a stale or reused pid reads
    // as not running.
    return isServiceProcess(readPid(servicePidFile(name)), executable);
}

QString startService(const QString &name)
{
    NIRTA_TRACE;
    QString executable;
    const QString error = locate(name, &executable);
    if (!error.isEmpty())
        return error;
    // Under systemd the result is systemctl's queuing outcome, not whether the daemon actually
    // came up.
    const QString unit = systemdUnit(executable);
    if (!unit.isEmpty())
        return runServiceManager(name, true, QStringLiteral("systemctl"), systemctlArguments(unit, true));
    const QString pidFile = servicePidFile(name);
    const qint64 recorded = readPid(pidFile);
    // A recorded pid still running the daemon makes start a success without a second copy.
    if (isServiceProcess(recorded, executable))
        return QString();
    // QFileInfo::exists follows links and is false for a dangling one, hence the extra isSymLink
    // test.
    if (QFileInfo::exists(pidFile) || QFileInfo(pidFile).isSymLink()) {
        Global::log(category, QStringLiteral("Удаление устаревшего файла %1 (pid %2)").arg(pidFile).arg(recorded));
        QFile::remove(pidFile);
    }
    if (::access(QFile::encodeName(executable).constData(), X_OK) != 0)
        return startFailed(systemErrorText(errno));

    QProcess process;
    process.setProgram(executable);
    process.setWorkingDirectory(Global::appDir().absolutePath());
    // A daemon must not hold the terminal or the pipes of whoever asked for it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    // errno is cleared so that a failure which sets none falls back to QProcess's own error text.
    errno = 0;
    if (!process.startDetached(&pid) || pid <= 0) {
        const int code = errno;
        return startFailed(code != 0 ? systemErrorText(code) : process.errorString());
    }
    // The data directory may be writable by users: links planted at the names safe saving
    // writes through would make this privileged write land elsewhere.
    for (const QString &name : {pidFile, pidFile + QStringLiteral(".new"), pidFile + QStringLiteral(".old")}) {
        if (QFileInfo(name).isSymLink())
            QFile::remove(name);
    }
    const QString saveError = Global::safeSaving(pidFile, QByteArray::number(pid) + '\n');
    if (!saveError.isEmpty()) {
        // Without its pid file the daemon could never be stopped: do not leave it behind.
        ::kill(pid_t(pid), SIGTERM);
        return startFailed(saveError);
    }
    Global::log(category, QStringLiteral("Служба %1 запущена, pid %2").arg(name).arg(pid));
    return QString();
}

QString stopService(const QString &name)
{
    NIRTA_TRACE;
    QString executable;
    const QString error = locate(name, &executable);
    if (!error.isEmpty())
        return error;
    const QString unit = systemdUnit(executable);
    if (!unit.isEmpty())
        return runServiceManager(name, false, QStringLiteral("systemctl"), systemctlArguments(unit, false));
    const QString pidFile = servicePidFile(name);
    const qint64 pid = readPid(pidFile);
    if (!isServiceProcess(pid, executable)) {
        // Never signal a process that is not our daemon: the pid may have been reused.
        QFile::remove(pidFile);
        return stopFailed(systemErrorText(ESRCH));
    }
    // ESRCH here means the process went away after the check, so its pid file is removed too;
    // other errors, such as EPERM, leave the file for a later try.
    if (::kill(pid_t(pid), SIGTERM) != 0) {
        const int code = errno;
        if (code == ESRCH)
            QFile::remove(pidFile);
        return stopFailed(systemErrorText(code));
    }
    QElapsedTimer timer;
    timer.start();
    // Polls every 10 ms for up to stopWaitMs; afterwards the pid file is removed and success
    // returned whether or not the process has finished, since the signal was delivered.
    while (isServiceProcess(pid, executable) && timer.elapsed() < stopWaitMs)
        QThread::msleep(10);
    QFile::remove(pidFile);
    Global::log(category, QStringLiteral("Службе %1 (pid %2) отправлен сигнал остановки").arg(name).arg(pid));
    return QString();
}

} // namespace Platform
