// The AMQP channel's plug-in: the editor of an abonent's station id on the brokers, the
// station's page of brokers and login, and the comparison of two abonents' settings. It has
// no ping of its own: the transport polls the stations through the brokers itself.
#include "formats/amqpchannelsettings.h"
#include "plugins/amqpchannel/amqpabonenteditor.h"
#include "plugins/amqpchannel/amqpsettingspage.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/pluginexport.h"

#include <QLabel>

namespace {

class AmqpChannelPlugin : public CChannelsPlugin
{
public:
    int channelType() const override { return AmqpAbonentSettings::channelType; }
    QString displayName() const override { return QStringLiteral("AMQP"); }
    QWidget *settingsWidget() override { return new QLabel(QStringLiteral("Канал AMQP")); }
    CPluginSettingsPage *settingsPage(QWidget *parent) override { return new AmqpSettingsPage(parent); }
    CChannelAbonentSettingsWidget *abonentSettingsWidget(QWidget *parent) override { return new AmqpAbonentEditor(parent); }

    bool sameSettings(const QByteArray &first, const QByteArray &second) const override
    {
        AmqpAbonentSettings a;
        AmqpAbonentSettings b;
        return AmqpAbonentSettings::fromBlob(first, &a).isEmpty() && AmqpAbonentSettings::fromBlob(second, &b).isEmpty()
            && a.sameStation(b);
    }
};

} // namespace

NIRTA_PLUGIN_EXPORT int apiVersion()
{
    return PluginApi::channelSettingsPluginVersion;
}

NIRTA_PLUGIN_EXPORT CChannelsPlugin *instance()
{
    return new AmqpChannelPlugin;
}

NIRTA_PLUGIN_EXPORT void deleteInstance(CChannelsPlugin *object)
{
    delete object;
}
