/*
 * Hosts one plug-in widget in a top-level window that deletes itself on close and remembers its
 * geometry under the widget's object name. setWidget restores the size, position and maximized
 * state from settings and shows the window; the destructor writes them back. closeEvent lets the
 * widget refuse to close except during application shutdown. Escape closes the window only when
 * Global::escapeClosesWindow allows it.
 */
#include "gui/cwidgetwindow.h"

#include "gui/messagebox.h"

#include "core/applicationclosing.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "plugins/cwindowplugin.h"

#include <QKeyEvent>
#include <QShowEvent>
#include <QCloseEvent>
#include <QVBoxLayout>

CWidgetWindow::CWidgetWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    // Closing destroys the window, and the destructor is where its geometry is saved.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    // Zero margins let the hosted widget fill the window.
    layout->setContentsMargins(0, 0, 0, 0);
}

CWidgetWindow::~CWidgetWindow()
{
    if (!m_widget)
        return;
    const QString name = m_widget->objectName();
    Keys::pluginWindowMaximized(name).set(isMaximized());
    // Position and size are saved only when the window is not maximized, so the normal geometry is
    // not overwritten by the maximized one.
    if (!isMaximized()) {
        Keys::pluginWindowPos(name).set(pos());
        Keys::pluginWindowSize(name).set(size());
    }
    // Flushes the settings file holding the size key to disk at once.
    Keys::pluginWindowSize(name).file().sync();
}

void CWidgetWindow::setWidget(CWindowPluginWidget *widget, const QPoint &point)
{
    NIRTA_TRACE;
    m_widget = widget;
    layout()->addWidget(widget);
    setWindowIcon(widget->windowIcon());
    const QString name = widget->objectName();
    const QVariant size = Keys::pluginWindowSize(name).value();
    // A stored value that is not a valid size leaves the default size.
    if (size.type() == QVariant::Size && size.toSize().isValid())
        resize(size.toSize());
    const QVariant pos = Keys::pluginWindowPos(name).value();
    // The saved position applies only when saveChildWindowsPositions is on; otherwise the caller's
    // point is used.
    if (Keys::saveChildWindowsPositions.value() && pos.type() == QVariant::Point)
        move(pos.toPoint());
    else
        move(point);
    // Pulls the window onto a screen before it is shown, in case the point lies beyond the screens
    // now present.
    Global::keepOnScreen(this);
    if (Keys::pluginWindowMaximized(name).value())
        showMaximized();
    else
        show();
}

void CWidgetWindow::closeEvent(QCloseEvent *event)
{
    // At the end of the run nothing may hold the window open.
    if (m_widget && !Global::applicationClosing() && !m_widget->canClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void CWidgetWindow::keyPressEvent(QKeyEvent *event)
{
    if (!Global::isPlainEscape(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (Global::escapeClosesWindow(event))
        close();
}

void CWidgetWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Now the window has its frame, which may push it over the edge it was kept from.
    if (!event->spontaneous() && !isMaximized() && !isFullScreen())
        Global::keepOnScreen(this);
}
