/*
 * Serves one client of the security daemon. The handshake comes from CDaemonServerHandshake;
 * helloAccepted creates the CSecurityOperations for the user the hello named, and handleRequest
 * maps each request packet onto one of its methods, sending the returned text back as a
 * CPacketResult.
 */
#include "daemons/security/csecuritydaemonserverprotocol.h"

#include "core/global.h"
#include "core/log.h"
#include "daemons/security/csecurityoperations.h"

CSecurityDaemonServerProtocol::CSecurityDaemonServerProtocol(QObject *parent)
    : CDaemonServerHandshake(QStringLiteral("CSecurityDaemonServerProtocol"), parent)
{
}

CSecurityDaemonServerProtocol::~CSecurityDaemonServerProtocol() = default;

CIpcPacketsFactory *CSecurityDaemonServerProtocol::createPacketsFactory()
{
    return new CSecurityDaemonPacketsFactory;
}

void CSecurityDaemonServerProtocol::reset()
{
    // Clearing the user and the operations leaves nothing of the previous client until the next
    // hello is accepted.
    CDaemonServerHandshake::reset();
    m_user.clear();
    m_operations.reset();
}

void CSecurityDaemonServerProtocol::reply(const QString &result)
{
    CPacketResult packet;
    packet.result = result;
    sendPacket(packet);
}

void CSecurityDaemonServerProtocol::helloAccepted(const QString &userName, const QString &workingDir)
{
    m_user = userName;
    Global::log(category(), QStringLiteral("Подключился клиент: пользователь %1, рабочий каталог %2").arg(m_user, workingDir));
    // Each request after the handshake acts for this user and the installation's base directory.
    m_operations = std::make_unique<CSecurityOperations>(Global::baseDir(), m_user);
}

void CSecurityDaemonServerProtocol::handleRequest(CIpcPacket *packet)
{
    // Set in helloAccepted, which the base runs before it enters the working state that leads
    // here, so no null check is made.
    CSecurityOperations &ops = *m_operations;
    if (auto *p = dynamic_cast<CPacketSetSetting *>(packet)) {
        // No answer is expected for a settings value; a refusal is only logged.
        const QString error = ops.setSetting(p->uiFile, p->key, p->value);
        if (!error.isEmpty())
            Global::log(category(), error);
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
        // An unknown packet is only logged: no result goes back and the connection stays open.
        Global::log(category(), QStringLiteral("Получен неожиданный пакет %1").arg(packet->type));
    }
}
