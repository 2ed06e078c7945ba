#include "daemons/transport/ctransportdaemonprotocol.h"

#include "core/log.h"
#include "ipc/transportpackets.h"
#include "daemons/common/daemonhandshake.h"

#include <QTcpSocket>

namespace {

const QString category = QStringLiteral("CTransportDaemonProtocol");


} // namespace

CTransportDaemonProtocol::CTransportDaemonProtocol(QObject *parent) : CIpcProtocol(parent) {}

CIpcPacketsFactory *CTransportDaemonProtocol::createPacketsFactory()
{
    return new CTransportIpcPacketsFactory;
}

void CTransportDaemonProtocol::reset()
{
    m_state = AwaitingVersion;
    m_challenge.fill('\0');
    m_challenge.clear();
}

void CTransportDaemonProtocol::refuse(const QString &why)
{
    Global::log(category, QStringLiteral("Клиент отклонен: %1. Разъединение.").arg(why));
    closeConnection();
}

void CTransportDaemonProtocol::closeConnection()
{
    stop();
    if (socket())
        disconnectFromHost();
}

void CTransportDaemonProtocol::sendReport(const QByteArray &frame)
{
    if (m_state == Working && socket() && socket()->state() == QAbstractSocket::ConnectedState)
        sendFrame(frame);
}

void CTransportDaemonProtocol::sendStopping()
{
    if (socket() && socket()->state() == QAbstractSocket::ConnectedState)
        sendPacket(CPacketStopping());
}

void CTransportDaemonProtocol::processPacket(CIpcPacket *packet)
{
    if (!packet)
        return;
    switch (m_state) {
    case AwaitingVersion: {
        auto *version = dynamic_cast<CPacketTransportVersion *>(packet);
        if (!version) {
            refuse(QStringLiteral("пакет %1 до проверки версии").arg(packet->type));
            return;
        }
        CPacketTransportVersion own;
        own.version = protocolVersion;
        sendPacket(own);
        if (version->version != protocolVersion) {
            Global::log(category, QStringLiteral("Версия протокола клиента %1 не совпадает с ожидаемой %2")
                                      .arg(version->version)
                                      .arg(protocolVersion));
            return;
        }
        m_challenge = DaemonHandshake::newChallenge();
        CPacketTransportProtectRequest request;
        request.data = m_challenge;
        sendPacket(request);
        m_state = AwaitingResponse;
        return;
    }
    case AwaitingResponse: {
        auto *response = dynamic_cast<CPacketTransportProtectResponse *>(packet);
        if (!response) {
            refuse(QStringLiteral("пакет %1 вместо ответа на ключ").arg(packet->type));
            return;
        }
        if (!DaemonHandshake::responseMatches(m_challenge, response->data)) {
            refuse(QStringLiteral("неверный вторичный ключ"));
            return;
        }
        m_state = AwaitingHello;
        return;
    }
    case AwaitingHello: {
        auto *hello = dynamic_cast<CPacketTransportHello *>(packet);
        if (!hello) {
            refuse(QStringLiteral("пакет %1 вместо hello").arg(packet->type));
            return;
        }
        const QString notOwner = DaemonHandshake::helloUserError(socket(), hello->userName);
        if (!notOwner.isEmpty()) {
            refuse(notOwner);
            return;
        }
        Global::log(category, QStringLiteral("Подключился интерфейс: пользователь %1, рабочий каталог %2")
                                  .arg(hello->userName, hello->workingDir));
        m_state = Working;
        declareHandshakeDone();
        emit handshakeDone();
        return;
    }
    case Working:
        handleRequest(packet);
        return;
    }
}

void CTransportDaemonProtocol::handleRequest(CIpcPacket *packet)
{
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
        Global::log(category, QStringLiteral("Получен неожиданный пакет %1").arg(packet->type));
        return;
    }
    emit request(r);
}
