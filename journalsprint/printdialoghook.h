#pragma once

#include <functional>

class QPrinter;
class QWidget;

namespace Global {

// The system's printer dialog goes through here so that a test can answer it: the hook
// sets up the printer as the operator would and says whether printing goes ahead.
using PrintDialogHook = std::function<bool(QPrinter *printer)>;
void setPrintDialogHook(PrintDialogHook hook);
bool choosePrinter(QWidget *parent, QPrinter *printer);

} // namespace Global
