#pragma once

#include "app/pluginloader.h"

// The four kinds of plug-ins the program loads, each from its own directory.
enum class PluginType { Notification, Settings, ChannelSettings, Window };

// The kind's directory, API version, identity and failure texts, from one table. The caller
// adds what only it knows: who hears of a library that does not load, and any check of
// the object beyond its identity.
PluginKind pluginKind(PluginType type, const QString &category);
