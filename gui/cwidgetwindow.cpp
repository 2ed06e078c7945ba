#include "gui/cwidgetwindow.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingsfile.h"
#include "plugins/cwindowplugin.h"

#include <QSettings>
#include <QVBoxLayout>

CWidgetWindow::CWidgetWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

CWidgetWindow::~CWidgetWindow()
{
    if (!m_widget)
        return;
    // The window keeps its own QSettings: it may outlive the moment the shared one is flushed.
    QSettings ui(Global::uiSettingsFile(), QSettings::IniFormat);
    ui.setValue(key("/maximized"), isMaximized());
    if (!isMaximized()) {
        ui.setValue(key("/pos"), pos());
        ui.setValue(key("/size"), size());
    }
    ui.sync();
}

QString CWidgetWindow::key(const char *suffix) const
{
    return m_widget->objectName() + QLatin1String(suffix);
}

void CWidgetWindow::setWidget(CWindowPluginWidget *widget, const QPoint &point)
{
    NIRTA_TRACE;
    m_widget = widget;
    layout()->addWidget(widget);
    setWindowIcon(widget->windowIcon());
    QSettings ui(Global::uiSettingsFile(), QSettings::IniFormat);
    const QVariant size = ui.value(key("/size"));
    if (size.type() == QVariant::Size && size.toSize().isValid())
        resize(size.toSize());
    const bool savePositions =
        Global::generalSettings().boolValue(QStringLiteral("saveChildWindowsPositions"), false);
    const QVariant pos = ui.value(key("/pos"));
    if (savePositions && pos.type() == QVariant::Point)
        move(pos.toPoint());
    else
        move(point);
    if (ui.value(key("/maximized")).toBool())
        showMaximized();
    else
        show();
}
