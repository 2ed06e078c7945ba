#pragma once

#include <QDir>
#include <QString>

namespace TransportPaths {

// The level whose directory (of dirOf) holds path itself, not deeper; -1 for none.
int levelHolding(const QString &path, QDir (*dirOf)(int));

} // namespace TransportPaths
