#pragma once

#include <QString>

// Where message directories may be, and their removal: nothing outside the message trees of
// this installation is ever removed, and never through a link.
namespace MessageDirectories {

// The secrecy level of a directory of our installation: the digit after its data/ directory;
// -1 for a path outside it.
int dataLevelOf(const QString &path);
// Whether path names a directory entry directly inside one of the message trees.
bool isTreeEntry(const QString &path);
// Removes a message directory of the given level: directly where this user may, otherwise
// through the security daemon. An empty string when it is gone.
QString removeMessageDir(const QString &path, int level);

} // namespace MessageDirectories
