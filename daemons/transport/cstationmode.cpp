/*
 * Adapts the generic transport mode to a station: every call goes on to the one CStationTransport
 * it owns, which is built from the hooks at construction.
 */
#include "daemons/transport/cstationmode.h"

#include "daemons/transport/cstationtransport.h"
#include "core/messagedirtype.h"

CStationMode::CStationMode(const TransportHooks &hooks) : m_station(std::make_unique<CStationTransport>(hooks)) {}

CStationMode::~CStationMode() = default;

void CStationMode::start()
{
    m_station->start();
}

void CStationMode::newOutputMessage(const QString &path)
{
    m_station->newOutputMessage(path);
}

void CStationMode::outputMessageDeleted(const QString &messageId, const QStringList &)
{
    // The receivers list is ignored: the station is given only the message id.
    m_station->outputMessageDeleted(messageId);
}

void CStationMode::statusFromInterface(const CTaskMessageStatus &status)
{
    m_station->statusFromInterface(status);
}

void CStationMode::request(const QString &packet, const QVariantMap &r)
{
    // Requests are dispatched by packet name. A deleted message matters only when its directory
    // type is Output, and unknown packets are ignored.
    if (packet == QLatin1String("transmitInfoChanged"))
        m_station->transmitInfoChanged(r.value(QStringLiteral("messageId")).toString());
    else if (packet == QLatin1String("messageDeleted") && r.value(QStringLiteral("dirType")).toInt() == Output)
        m_station->outputMessageDeleted(r.value(QStringLiteral("messageId")).toString());
    else if (packet == QLatin1String("abonentsFileChanged"))
        m_station->abonentsChanged();
    else if (packet == QLatin1String("channelEnableSettingsChanged"))
        m_station->channelEnableChanged();
    else if (packet == QLatin1String("channelSettingsChanged"))
        m_station->channelSettingsChanged();
}

QByteArray CStationMode::channelsStateData() const
{
    return m_station->channelsStateData();
}
