#pragma once

#include <functional>

namespace Platform {
// SIGTERM, SIGINT and SIGHUP delivered to the Qt event loop once: a daemon says goodbye to
// its clients, and the interface ends a session as a normal close (a logout sends SIGTERM or
// SIGHUP) instead of dying with its crash marker left behind.
void onTermination(std::function<void()> handler);
} // namespace Platform
