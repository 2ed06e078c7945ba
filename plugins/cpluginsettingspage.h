#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// A settings page made by a plug-in library, as the settings window sees it. A plain
// interface rather than a widget class, so that a library needs nothing of the program's
// own code: the window hosts the page's widget and calls these operations. The order of
// the virtual operations is part of the plug-in interface: new ones go after the existing ones.
class CPluginSettingsPage
{
public:
    virtual ~CPluginSettingsPage() = default;
    // The page's widget; it belongs to the page object and goes with it.
    virtual QWidget *widget() = 0;
    // Reads the page's settings files into the widget; an error text, empty on success.
    virtual QString loadData() = 0;
    // Writes the edits; an error text, empty on success. Each change is described by a line
    // ending in a line feed, appended to the description.
    virtual QString saveData(QString *changeDescription) = 0;
    // The page's settings files, relative to the settings directory.
    virtual QStringList settingsFiles() const = 0;
    // What the program must do once the page is saved: the change-kind bits of the settings
    // window other than the unsaved-changes bit (0x004 has the transport re-read its settings).
    virtual int changeKind() const = 0;
    virtual QString helpAddress() const = 0;
    // The settings window's "extended" check box.
    virtual void setExtended(bool extended) = 0;
    // Called on every edit the operator makes.
    virtual void setEditedCallback(std::function<void()> edited) = 0;
};
