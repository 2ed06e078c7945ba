#pragma once

#include <QString>

class QWidget;

// The settings page of one channel type, supplied by a library. The order of the virtual
// operations is part of the plug-in interface: new ones go after the existing ones.
class CChannelsPlugin
{
public:
    virtual ~CChannelsPlugin() = default;
    virtual int channelType() const = 0;
    virtual QString displayName() const = 0;
    // A new settings widget, owned by the caller.
    virtual QWidget *settingsWidget() = 0;
};
