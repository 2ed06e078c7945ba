#pragma once

#include <QByteArray>
#include <QString>

class CPluginSettingsPage;
class QWidget;

// How one abonent is reached over a channel type: the editor of the settings blob that the
// address book keeps for each abonent's channel, opaque to the program.
class CChannelAbonentSettingsWidget
{
public:
    virtual ~CChannelAbonentSettingsWidget() = default;
    // The editor's widget; it belongs to this object and goes with it.
    virtual QWidget *widget() = 0;
    // Shows stored settings; an error text when the blob cannot be read (the editor then shows
    // its defaults). An empty blob is a new channel.
    virtual QString setSettings(const QByteArray &settings) = 0;
    // The settings as edited, and an error text for the operator when they are not complete.
    virtual QByteArray settings() const = 0;
    virtual QString validate() const = 0;
    // A short description of the settings for the abonent's summary ("10.0.0.2:18020").
    virtual QString shortDescription() const = 0;
    // The abonent dialog's "Расширенные настройки" check box.
    virtual void setExtended(bool extended) = 0;
};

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
    // The channel type's page of the settings window, owned by the caller; none when the
    // type has no settings of its own.
    virtual CPluginSettingsPage *settingsPage(QWidget *parent) = 0;
    // A new editor of one abonent's settings for this channel type, owned by the caller.
    virtual CChannelAbonentSettingsWidget *abonentSettingsWidget(QWidget *parent) = 0;
    // Whether two abonents' settings blobs reach the same station.
    virtual bool sameSettings(const QByteArray &first, const QByteArray &second) const = 0;
    // Pings the station one abonent's settings blob reaches, showing the result itself; an
    // error text when the ping cannot be started. A channel type that cannot ping keeps this
    // default, which does nothing.
    virtual QString ping(const QByteArray &settings)
    {
        Q_UNUSED(settings);
        return QString();
    }
};
