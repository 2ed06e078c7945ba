#pragma once

// The plain (unmangled) entry points every plug-in library exports.
//   int apiVersion();
//   <Object>* instance();
//   void deleteInstance(<Object>*);   optional
//   void initDebug(CLogSink*);        optional
#define NIRTA_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

struct CLogSink;

namespace PluginApi {
using ApiVersionFunction = int (*)();
using InstanceFunction = void *(*)();
using DeleteInstanceFunction = void (*)(void *);
using InitDebugFunction = void (*)(CLogSink *);

constexpr int notificationPluginVersion = 4;
constexpr int settingsPluginVersion = 3;
constexpr int channelSettingsPluginVersion = 5;
constexpr int windowPluginVersion = 2;
} // namespace PluginApi
