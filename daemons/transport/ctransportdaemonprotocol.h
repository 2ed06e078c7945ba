#pragma once

#include "ipc/cipcprotocol.h"

#include <QByteArray>
#include <QVariantMap>

// One interface connection of the transport stand-in: the handshake, then the interface's
// requests handed to the daemon and the daemon's reports sent to the interface.
class CTransportDaemonProtocol : public CIpcProtocol
{
    Q_OBJECT

public:
    static constexpr qint32 protocolVersion = 18;

    explicit CTransportDaemonProtocol(QObject *parent = nullptr);
    bool isWorking() const { return m_state == Working; }
    bool hasHandshake() const override { return true; }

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
    void processPacket(CIpcPacket *packet) override;
    CIpcPacketsFactory *createPacketsFactory() override;
    void reset() override;

private:
    enum State { AwaitingVersion, AwaitingResponse, AwaitingHello, Working };
    void refuse(const QString &why);
    void handleRequest(CIpcPacket *packet);

    State m_state = AwaitingVersion;
    QByteArray m_challenge;
};
