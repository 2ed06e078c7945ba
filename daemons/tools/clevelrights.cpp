/*
 * Puts a level directory's layout and rights in order by working only on descriptors. apply opens
 * the level without following its name, fixes the level itself, creates the fixed layout and the
 * journal, and then recurses over everything below. walkInto opens directories and fixFile opens
 * regular files and FIFOs; both end in fixEntry, which moves the former group to the level's
 * group, strips other users' rights and sets setgid on directories. Errors and notes accumulate in
 * m_errors and m_notes, which each apply clears. m_device, taken from the level, keeps the walk on
 * one file system.
 */
#include "daemons/tools/clevelrights.h"

#include "platform/safefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Deeper than any message tree; a deeper one is someone's doing and is not followed down.
constexpr int maxDepth = 64;
// Full rights for the owner and the group, none for others, plus setgid so that new entries
// inherit the directory's group.
constexpr mode_t dirMode = 02770;
// Read and write for the owner and the group only.
constexpr mode_t journalMode = 0660;
const char journalName[] = "journals_2.2.db";

// What the interface and the daemons use inside a level; they make the rest themselves.
const QList<QPair<QString, QStringList>> &layout()
{
    // Only these directories are created; layOutDir makes each one and gives it dirMode.
    static const QList<QPair<QString, QStringList>> dirs = {
        {QStringLiteral("messages"),
         {QStringLiteral("incomplete"), QStringLiteral("input"), QStringLiteral("output"), QStringLiteral("draft"),
          QStringLiteral("transit")}},
        {QStringLiteral("tasks"), {QStringLiteral("toInterface"), QStringLiteral("toTransport")}},
        {QStringLiteral("log"), {}},
    };
    return dirs;
}

// Builds the path used in messages only; nothing is opened through it.
QString below(const QString &shown, const QString &name)
{
    return shown + QLatin1Char('/') + name;
}

} // namespace

CLevelRights::CLevelRights(gid_t group, gid_t formerGroup) : m_group(group), m_formerGroup(formerGroup) {}

QString CLevelRights::apply(const QString &levelPath)
{
    m_errors.clear();
    m_notes.clear();
    // cleanPath removes a trailing slash, so "x/level/" gives the name "level" and not an empty
    // name.
    const QString shown = QDir::cleanPath(levelPath);
    const QFileInfo info(shown);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("Недопустимый путь каталога уровня '%1'").arg(levelPath);
    SafeFs::Fd parent;
    // Only the parent is opened by path, as apply's contract trusts it; every later step is
    // relative to a descriptor.
    const QString error = SafeFs::openDir(info.absolutePath(), QString(), false, 0, &parent);
    if (!error.isEmpty())
        return error;
    // The level is opened without following a link, so a link put in its place is refused.
    SafeFs::Fd level(SafeFs::openNoFollowAt(parent.get(), QFile::encodeName(name), true));
    if (!level.isValid())
        return SafeFs::openDirError(parent.get(), name, shown, errno);
    struct stat st{};
    if (::fstat(level.get(), &st) != 0)
        return QStringLiteral("Не удалось открыть каталог '%1'. %2").arg(shown, SafeFs::errorText(errno));
    // The walk compares every directory's device with this one and leaves out any directory on
    // another device.
    m_device = st.st_dev;
    // The level is fixed before its contents; each step records its errors and the next step still
    // runs.
    setRights(level.get(), shown, dirMode);
    layOut(level.get(), shown);
    journal(level.get(), shown);
    walk(level.get(), shown, 0);
    // Errors come back one per line; an empty result means every step succeeded.
    return m_errors.join(QLatin1Char('\n'));
}

void CLevelRights::layOut(int levelFd, const QString &shown)
{
    for (const auto &[name, children] : layout()) {
        int dirFd = -1;
        // A top directory that could not be made or fixed is skipped together with its children;
        // its error is already recorded.
        if (!layOutDir(levelFd, name, below(shown, name), &dirFd))
            continue;
        const SafeFs::Fd dir(dirFd);
        for (const QString &child : children) {
            int childFd = -1;
            // The child's descriptor is needed only to set its rights, so it is closed at once.
            if (layOutDir(dir.get(), child, below(below(shown, name), child), &childFd))
                ::close(childFd);
        }
    }
}

bool CLevelRights::layOutDir(int parentFd, const QString &name, const QString &shown, int *dirFd)
{
    SafeFs::Fd dir;
    // The directory starts at 0700 and gets dirMode only after its owner and group are set on the
    // same descriptor.
    const QString error = SafeFs::makeDirAt(parentFd, name, 0700, &dir, shown);
    if (!error.isEmpty()) {
        m_errors << error;
        return false;
    }
    if (!setRights(dir.get(), shown, dirMode))
        return false;
    *dirFd = dir.release();
    return true;
}

void CLevelRights::journal(int levelFd, const QString &shown)
{
    const QString path = below(shown, QLatin1String(journalName));
    SafeFs::Fd file;
    // The journal is created or opened relative to the level's descriptor with 0600, and gets
    // journalMode only after the checks below.
    const QString error = SafeFs::createOrOpenFileAt(levelFd, QLatin1String(journalName), 0600, &file);
    if (!error.isEmpty()) {
        m_errors << QStringLiteral("Не удалось открыть журнал '%1'. %2").arg(path, error);
        return;
    }
    struct stat st{};
    if (::fstat(file.get(), &st) != 0) {
        systemError(QStringLiteral("Не удалось открыть журнал '%1'. %2"), path, errno);
        return;
    }
    // Another name of the same file may lie anywhere on this file system.
    if (st.st_nlink > 1) {
        m_errors << QStringLiteral("У журнала '%1' есть другие жёсткие ссылки: его права не изменены").arg(path);
        return;
    }
    setRights(file.get(), path, journalMode);
}

