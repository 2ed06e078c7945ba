#pragma once

#include <QString>

// SQLite opens the files of a database (the database, its journal) by name. The journals the
// daemon writes lie in directories that other users write to, so every file SQLite opens in
// this process is opened without following a last-component link, and while a thread holds
// a Pin, only names directly inside the pinned directory can be opened, relative to the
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

} // namespace JournalFileGuard
