#pragma once

#include "ipc/cipcprotocol.h"

#include <QByteArray>
#include <memory>

class CSecurityOperations;

// One interface connection of the security daemon: the version check, the challenge, the
// hello (whose user must be the one owning the connection) and then one result per request.
class CSecurityDaemonServerProtocol : public CIpcProtocol
{
    Q_OBJECT

public:
    static constexpr qint32 protocolVersion = 7;

    explicit CSecurityDaemonServerProtocol(QObject *parent = nullptr);
    ~CSecurityDaemonServerProtocol() override;

    bool hasHandshake() const override { return true; }

protected:
    void processPacket(CIpcPacket *packet) override;
    CIpcPacketsFactory *createPacketsFactory() override;
    void reset() override;

private:
    enum State { AwaitingVersion, AwaitingResponse, AwaitingHello, Working };

    void refuse(const QString &why);
    void handleRequest(CIpcPacket *packet);
    void reply(const QString &result);

    State m_state = AwaitingVersion;
    QByteArray m_challenge;
    QString m_user;
    std::unique_ptr<CSecurityOperations> m_operations;
};
