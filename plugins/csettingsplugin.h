#pragma once

#include <QString>

class CPluginSettingsPage;
class QWidget;

// A page of the settings window supplied by a library. The order of the virtual
// operations is part of the plug-in interface: new ones go after the existing ones.
class CSettingsPlugin
{
public:
    virtual ~CSettingsPlugin() = default;
    virtual QString name() const = 0;
    // A new page, owned by the caller, its widget a child of the given parent; none when the
    // library has no page to offer.
    virtual CPluginSettingsPage *settingsPage(QWidget *parent) = 0;
};
