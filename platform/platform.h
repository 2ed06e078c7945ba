#pragma once

#include <QString>
#include <optional>

// The few operating-system queries the rest of the code needs, behind one interface.
namespace Platform {

// Login name of the effective user; empty when it cannot be found.
QString userName();
// Operating system description for the log header.
QString osDescription();
// Whether the process runs with administrator rights; empty when that cannot be told.
std::optional<bool> isElevated();
QString cpuName();
qint64 freeMemory();
qint64 totalMemory();
qint64 uptimeSeconds();
// Files and directories that any part of the process creates (Qt's own saves, SQLite's
// journals included) get no access for other users.
void restrictFileCreationMask();

} // namespace Platform
