#pragma once

#include <QString>

// Where a plug-in library finds its installation. A library takes nothing of the program,
// not even its path functions, so it goes from where it was loaded itself:
// <base>/bin/channelSettingsPlugins (or another plug-in folder of bin/). Compiled into each
// library that needs it, and hidden there, so that it names that library's own file.
namespace PluginLocation {

// <base>/settings/<fileName>, empty when the library cannot tell where it was loaded from.
QString settingsFile(const QString &fileName);

} // namespace PluginLocation
