#pragma once

#include <QByteArray>
#include <QString>

class CProtectedWrites;

// What the current user may write, as the controller settled it at start, and the two
// ways of writing that follow from it.
namespace Access {

// The user's secrecy level and whether every level's data directory is writable. The
// controller sets them; until then they are computed from the file system.
int currentSecrecyLevel();
bool directWrite();
void set(int currentSecrecyLevel, bool directWrite);
// Whether this user writes the files and the journal of that level itself; otherwise the
// security daemon does.
bool writesLevel(int secrecyLevel);

// Where the writes go that this user may not make itself (the security daemon's link). The
// controller sets it; without it those writes fail with an error text.
void setProtectedWrites(CProtectedWrites *writes);
CProtectedWrites *protectedWrites();
// A write or a removal handed to that route: empty once handed (a failure there is the
// route's to report), an error text when there is none.
QString writeThroughRoute(const QString &path, const QByteArray &data);
QString removeDirThroughRoute(const QString &path);

// A settings store's file (address book, secrecy levels, titles, ...): written directly
// when the user works at level 0 and can write the settings directory, else handed to the
// security daemon. Returns the error
// text of a direct write; a failed daemon write ends the run through its fatal path.
QString writeProtectedFile(const QString &path, const QByteArray &data);

// A file of a message of the given level (transmission info, status history): written
// directly at the user's own level or with full access, else by the security daemon.
QString writeMessageFile(int messageSecrecyLevel, const QString &path, const QByteArray &data);

} // namespace Access
