/*
 * Turns the requests of one interface connection into plain maps for the daemon and sends the
 * daemon's frames back to the interface. After the handshake base accepts the interface,
 * helloAccepted logs who connected and handshakeFinished emits handshakeDone. Each later request
 * packet passes through handleRequest and leaves as the request signal. Reports go out only on a
 * working, connected socket, while the stopping notice needs only the connection.
 */
#include "daemons/transport/ctransportdaemonprotocol.h"

#include "core/log.h"

#include <QTcpSocket>

CTransportDaemonProtocol::CTransportDaemonProtocol(QObject *parent)
    : CDaemonServerHandshake(QStringLiteral("CTransportDaemonProtocol"), parent)
{
}

CIpcPacketsFactory *CTransportDaemonProtocol::createPacketsFactory()
{
    // Gives the handshake base the transport packet types, so that the packets handleRequest
    // receives can be told apart by dynamic_cast.
    return new CTransportIpcPacketsFactory;
}

void CTransportDaemonProtocol::closeConnection()
{
    stop();
    // Without an attached socket there is nothing to disconnect, so only the protocol is stopped.
    if (socket())
        disconnectFromHost();
}

void CTransportDaemonProtocol::sendReport(const QByteArray &frame)
{
    // A frame that arrives before the handshake is done or after the socket is gone is dropped,
    // not queued, so it is never delivered later.
    if (isWorking() && socket() && socket()->state() == QAbstractSocket::ConnectedState)
        sendFrame(frame);
}

void CTransportDaemonProtocol::sendStopping()
{
    // Unlike sendReport this does not check isWorking, so an interface still in its handshake also
    // learns of the planned stop.
    if (socket() && socket()->state() == QAbstractSocket::ConnectedState)
        sendPacket(CPacketStopping());
}

void CTransportDaemonProtocol::helloAccepted(const QString &userName, const QString &workingDir)
{
    Global::log(category(), QStringLiteral("Подключился интерфейс: пользователь %1, рабочий каталог %2").arg(userName, workingDir));
}

void CTransportDaemonProtocol::handshakeFinished()
{
    emit handshakeDone();
}

void CTransportDaemonProtocol::handleRequest(CIpcPacket *packet)
{
    // Each known packet becomes a map keyed by "packet" plus its own fields; for example,
    // CPacketNewTask with path "a/b" gives {"packet": "newTask", "path": "a/b"}.
    QVariantMap r;
    if (auto *p = dynamic_cast<CPacketNewMessage *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("newMessage")}, {QStringLiteral("dirType"), p->dirType},
             {QStringLiteral("path"), p->path}};
    } else if (auto *p = dynamic_cast<CPacketNewTask *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("newTask")}, {QStringLiteral("path"), p->path}};
    } else if (auto *p = dynamic_cast<CPacketTransmitInfoChanged *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("transmitInfoChanged")}, {QStringLiteral("messageId"), p->messageId}};
    } else if (auto *p = dynamic_cast<CPacketMessageDeleted *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("messageDeleted")}, {QStringLiteral("dirType"), p->dirType},
             {QStringLiteral("messageId"), p->messageId}};
    } else if (auto *p = dynamic_cast<CPacketAutoDeletionResponse *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("autoDeletionResponse")}, {QStringLiteral("messageId"), p->messageId},
             {QStringLiteral("canDelete"), p->canDelete}};
    } else if (dynamic_cast<CPacketChannelsStateRequest *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("channelsStateRequest")}};
    } else if (dynamic_cast<CPacketStopTransport *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("stopTransport")}};
    } else if (dynamic_cast<CPacketAbonentsFileChanged *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("abonentsFileChanged")}};
    } else if (dynamic_cast<CPacketSecrecyFileChanged *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("secrecyFileChanged")}};
    } else if (dynamic_cast<CPacketGeneralSettingsChanged *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("generalSettingsChanged")}};
    } else if (dynamic_cast<CPacketChannelSettingsChanged *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("channelSettingsChanged")}};
    } else if (dynamic_cast<CPacketChannelEnableSettingsChanged *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("channelEnableSettingsChanged")}};
    } else if (dynamic_cast<CPacketAutoDeletionSettingsChanged *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("autoDeletionSettingsChanged")}};
    } else if (dynamic_cast<CPacketNotification *>(packet)) {
        r = {{QStringLiteral("packet"), QStringLiteral("notification")}};
    } else {
        // An unknown packet is logged with its type, emits nothing and leaves the connection open.
        Global::log(category(), QStringLiteral("Получен неожиданный пакет %1").arg(packet->type));
        return;
    }
    emit request(r);
}
