#include "daemons/security/csecuritydaemonserverprotocol.h"

#include "core/global.h"
#include "core/log.h"
#include "daemons/security/csecurityoperations.h"
#include "ipc/securitypackets.h"
#include "daemons/common/daemonhandshake.h"

#include <QTcpSocket>

namespace {

const QString category = QStringLiteral("CSecurityDaemonServerProtocol");


} // namespace

CSecurityDaemonServerProtocol::CSecurityDaemonServerProtocol(QObject *parent) : CIpcProtocol(parent) {}

CSecurityDaemonServerProtocol::~CSecurityDaemonServerProtocol() = default;

CIpcPacketsFactory *CSecurityDaemonServerProtocol::createPacketsFactory()
{
    return new CSecurityDaemonPacketsFactory;
}

void CSecurityDaemonServerProtocol::reset()
{
    m_state = AwaitingVersion;
    m_challenge.fill('\0');
    m_challenge.clear();
    m_user.clear();
    m_operations.reset();
}

void CSecurityDaemonServerProtocol::refuse(const QString &why)
{
    Global::log(category, QStringLiteral("Клиент отклонен: %1. Разъединение.").arg(why));
    stop();
    if (socket())
        disconnectFromHost();
}

void CSecurityDaemonServerProtocol::reply(const QString &result)
{
    CPacketResult packet;
    packet.result = result;
    sendPacket(packet);
}

void CSecurityDaemonServerProtocol::processPacket(CIpcPacket *packet)
{
    if (!packet)
        return;
    switch (m_state) {
    case AwaitingVersion: {
        auto *version = dynamic_cast<CPacketIpcSecurityVersion *>(packet);
        if (!version) {
            refuse(QStringLiteral("пакет %1 до проверки версии").arg(packet->type));
            return;
        }
        CPacketIpcSecurityVersion own;
        own.version = protocolVersion;
        sendPacket(own);
        if (version->version != protocolVersion) {
            Global::log(category, QStringLiteral("Версия протокола клиента %1 не совпадает с ожидаемой %2")
                                      .arg(version->version)
                                      .arg(protocolVersion));
            return; // the client closes the connection itself
        }
        m_challenge = DaemonHandshake::newChallenge();
        CPacketSecurityProtectRequest request;
        request.data = m_challenge;
        sendPacket(request);
        m_state = AwaitingResponse;
        return;
    }
    case AwaitingResponse: {
        auto *response = dynamic_cast<CPacketSecurityProtectResponse *>(packet);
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
        auto *hello = dynamic_cast<CPacketIpcSecurityHello *>(packet);
        if (!hello) {
            refuse(QStringLiteral("пакет %1 вместо hello").arg(packet->type));
            return;
        }
        // The hello names a user; the kernel tells who really owns the connection.
        const QString notOwner = DaemonHandshake::helloUserError(socket(), hello->userName);
        if (!notOwner.isEmpty()) {
            refuse(notOwner);
            return;
        }
        m_user = hello->userName;
        Global::log(category, QStringLiteral("Подключился клиент: пользователь %1, рабочий каталог %2")
                                  .arg(m_user, hello->workingDir));
        m_operations = std::make_unique<CSecurityOperations>(Global::baseDir(), m_user);
        m_state = Working;
        declareHandshakeDone();
        return;
    }
    case Working:
        handleRequest(packet);
        return;
    }
}

void CSecurityDaemonServerProtocol::handleRequest(CIpcPacket *packet)
{
    CSecurityOperations &ops = *m_operations;
    if (auto *p = dynamic_cast<CPacketSetSetting *>(packet)) {
        // No answer is expected for a settings value; a refusal is only logged.
        const QString error = ops.setSetting(p->uiFile, p->key, p->value);
        if (!error.isEmpty())
            Global::log(category, error);
    } else if (auto *p = dynamic_cast<CPacketSync *>(packet)) {
        reply(ops.sync(p->uiFile));
    } else if (auto *p = dynamic_cast<CPacketFile *>(packet)) {
        reply(ops.writeFile(p->path, p->data));
    } else if (auto *p = dynamic_cast<CPacketRemoveFile *>(packet)) {
        reply(ops.removeFile(p->path));
    } else if (auto *p = dynamic_cast<CPacketRemoveDir *>(packet)) {
        reply(ops.removeDir(p->path));
    } else if (auto *p = dynamic_cast<CPacketDaemonControl *>(packet)) {
        reply(ops.daemonControl(p->name, p->start));
    } else if (auto *p = dynamic_cast<CPacketJournalMessageStatus *>(packet)) {
        reply(ops.journalMessageStatus(p->table, p->secrecy, p->messageId, p->status, p->details));
    } else if (auto *p = dynamic_cast<CPacketJournalOutputMessageStatus *>(packet)) {
        reply(ops.journalOutputMessageStatus(p->secrecy, p->messageId, p->receiver, p->status, p->details));
    } else if (auto *p = dynamic_cast<CPacketExportLogs *>(packet)) {
        reply(ops.exportLogs(p->path));
    } else {
        Global::log(category, QStringLiteral("Получен неожиданный пакет %1").arg(packet->type));
    }
}