void CLevelRights::walk(int dirFd, const QString &shown, int depth)
{
    // Only the listing is refused: walkInto has already fixed this directory itself, so only its
    // contents are left unchanged.
    if (depth > maxDepth) {
        m_errors << QStringLiteral("Слишком глубокая вложенность каталогов в '%1'").arg(shown);
        return;
    }
    QList<QByteArray> names;
    const QString error = SafeFs::namesAt(dirFd, shown, &names);
    if (!error.isEmpty()) {
        m_errors << error;
        return;
    }
    for (const QByteArray &name : qAsConst(names)) {
        const QString entryShown = below(shown, QFile::decodeName(name));
        struct stat st{};
        // ENOENT means the entry disappeared after the listing, which is expected in a tree in
        // use, so it is not reported.
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                systemError(QStringLiteral("Не удалось прочитать сведения о '%1'. %2"), entryShown, errno);
            continue;
        }
        // A link is left as it is, wherever it leads.
        if (S_ISDIR(st.st_mode))
            walkInto(dirFd, name, entryShown, depth);
        else if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))
            fixFile(dirFd, name, entryShown);
        else if (!S_ISLNK(st.st_mode))
            m_notes << QStringLiteral("'%1' не является ни файлом, ни каталогом: оставлен как есть").arg(entryShown);
    }
}

void CLevelRights::walkInto(int dirFd, const QByteArray &name, const QString &shown, int depth)
{
    const SafeFs::Fd dir(SafeFs::openNoFollowAt(dirFd, name, true));
    if (!dir.isValid()) {
        // Gone, or something else put in its place since: not ours to change.
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
            systemError(QStringLiteral("Не удалось открыть каталог '%1'. %2"), shown, errno);
        return;
    }
    struct stat st{};
    if (::fstat(dir.get(), &st) != 0) {
        systemError(QStringLiteral("Не удалось открыть каталог '%1'. %2"), shown, errno);
        return;
    }
    // The check uses the opened descriptor, so a mount swapped in after the fstatat is still
    // caught.
    if (st.st_dev != m_device) {
        m_notes << QStringLiteral("'%1' на другой файловой системе: оставлен как есть").arg(shown);
        return;
    }
    // fixEntry receives the fstat of the descriptor, not the earlier fstatat, so it judges what
    // was actually opened.
    fixEntry(dir.get(), shown, st, true);
    walk(dir.get(), shown, depth + 1);
}

void CLevelRights::fixFile(int dirFd, const QByteArray &name, const QString &shown)
{
    // The file is opened without following a link and without blocking, so a FIFO cannot hang the
    // walk.
    const SafeFs::Fd file(SafeFs::openNoFollowAt(dirFd, name, false));
    if (!file.isValid()) {
        // Gone, or a link or a socket put in its place since.
        if (errno != ENOENT && errno != ELOOP && errno != ENXIO)
            systemError(QStringLiteral("Не удалось открыть файл '%1'. %2"), shown, errno);
        return;
    }
    struct stat st{};
    if (::fstat(file.get(), &st) != 0) {
        systemError(QStringLiteral("Не удалось открыть файл '%1'. %2"), shown, errno);
        return;
    }
    // Opening a FIFO without blocking is harmless; anything else put in place of the file
    // since is not ours to change.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        return;
    // Its other name may be outside the level: an operator may link any file it can read
    // and write.
    if (st.st_nlink > 1) {
        m_notes << QStringLiteral("У файла '%1' есть другие жёсткие ссылки: оставлен как есть").arg(shown);
        return;
    }
    fixEntry(file.get(), shown, st, false);
}

void CLevelRights::fixEntry(int fd, const QString &shown, struct stat st, bool directory)
{
    // The group changes only when a former group was given and differs from the level's: with
    // former 1001 and group 1002, a file of gid 1001 moves to 1002 and a file of gid 0 keeps its
    // gid.
    if (m_formerGroup != gid_t(-1) && m_formerGroup != m_group && st.st_gid == m_formerGroup) {
        if (::fchown(fd, uid_t(-1), m_group) != 0) {
            systemError(QStringLiteral("Не удалось сменить группу '%1'. %2"), shown, errno);
            return;
        }
        // A new group takes the set-id bits of a file away.
        if (::fstat(fd, &st) != 0) {
            systemError(QStringLiteral("Не удалось прочитать сведения о '%1'. %2"), shown, errno);
            return;
        }
    }
    // The owner, group and special bits are kept and others' rights are dropped: 0775 becomes
    // 0770, and a directory of 0755 becomes 02750.
    mode_t mode = st.st_mode & 07777 & ~mode_t(S_IRWXO);
    if (directory)
        mode |= S_ISGID;
    // fchmod runs only when the mode differs, so an entry that is already right is not touched.
    if (mode != (st.st_mode & 07777) && ::fchmod(fd, mode) != 0)
        systemError(QStringLiteral("Не удалось сменить права доступа '%1'. %2"), shown, errno);
}

bool CLevelRights::setRights(int fd, const QString &shown, mode_t mode)
{
    // Owner and group are set first, then the mode; a failure returns false, so layOutDir hands
    // out no descriptor.
    if (::fchown(fd, 0, m_group) != 0) {
        systemError(QStringLiteral("Не удалось сменить владельца '%1'. %2"), shown, errno);
        return false;
    }
    if (::fchmod(fd, mode) != 0) {
        systemError(QStringLiteral("Не удалось сменить права доступа '%1'. %2"), shown, errno);
        return false;
    }
    return true;
}

// text takes two placeholders: the path, then the system's error text.
void CLevelRights::systemError(const QString &text, const QString &shown, int error)
{
    m_errors << text.arg(shown, SafeFs::errorText(error));
}
