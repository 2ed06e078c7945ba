/*
 * Holds one process-wide closing flag in an atomic, so any thread may read or set it.
 */
#include "core/applicationclosing.h"

#include <atomic>

namespace {
std::atomic<bool> g_closing{false};
}

namespace Global {

bool applicationClosing()
{
    return g_closing.load();
}

void setApplicationClosing(bool closing)
{
    g_closing.store(closing);
}

} // namespace Global
