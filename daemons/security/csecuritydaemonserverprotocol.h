#pragma once

#include "daemons/common/cdaemonserverhandshake.h"
#include "ipc/securitypackets.h"

#include <memory>

class CSecurityOperations;

// The packets of the security link's handshake.
struct SecurityHandshakePackets
{
    using Version = CPacketIpcSecurityVersion;
    using Challenge = CPacketSecurityProtectRequest;
    using Response = CPacketSecurityProtectResponse;
    using Hello = CPacketIpcSecurityHello;
    static constexpr qint32 version = SecurityPacket::protocolVersion;
};

// One interface connection of the security daemon: after the handshake, one result per
// request, carried out for the user the hello named.
class CSecurityDaemonServerProtocol : public CDaemonServerHandshake<SecurityHandshakePackets>
{
    Q_OBJECT

public:
    explicit CSecurityDaemonServerProtocol(QObject *parent = nullptr);
    ~CSecurityDaemonServerProtocol() override;

protected:
    CIpcPacketsFactory *createPacketsFactory() override;
    void reset() override;
    void helloAccepted(const QString &userName, const QString &workingDir) override;
    void handleRequest(CIpcPacket *packet) override;

private:
    void reply(const QString &result);

    QString m_user;
    std::unique_ptr<CSecurityOperations> m_operations;
};
