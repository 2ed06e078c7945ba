#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// File operations on descriptors for trees that other users can write to. A path is walked
// from a trusted directory one name at a time and no name below it is ever followed when it
// is a symbolic link, so a directory swapped for a link at any moment makes the operation
// fail instead of acting somewhere else. Everything is done relative to the descriptor of
// the directory that holds the name.
namespace SafeFs {

// A descriptor that closes itself.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd();
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// The names of a relative path; false when it is absolute or one name is empty, "." or "..".
bool splitRelative(const QString &relative, QStringList *names);

// Opens root by its path (links in the root's own path are followed: it is trusted), then
// each name of relative without following links. With create, missing directories are made
// with dirMode and the group of their parent. Errors name displayPath, or the walked path;
// *missing tells that the walk failed because a name does not exist.
QString openDir(const QString &root, const QString &relative, bool create, mode_t dirMode, Fd *dir,
                bool *missing = nullptr);
QString openDirAt(int dirFd, const QStringList &names, bool create, mode_t dirMode, Fd *dir,
                  const QString &displayPath = QString(), bool *missing = nullptr);

enum class Kind { Missing, File, Directory, Link, Other, Error };
Kind kindAt(int dirFd, const QString &name);

// Creates name as a new regular file (never through a link, never an existing file) with
// exactly mode and the group of the directory. The descriptor is open for writing.
QString createFileAt(int dirFd, const QString &name, mode_t mode, Fd *file);
// Opens an existing regular file for reading, never through a link.
QString openFileAt(int dirFd, const QString &name, Fd *file);
// Opens name for reading without following it when it is a link and without waiting on a
// FIFO: as a directory (never path-only) or as anything else; -1 with errno on failure.
int openNoFollowAt(int dirFd, const QByteArray &name, bool directory);
// Makes name as a directory with mode when it is missing and opens it, never through a
// link: a link or anything else in its place is an error; shown names it in the text.
QString makeDirAt(int dirFd, const QString &name, mode_t mode, Fd *dir, const QString &shown);
// Creates name as a new regular file with mode, or opens the regular file already there;
// never through a link. The descriptor is open for reading only.
QString createOrOpenFileAt(int dirFd, const QString &name, mode_t mode, Fd *file);
// The names in a directory, "." and ".." left out.
QString namesAt(int dirFd, const QString &shown, QList<QByteArray> *names);
QString readFileAt(int dirFd, const QString &name, QByteArray *content, qint64 maxSize);

// Removes a file or a link itself; a directory is refused. A missing name is success.
QString removeFileAt(int dirFd, const QString &name);
// Removes a directory and everything below it without following any link inside (links
// are removed themselves). A missing name is success; a link or a file is refused.
QString removeTreeAt(int dirFd, const QString &name);

// Gives a file or directory just created the group of the directory holding it and
// exactly mode (the process's umask does not count), without write for the group when the
// directory is setgid and its group may not write it.
void adopt(int fd, int parentFd, mode_t mode);

// Makes a descriptor opened with O_NONBLOCK (so that the open of a planted FIFO could not
// wait) blocking again, for the reads and writes of the regular file it turned out to be.
void setBlocking(int fd);

// Why name in dirFd could not be opened as a directory (error: its errno), looked at once
// more without following it; shown names it in the text.
QString openDirError(int dirFd, const QString &name, const QString &shown, int error);

// A system error as "%1 (%2)": the system's message and the error number.
QString errorText(int error);

// Qt's permission flags (0x4000 owner read ... 0x0001 other execute) as a mode, without
// any bits for other users.
mode_t modeFromPermissions(int qtPermissions);

} // namespace SafeFs
