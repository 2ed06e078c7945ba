#include "messages/messagedirectories.h"

#include "core/access.h"
#include "core/global.h"
#include "messages/cmessagedirsmodel.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace MessageDirectories {

// The secrecy level of a directory of our installation: the digit after its data/
// directory; -1 for a path outside it. Only the part below the base directory is looked at,
// so a base directory that itself lies under some "data/1" does not count.
int dataLevelOf(const QString &path)
{
    static const QRegularExpression levelPattern(QStringLiteral("^[\\\\/]data[\\\\/](\\d)"));
    const QString base = Global::baseDir().absolutePath();
    if (!path.startsWith(base))
        return -1;
    const QRegularExpressionMatch match = levelPattern.match(path.mid(base.size()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Whether path names a directory entry directly inside one of the message trees, by its
// text: nothing is removed anywhere else.
bool isTreeEntry(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(path));
    const QString parent = info.absolutePath();
    if (info.fileName().isEmpty() || info.fileName() == QLatin1String(".") || info.fileName() == QLatin1String(".."))
        return false;
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        for (int type = 0; type < messageDirTypesCount; ++type) {
            if (QDir::cleanPath(CMessageDirsModel::dir(MessageDirType(type), level).absolutePath()) == parent)
                return true;
        }
    }
    return false;
}

QString removeMessageDir(const QString &path, int level)
{
    if (!isTreeEntry(path))
        return QStringLiteral("Каталог %1 не находится в дереве сообщений").arg(path);
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("%1 является символьной ссылкой").arg(path);
    if (!info.exists())
        return QString();
    if (Access::writesLevel(level)) {
        // Never through a link, on the way to the directory or inside it.
        if (Global::removeTree(path).isEmpty())
            return QString();
        if (!QFileInfo::exists(path))
            return QString();
    }
    return Access::removeDirThroughRoute(path);
}

} // namespace MessageDirectories
