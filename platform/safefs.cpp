/*
 * Opens, creates, reads and removes entries below a directory descriptor one name at a time with
 * the *at calls, never following a symbolic link in those names, so a link placed in a path cannot
 * redirect the operation. Fd owns a descriptor and closes it when reset, reassigned or destroyed.
 * The usual order is openDir or openDirAt to get a directory Fd, then the file calls on its
 * descriptor. Each call returns an operator error text, empty on success.
 */
#include "platform/safefs.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFs {

namespace {

// The named directory is depth 0. An entry nested 65 levels below it stops the removal with an
// error, and what was already removed stays removed.
constexpr int maxTreeDepth = 64;

QByteArray native(const QString &name)
{
    return QFile::encodeName(name);
}

// A directory the user may pass through but not list (search right only) is still opened,
// as a path descriptor: that is all the *at calls below it need.
int openDirectoryAt(int dirFd, const char *name, int extraFlags = O_NOFOLLOW)
{
    int fd;
    do {
        fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EACCES) {
        do {
            fd = ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extraFlags);
        } while (fd < 0 && errno == EINTR);
    }
    return fd;
}

int openDirectoryAt(int dirFd, const QByteArray &name)
{
    return openDirectoryAt(dirFd, name.constData());
}

// Lists all names first, then handles each one. A name gone meanwhile is skipped, and a directory
// is emptied recursively and then removed. Anything else, a link included, is unlinked itself, so
// its target is never touched. The first error ends the walk.
QString emptyDirectory(int dirFd, const QString &shown, int depth)
{
    if (depth > maxTreeDepth)
        return QStringLiteral("Слишком глубокая вложенность каталогов в '%1'").arg(shown);
    QList<QByteArray> names;
    const QString listError = namesAt(dirFd, shown, &names);
    if (!listError.isEmpty())
        return listError;
    for (const QByteArray &name : qAsConst(names)) {
        const QString entryShown = shown + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st{};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return QStringLiteral("Не удалось удалить '%1'. %2").arg(entryShown, errorText(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            Fd sub(openDirectoryAt(dirFd, name));
            if (!sub.isValid())
                return openDirError(dirFd, QFile::decodeName(name), entryShown, errno);
            const QString error = emptyDirectory(sub.get(), entryShown, depth + 1);
            if (!error.isEmpty())
                return error;
            if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                return QStringLiteral("Не удалось удалить каталог '%1'. %2").arg(entryShown, errorText(errno));
        } else if (::unlinkat(dirFd, name.constData(), 0) != 0 && errno != ENOENT) {
            return QStringLiteral("Не удалось удалить файл '%1'. %2").arg(entryShown, errorText(errno));
        }
    }
    return QString();
}

} // namespace

Fd::~Fd()
{
    reset();
}

// Takes the other's descriptor after closing its own; the self check leaves an object assigned to
// itself unchanged.
Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int Fd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

QString openDirError(int dirFd, const QString &name, const QString &shown, int error)
{
    // With O_NOFOLLOW, a link as the last name gives ELOOP and a non-directory gives ENOTDIR, so
    // the entry is examined to tell them apart. If it turned into a directory or vanished
    // meanwhile, the generic text below is used.
    if (error == ELOOP || error == ENOTDIR) {
        const Kind kind = kindAt(dirFd, name);
        if (kind == Kind::Link)
            return QStringLiteral("Путь '%1' проходит через символьную ссылку").arg(shown);
        if (kind != Kind::Directory && kind != Kind::Missing)
            return QStringLiteral("'%1' не является каталогом").arg(shown);
    }
    if (error == ENOENT)
        return QStringLiteral("Каталог '%1' не существует").arg(shown);
    return QStringLiteral("Не удалось открыть каталог '%1'. %2").arg(shown, errorText(error));
}

QString errorText(int error)
{
    // Example: errno 13 in an English locale gives "Permission denied (13)".
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
}

mode_t modeFromPermissions(int q)
{
    // Reads the owner's three bits from bits 12 to 14 and the group's from bits 4 to 6, and others
    // get nothing. Example: 0x6060 gives owner 6 and group 6, which is mode 0660.
    const mode_t owner = mode_t((q >> 12) & 7);
    const mode_t group = mode_t((q >> 4) & 7);
    return (owner << 6) | (group << 3);
}

bool splitRelative(const QString &relative, QStringList *names)
{
    names->clear();
    if (relative.isEmpty())
        return true;
    if (relative.startsWith(QLatin1Char('/')) || relative.contains(QChar(0)))
        return false;
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // Rejects empty components and dot names: "a/b" gives two names, while "a//b", "a/" and
        // "a/../b" are refused.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    *names = parts;
    return true;
}

void setBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

