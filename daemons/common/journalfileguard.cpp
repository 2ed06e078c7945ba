#include "daemons/common/journalfileguard.h"

#include "core/global.h"
#include "journals/journalstatements.h"
#include "platform/safefs.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace JournalFileGuard {

namespace {

thread_local int t_dirFd = -1;
thread_local std::string t_dirPath;

using OpenCall = int (*)(const char *, int, int);
using UnlinkCall = int (*)(const char *);

OpenCall g_open = nullptr;
UnlinkCall g_unlink = nullptr;

// The name inside the pinned directory, or nullptr when path names anything else; the
// directory itself is ".".
const char *pinnedName(const char *path)
{
    const size_t n = t_dirPath.size();
    if (std::strncmp(path, t_dirPath.c_str(), n) != 0)
        return nullptr;
    if (path[n] == '\0')
        return ".";
    if (path[n] != '/' || path[n + 1] == '\0' || std::strchr(path + n + 1, '/'))
        return nullptr;
    return path + n + 1;
}

// Opening a FIFO for reading blocks until a writer comes, and for writing until a reader
// does: the open itself never blocks here, and what it opened is kept only when it is a
// regular file or a directory SQLite asked for as such (it opens a database's directory to
// sync it).
int keepRegular(int fd, int flags, bool directoryAllowed)
{
    if (fd < 0)
        return fd;
    struct stat st{};
    const bool ok = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || (directoryAllowed && S_ISDIR(st.st_mode)));
    if (!ok) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    if (!(flags & O_NONBLOCK))
        SafeFs::setBlocking(fd);
    return fd;
}

int guardedOpen(const char *path, int flags, int mode)
{
    const int wanted = flags;
    flags |= O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (t_dirFd < 0)
        return keepRegular(g_open(path, flags, mode), wanted, true);
    const char *name = pinnedName(path);
    if (!name) {
        errno = EACCES;
        return -1;
    }
    return keepRegular(::openat(t_dirFd, name, flags, mode), wanted, std::strcmp(name, ".") == 0);
}

int guardedUnlink(const char *path)
{
    if (t_dirFd < 0)
        return g_unlink(path);
    const char *name = pinnedName(path);
    if (!name || std::strcmp(name, ".") == 0) {
        errno = EACCES;
        return -1;
    }
    return ::unlinkat(t_dirFd, name, 0);
}

} // namespace

bool install()
{
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    if (g_open)
        return true;
    if (sqlite3_initialize() != SQLITE_OK)
        return false;
    sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall)
        return false;
    auto open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
    auto unlink = reinterpret_cast<UnlinkCall>(vfs->xGetSystemCall(vfs, "unlink"));
    if (!open || !unlink)
        return false;
    g_open = open;
    g_unlink = unlink;
    if (vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&guardedOpen)) != SQLITE_OK
        || vfs->xSetSystemCall(vfs, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(&guardedUnlink)) != SQLITE_OK) {
        vfs->xSetSystemCall(vfs, nullptr, nullptr); // back to the built-in calls
        g_open = nullptr;
        g_unlink = nullptr;
        return false;
    }
    return true;
}

Pin::Pin(int dirFd, const QString &dirPath)
{
    t_dirFd = dirFd;
    t_dirPath = QFile::encodeName(dirPath).toStdString();
}

Pin::~Pin()
{
    t_dirFd = -1;
    t_dirPath.clear();
}

QString run(int dirFd, const QString &name, int level, const QString &connection, const QString &shownPath,
            const std::function<QString(QSqlDatabase &)> &work)
{
    if (!install())
        return QStringLiteral("Не удалось защитить файлы журнала от подмены");
    const SafeFs::Kind kind = SafeFs::kindAt(dirFd, name);
    if (kind != SafeFs::Kind::Missing && kind != SafeFs::Kind::File)
        return QStringLiteral("'%1' не является файлом базы данных").arg(shownPath);
    if (kind == SafeFs::Kind::Missing) {
        SafeFs::Fd created;
        const QString createError = SafeFs::createFileAt(dirFd, name, Global::fileMode(), &created);
        if (!createError.isEmpty() && SafeFs::kindAt(dirFd, name) != SafeFs::Kind::File)
            return QStringLiteral("Не удалось создать базу данных журналов '%1'. %2").arg(shownPath, createError);
    }
    // SQLite names the database and its journal by path: the path of the directory without
    // links, and the pin keeps every open inside the directory already walked.
    const QString dirPath = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(dirFd)).symLinkTarget();
    QString error;
    {
        Pin pin(dirFd, dirPath);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(dirPath + QLatin1Char('/') + name);
        if (!db.open()) {
            error = QStringLiteral("Не удалось открыть базу данных журналов уровня %1. %2").arg(level).arg(db.lastError().text());
        } else {
            error = Journals::createJournalSchema(db, level);
            if (error.isEmpty())
                error = work(db);
            db.close();
        }
        db = QSqlDatabase();
    }
    QSqlDatabase::removeDatabase(connection);
    return error;
}

} // namespace JournalFileGuard
