#include "platform/servicecontrol.h"

#include "core/global.h"
#include "core/log.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

QString processExecutable(qint64 pid)
{
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char buffer[PATH_MAX + 1];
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
    if (pid <= 0 || pid > INT_MAX)
        return false;
    const QString running = processExecutable(pid);
    if (running.isEmpty())
        return false;
    const QFileInfo info(executable);
    return running == info.absoluteFilePath() || running == info.canonicalFilePath();
}

qint64 readPid(const QString &pidFile)
{
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = f.read(64).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

// Resolves the service name and checks that its executable is there; error text otherwise.
QString locate(const QString &name, QString *executable)
{
    *executable = serviceExecutable(name);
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

bool serviceRunning(const QString &name)
{
    const QString executable = serviceExecutable(name);
    if (executable.isEmpty())
        return false;
    return isServiceProcess(readPid(servicePidFile(name)), executable);
}

QString startService(const QString &name)
{
    NIRTA_TRACE;
    QString executable;
    const QString error = locate(name, &executable);
    if (!error.isEmpty())
        return error;
    const QString pidFile = servicePidFile(name);
    const qint64 recorded = readPid(pidFile);
    if (isServiceProcess(recorded, executable))
        return QString();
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
    const QString pidFile = servicePidFile(name);
    const qint64 pid = readPid(pidFile);
    if (!isServiceProcess(pid, executable)) {
        // Never signal a process that is not our daemon: the pid may have been reused.
        QFile::remove(pidFile);
        return stopFailed(systemErrorText(ESRCH));
    }
    if (::kill(pid_t(pid), SIGTERM) != 0) {
        const int code = errno;
        if (code == ESRCH)
            QFile::remove(pidFile);
        return stopFailed(systemErrorText(code));
    }
    QElapsedTimer timer;
    timer.start();
    while (isServiceProcess(pid, executable) && timer.elapsed() < stopWaitMs)
        QThread::msleep(10);
    QFile::remove(pidFile);
    Global::log(category, QStringLiteral("Службе %1 (pid %2) отправлен сигнал остановки").arg(name).arg(pid));
    return QString();
}

} // namespace Platform
