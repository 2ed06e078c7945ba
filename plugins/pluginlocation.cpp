/*
 * Finds the settings directory from the library's own file. dladdr on one of its functions names
 * that file, and settings lies two folders above it.
 */
#include "plugins/pluginlocation.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

QString PluginLocation::settingsFile(const QString &fileName)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&PluginLocation::settingsFile), &info) == 0 || !info.dli_fname)
        return QString();
    const QDir plugins = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir();
    return QDir::cleanPath(plugins.absoluteFilePath(QStringLiteral("../../settings/") + fileName));
}
