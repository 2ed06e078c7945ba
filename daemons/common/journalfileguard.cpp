#include "daemons/security/journalfileguard.h"

#include <QFile>
#include <QMutex>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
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

int guardedOpen(const char *path, int flags, int mode)
{
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (t_dirFd < 0)
        return g_open(path, flags, mode);
    const char *name = pinnedName(path);
    if (!name) {
        errno = EACCES;
        return -1;
    }
    return ::openat(t_dirFd, name, flags, mode);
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

} // namespace JournalFileGuard
