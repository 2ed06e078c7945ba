#pragma once

#include <functional>

// SIGTERM and SIGINT delivered to the Qt event loop, so that a daemon can say goodbye to
// its clients before it ends.
namespace DaemonSignals {
void onTermination(std::function<void()> handler);
}
