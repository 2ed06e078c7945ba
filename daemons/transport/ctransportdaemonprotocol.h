#pragma once

#include "daemons/common/cdaemonserverhandshake.h"
#include "ipc/transportpackets.h"

#include <QByteArray>
#include <QVariantMap>

// The packets of the transport link's handshake.
struct TransportHandshakePackets
{
    using Version = CPacketTransportVersion;
    using Challenge = CPacketTransportProtectRequest;
    using Response = CPacketTransportProtectResponse;
    using Hello = CPacketTransportHello;
    static constexpr qint32 version = TransportPacket::protocolVersion;
};

// One interface connection of the transport stand-in: after the handshake, the interface's
// requests handed to the daemon and the daemon's reports sent to the interface.
class CTransportDaemonProtocol : public CDaemonServerHandshake<TransportHandshakePackets>
{
    Q_OBJECT

public:
    explicit CTransportDaemonProtocol(QObject *parent = nullptr);

signals:
    // A request of the interface, as {"packet": name, ...fields}; emitted on the worker thread.
    void request(QVariantMap request);
    void handshakeDone();

public slots:
    // A complete frame for the interface; dropped until the handshake is done.
    void sendReport(const QByteArray &frame);
    // The planned-stop notice goes to every connected interface, finished handshake or not.
    void sendStopping();
    void closeConnection();

protected:
    CIpcPacketsFactory *createPacketsFactory() override;
    void helloAccepted(const QString &userName, const QString &workingDir) override;
    void handshakeFinished() override;
    void handleRequest(CIpcPacket *packet) override;
};
