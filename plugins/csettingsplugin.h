#pragma once

#include <QString>

// A page of the settings window supplied by a library. The order of the virtual
// operations is part of the plug-in interface: new ones go after the existing ones.
class CSettingsPlugin
{
public:
    virtual ~CSettingsPlugin() = default;
    virtual QString name() const = 0;
};