void adopt(int fd, int parentFd, mode_t mode)
{
    struct stat parent{};
    struct stat own{};
    // The group change is tried only when the group differs, and its result is ignored, so on
    // failure the file keeps its own group but still gets the mode. Example: mode 0660 under a
    // setgid directory with mode 2750 becomes 0640.
    if (::fstat(parentFd, &parent) == 0 && ::fstat(fd, &own) == 0 && own.st_gid != parent.st_gid) {
        // Only possible for the owner when it belongs to that group, or for root; the mode
        // below is safe either way.
        [[maybe_unused]] const int r = ::fchown(fd, uid_t(-1), parent.st_gid);
    }
    // A directory laid out for a group (setgid) that the group may only read holds nothing
    // the group may change: the settings that root alone writes stay so when a root daemon
    // writes one of them.
    if (::fstat(parentFd, &parent) == 0 && (parent.st_mode & S_ISGID) && !(parent.st_mode & S_IWGRP))
        mode &= ~mode_t(S_IWGRP);
    ::fchmod(fd, mode);
}

QString openDir(const QString &root, const QString &relative, bool create, mode_t dirMode, Fd *dir, bool *missing)
{
    if (missing)
        *missing = false;
    QStringList names;
    // The joined path appears only in messages. The root is opened following links, and only the
    // relative names go through openDirAt without following them.
    const QString shown = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    if (!splitRelative(relative, &names))
        return QStringLiteral("Недопустимый путь '%1'").arg(shown);
    Fd rootFd(openDirectoryAt(AT_FDCWD, native(root).constData(), 0));
    if (!rootFd.isValid()) {
        const int error = errno;
        if (missing)
            *missing = error == ENOENT;
        if (error == ENOENT)
            return QStringLiteral("Каталог '%1' не существует").arg(root);
        return QStringLiteral("Не удалось открыть каталог '%1'. %2").arg(root, errorText(error));
    }
    if (names.isEmpty()) {
        *dir = std::move(rootFd);
        return QString();
    }
    return openDirAt(rootFd.get(), names, create, dirMode, dir, root, missing);
}

QString openDirAt(int dirFd, const QStringList &names, bool create, mode_t dirMode, Fd *dir,
                  const QString &displayPath, bool *missing)
{
    if (missing)
        *missing = false;
    // Works on a duplicate, so the caller's descriptor stays open and owned by the caller.
    Fd current(::dup(dirFd));
    if (!current.isValid())
        return QStringLiteral("Не удалось открыть каталог '%1'. %2").arg(displayPath, errorText(errno));
    QString shown = displayPath;
    for (const QString &name : names) {
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
            return QStringLiteral("Недопустимое имя '%1' в пути '%2'").arg(name, shown);
        shown = shown.isEmpty() ? name : shown + QLatin1Char('/') + name;
        const QByteArray n = native(name);
        Fd next(openDirectoryAt(current.get(), n));
        if (!next.isValid() && errno == ENOENT && create) {
            const bool made = ::mkdirat(current.get(), n.constData(), dirMode) == 0;
            // EEXIST means the directory appeared meanwhile. It is then opened like any other and,
            // since it was not made here, keeps its mode. The fchmod in adopt sets the exact mode
            // whatever the umask.
            if (!made && errno != EEXIST)
                return QStringLiteral("Не удалось создать каталог '%1'. %2").arg(shown, errorText(errno));
            next.reset(openDirectoryAt(current.get(), n));
            // Only what this call has made gets the configured mode; files created inside
            // it later by any program take its group.
            if (next.isValid() && made)
                adopt(next.get(), current.get(), dirMode | S_ISGID);
        }
        if (!next.isValid()) {
            const int error = errno;
            if (missing)
                *missing = error == ENOENT;
            return openDirError(current.get(), name, shown, error);
        }
        current = std::move(next);
    }
    *dir = std::move(current);
    return QString();
}

