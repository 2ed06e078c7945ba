#pragma once

// Set on every shutdown path; dialogs and workers skip their confirmations while it is set.
namespace Global {
bool applicationClosing();
void setApplicationClosing(bool closing);
} // namespace Global
