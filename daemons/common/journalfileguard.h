#pragma once

#include <QString>
#include <functional>

class QSqlDatabase;

// SQLite opens the files of a database (the database, its journal) by name. The journals the
// daemons write lie in directories that other users write to, so every file SQLite opens in
// this process is opened without following a last-component link and without blocking, and
// only a regular file (or the directory a database lies in) is kept open: a FIFO or a device
// planted beside a journal is refused instead of holding the thread. While a thread holds a
// Pin, only names directly inside the pinned directory can be opened, relative to the
// directory's descriptor: a directory swapped for a link meanwhile leads nowhere else.
namespace JournalFileGuard {

// Installs the guard into SQLite's default file system layer; idempotent. False when SQLite
// offers no way to do it (the daemon then refuses journal writes).
bool install();

class Pin
{
public:
    // dirPath: the directory's path without links, as SQLite will see it.
    Pin(int dirFd, const QString &dirPath);
    ~Pin();
    Pin(const Pin &) = delete;
    Pin &operator=(const Pin &) = delete;
};

// Opens the journal database `name` of a level in the directory already walked to (dirFd),
// creating it when missing, with the journal's schema; runs work on it and closes it, all
// under a Pin. connection names the Qt connection, unique per thread. The error texts name
// shownPath.
QString run(int dirFd, const QString &name, int level, const QString &connection, const QString &shownPath,
            const std::function<QString(QSqlDatabase &)> &work);

} // namespace JournalFileGuard
