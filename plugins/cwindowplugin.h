#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class CGod;

// A widget shown in its own top-level window (journals, settings, window plug-ins).
class CWindowPluginWidget : public QWidget
{
public:
    explicit CWindowPluginWidget(QWidget *parent = nullptr) : QWidget(parent) {}
    // Asked before the window holding the widget closes; false keeps it open (unsaved edits
    // the operator chose to go back to).
    virtual bool canClose() { return true; }
};

// A tool bar window supplied by a library. The order of the virtual operations is part of
// the plug-in interface: new ones go after the existing ones.
class CWindowPlugin
{
public:
    virtual ~CWindowPlugin() = default;
    virtual QString name() const = 0;
    virtual QIcon icon() const = 0;
    // A new widget for the given controller, owned by the caller.
    virtual CWindowPluginWidget *createWidget(bool fullAccess, CGod *god) = 0;
};
