#pragma once

#include "plugins/cchannelsplugin.h"
#include "plugins/pluginexport.h"

#include <QDir>
#include <QFile>
#include <QLibrary>

// A channel settings plug-in library loaded as the program loads it: from a folder of its
// own, since a library finds its installation from where it lies; its object is handed
// back to the library at the end.
class ChannelPluginLibrary
{
public:
    ~ChannelPluginLibrary()
    {
        auto remove = reinterpret_cast<PluginApi::DeleteInstanceFunction>(m_library.resolve("deleteInstance"));
        if (remove && m_plugin)
            remove(m_plugin);
    }

    // Copies the built library into pluginsDir (made when missing) unless it is already
    // there, and loads it. An error text, empty on success.
    QString load(const QString &builtLibrary, const QString &pluginsDir)
    {
        const QString path = QDir(pluginsDir).absoluteFilePath(QFileInfo(builtLibrary).fileName());
        if (!QFileInfo::exists(path) && (!QDir().mkpath(pluginsDir) || !QFile::copy(builtLibrary, path)))
            return QStringLiteral("cannot copy %1 into %2").arg(builtLibrary, pluginsDir);
        m_library.setFileName(path);
        if (!m_library.load())
            return m_library.errorString();
        auto version = reinterpret_cast<PluginApi::ApiVersionFunction>(m_library.resolve("apiVersion"));
        auto instance = reinterpret_cast<PluginApi::InstanceFunction>(m_library.resolve("instance"));
        if (!version || !instance || !m_library.resolve("deleteInstance"))
            return QStringLiteral("%1 does not export the plug-in entry points").arg(path);
        if (version() != PluginApi::channelSettingsPluginVersion)
            return QStringLiteral("%1 has API version %2").arg(path).arg(version());
        m_plugin = static_cast<CChannelsPlugin *>(instance());
        return m_plugin ? QString() : QStringLiteral("%1 gives no object").arg(path);
    }

    CChannelsPlugin *plugin() const { return m_plugin; }

private:
    QLibrary m_library;
    CChannelsPlugin *m_plugin = nullptr;
};
