/*
 * Finds the secrecy level whose directory directly contains a path, by comparing the cleaned
 * parent path with each level's cleaned directory in turn.
 */
#include "daemons/transport/transportpaths.h"

#include "core/global.h"

#include <QFileInfo>

namespace TransportPaths {

int levelHolding(const QString &path, QDir (*dirOf)(int))
{
    const QFileInfo info(QDir::cleanPath(path));
    if (info.fileName().isEmpty())
        return -1;
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (info.absolutePath() == QDir::cleanPath(dirOf(level).absolutePath()))
            return level;
    }
    return -1;
}

} // namespace TransportPaths
