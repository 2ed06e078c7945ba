#pragma once

#include "daemons/transport/ctransportmode.h"
#include "daemons/transport/transporthooks.h"

#include <memory>

class CStationTransport;

// The daemon as a station: what the interface sends is carried to the other stations of
// the address book, and what concerns that link goes to the station.
class CStationMode : public CTransportMode
{
public:
    explicit CStationMode(const TransportHooks &hooks);
    ~CStationMode() override;

    void start();

    void newOutputMessage(const QString &path) override;
    void outputMessageDeleted(const QString &messageId, const QStringList &receivers) override;
    void statusFromInterface(const CTaskMessageStatus &status) override;
    void request(const QString &packet, const QVariantMap &fields) override;
    QByteArray channelsStateData() const override;

private:
    std::unique_ptr<CStationTransport> m_station;
};
