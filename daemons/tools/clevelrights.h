#pragma once

#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

// Lays out one secrecy level's data directory and puts its rights back, as root, in a tree
// that the level's operators write to. An operator may put a link, a FIFO or a hard link in
// place of anything below the level at any moment, so nothing is done by path: every
// directory is opened from its parent's descriptor without following a link, every file is
// opened the same way, without blocking, and changed on its descriptor only when it is a
// regular file (or a FIFO) with no other name, and links are never followed nor changed. A
// directory of another file system is not entered.
//
// The level's directory, its message and task trees and its log directory are root's, of
// the level's group, 2770; its journal is root's, of the group, 0660. Below them, what an
// earlier layout left in the former group moves to the level's group, nothing stays open
// to other users and every directory keeps the group of its files (setgid).
class CLevelRights
{
public:
    // formerGroup: the group of an earlier layout, or gid_t(-1) for none.
    CLevelRights(gid_t group, gid_t formerGroup);

    // levelPath: the level's directory. The path up to its parent is trusted (only root
    // writes there); the level's own name is not followed. Returns the errors, one a line;
    // empty when everything has its rights.
    QString apply(const QString &levelPath);
    // What was left as it is on purpose (another file system, a file with other names, a
    // socket), one text each.
    const QStringList &notes() const { return m_notes; }

private:
    void layOut(int levelFd, const QString &shown);
    bool layOutDir(int parentFd, const QString &name, const QString &shown, int *dirFd);
    void journal(int levelFd, const QString &shown);
    void walk(int dirFd, const QString &shown, int depth);
    void walkInto(int dirFd, const QByteArray &name, const QString &shown, int depth);
    void fixFile(int dirFd, const QByteArray &name, const QString &shown);
    // The former group to the level's, no rights for others, setgid on directories.
    void fixEntry(int fd, const QString &shown, struct stat st, bool directory);
    // Exactly owner root, the level's group and mode.
    bool setRights(int fd, const QString &shown, mode_t mode);
    void systemError(const QString &text, const QString &shown, int error);

    gid_t m_group;
    gid_t m_formerGroup;
    dev_t m_device = 0;
    QStringList m_errors;
    QStringList m_notes;
};