Kind kindAt(int dirFd, const QString &name)
{
    struct stat st{};
    if (::fstatat(dirFd, native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Kind::Missing : Kind::Error;
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    if (S_ISDIR(st.st_mode))
        return Kind::Directory;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    return Kind::Other;
}

QString createFileAt(int dirFd, const QString &name, mode_t mode, Fd *file)
{
    int fd;
    do {
        // O_EXCL fails with EEXIST on anything already there, a dangling link included, so only a
        // new file is written.
        fd = ::openat(dirFd, native(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errorText(errno);
    file->reset(fd);
    adopt(fd, dirFd, mode);
    return QString();
}

QString openFileAt(int dirFd, const QString &name, Fd *file)
{
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting on a FIFO with no writer. The type check on the
        // opened descriptor then refuses it, and it checks the very file that is open.
        fd = ::openat(dirFd, native(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ELOOP ? QStringLiteral("'%1' является символьной ссылкой").arg(name) : errorText(errno);
    Fd owned(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return errorText(errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("'%1' не является файлом").arg(name);
    *file = std::move(owned);
    return QString();
}

int openNoFollowAt(int dirFd, const QByteArray &name, bool directory)
{
    // Non-directories also get O_NOCTTY, so opening a terminal cannot make it the controlling one.
    // Unlike openDirectoryAt, there is no path-descriptor fallback, so a search-only directory
    // fails with EACCES.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (directory ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY);
    int fd;
    do {
        fd = ::openat(dirFd, name.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Unlike openDirAt, a new directory gets no adopt call, so its mode is the given one minus the
// umask.
QString makeDirAt(int dirFd, const QString &name, mode_t mode, Fd *dir, const QString &shown)
{
    const QByteArray n = native(name);
    Fd opened(openNoFollowAt(dirFd, n, true));
    if (!opened.isValid() && errno == ENOENT) {
        if (::mkdirat(dirFd, n.constData(), mode) != 0 && errno != EEXIST)
            return QStringLiteral("Не удалось создать каталог '%1'. %2").arg(shown, errorText(errno));
        // Whatever stands there now is opened the same way: a link put in place of the
        // directory just made is not followed.
        opened.reset(openNoFollowAt(dirFd, n, true));
    }
    if (!opened.isValid())
        return openDirError(dirFd, name, shown, errno);
    *dir = std::move(opened);
    return QString();
}

QString createOrOpenFileAt(int dirFd, const QString &name, mode_t mode, Fd *file)
{
    int fd;
    do {
        // A new file is opened read-only and left as created, with no adopt call. An existing name
        // goes to openFileAt, which refuses links and non-files.
        fd = ::openat(dirFd, native(name).constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        file->reset(fd);
        return QString();
    }
    if (errno != EEXIST)
        return errorText(errno);
    return openFileAt(dirFd, name, file);
}

QString namesAt(int dirFd, const QString &shown, QList<QByteArray> *names)
{
    names->clear();
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return QStringLiteral("Не удалось прочитать каталог '%1'. %2").arg(shown, errorText(errno));
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        const int error = errno;
        ::close(listFd);
        return QStringLiteral("Не удалось прочитать каталог '%1'. %2").arg(shown, errorText(error));
    }
    // The duplicate shares its position with dirFd, which an earlier listing may have moved.
    ::rewinddir(dir);
    // readdir returns null both at the end and on error, so errno is cleared before each call to
    // tell the two apart.
    errno = 0;
    while (dirent *entry = ::readdir(dir)) {
        // Names come in the directory's own order, unsorted, without . and .. entries. On a read
        // error, the names already read stay in the list.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->append(QByteArray(entry->d_name));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        return QStringLiteral("Не удалось прочитать каталог '%1'. %2").arg(shown, errorText(error));
    return QString();
}

QString readFileAt(int dirFd, const QString &name, QByteArray *content, qint64 maxSize)
{
    content->clear();
    Fd fd;
    QString error = openFileAt(dirFd, name, &fd);
    if (!error.isEmpty())
        return error;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return errorText(errno);
    // The size is checked before reading and again while reading, since the file can grow. With
    // maxSize 1024, a 2000-byte file is refused at once, and one that grows past 1024 during the
    // read is refused then.
    if (st.st_size > maxSize)
        return QStringLiteral("Файл '%1' слишком велик").arg(name);
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errorText(errno);
        if (n == 0)
            break;
        data.append(buffer, int(n));
        if (data.size() > maxSize)
            return QStringLiteral("Файл '%1' слишком велик").arg(name);
    }
    *content = data;
    return QString();
}

QString removeFileAt(int dirFd, const QString &name)
{
    // A missing file counts as removed. A link or other non-directory is unlinked itself, and a
    // failed examination falls through to unlinkat for its own error.
    switch (kindAt(dirFd, name)) {
    case Kind::Missing:
        return QString();
    case Kind::Directory:
        return QStringLiteral("'%1' является каталогом").arg(name);
    default:
        break;
    }
    // Refuses a directory put in its place meanwhile (EISDIR).
    if (::unlinkat(dirFd, native(name).constData(), 0) != 0 && errno != ENOENT) {
        if (errno == EISDIR)
            return QStringLiteral("'%1' является каталогом").arg(name);
        return errorText(errno);
    }
    return QString();
}

QString removeTreeAt(int dirFd, const QString &name)
{
    // Anything but a real directory is refused, a link to one included. Messages use the name
    // relative to dirFd.
    const Kind kind = kindAt(dirFd, name);
    if (kind == Kind::Missing)
        return QString();
    if (kind != Kind::Directory)
        return QStringLiteral("'%1' не является каталогом").arg(name);
    const QByteArray n = native(name);
    Fd sub(openDirectoryAt(dirFd, n));
    if (!sub.isValid())
        return openDirError(dirFd, name, name, errno);
    const QString error = emptyDirectory(sub.get(), name, 0);
    if (!error.isEmpty())
        return error;
    if (::unlinkat(dirFd, n.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return QStringLiteral("Не удалось удалить каталог '%1'. %2").arg(name, errorText(errno));
    return QString();
}

} // namespace SafeFs
