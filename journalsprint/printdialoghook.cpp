/*
 * Printer choice goes through a process-wide hook when one is set, and through the platform print
 * dialog otherwise.
 */
#include "journalsprint/printdialoghook.h"

#include <QPrintDialog>
#include <QPrinter>

namespace Global {

namespace {
PrintDialogHook &hook()
{
    // Built on first use; an empty function means no hook is set.
    static PrintDialogHook instance;
    return instance;
}
} // namespace

void setPrintDialogHook(PrintDialogHook h) { hook() = std::move(h); }

bool choosePrinter(QWidget *parent, QPrinter *printer)
{
    if (hook())
        return hook()(printer);
    QPrintDialog dialog(printer, parent);
    dialog.setWindowTitle(QStringLiteral("Выбор принтера"));
    return dialog.exec() == QDialog::Accepted;
}

} // namespace Global
