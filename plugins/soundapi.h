#pragma once

// The entry points of the sound library (<bin>/nirtasound.so), which plays the notification
// sounds through the media back end. The program loads it with the first sound: the media
// libraries and everything they pull in are then no part of its start.

#include <QString>

class QObject;

namespace SoundApi {

constexpr int version = 1;

// Told when the sound has come to its end (or was stopped) and when playing failed.
using StoppedCallback = void (*)(void *context);
using ErrorCallback = void (*)(void *context, int code, const QString &text);

using VersionFunction = int (*)();
// A player owned by parent; the callbacks are called on parent's thread with context.
using CreateFunction = QObject *(*)(QObject *parent, StoppedCallback stopped, ErrorCallback error, void *context);
using PlayFunction = void (*)(QObject *player, const QString &file, int volume);
using StopFunction = void (*)(QObject *player);
using IsPlayingFunction = bool (*)(const QObject *player);

inline const char *libraryName() { return "nirtasound"; }

} // namespace SoundApi
