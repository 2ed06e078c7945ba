/*
 * Defines how each packet of the security daemon link is put on and taken off a QDataStream. Every
 * constructor hands its own packetType to CIpcPacket. writeBody streams the fields in a fixed
 * order and readBody reads them back in that same order, so the two must always change together.
 * The factory turns a type number read from the wire into a new packet of the matching class, or
 * null when the number is unknown.
 */
#include "ipc/securitypackets.h"

#include "formats/ipcstream.h"

// --- Version, hello and result ------------------------------------------------------------

CPacketIpcSecurityVersion::CPacketIpcSecurityVersion() : CIpcPacket(packetType)
{
}

// Defaulted out of line, like every destructor here.
CPacketIpcSecurityVersion::~CPacketIpcSecurityVersion() = default;

void CPacketIpcSecurityVersion::writeBody(QDataStream &stream) const
{
    // The body is the version number alone.
    stream << version;
}

void CPacketIpcSecurityVersion::readBody(QDataStream &stream)
{
    stream >> version;
}

CPacketIpcSecurityHello::CPacketIpcSecurityHello() : CIpcPacket(packetType)
{
}

CPacketIpcSecurityHello::~CPacketIpcSecurityHello() = default;

void CPacketIpcSecurityHello::writeBody(QDataStream &stream) const
{
    // User name first, then working directory; readBody must keep this order.
    stream << userName << workingDir;
}

void CPacketIpcSecurityHello::readBody(QDataStream &stream)
{
    stream >> userName >> workingDir;
}

CPacketResult::CPacketResult() : CIpcPacket(packetType)
{
}

CPacketResult::~CPacketResult() = default;

void CPacketResult::writeBody(QDataStream &stream) const
{
    // The body is the result field alone.
    stream << result;
}

void CPacketResult::readBody(QDataStream &stream)
{
    stream >> result;
}

// --- Settings -----------------------------------------------------------------------------

CPacketSetSetting::CPacketSetSetting() : CIpcPacket(packetType)
{
}

CPacketSetSetting::~CPacketSetSetting() = default;

void CPacketSetSetting::writeBody(QDataStream &stream) const
{
    // Three fields in order: ui file, key, value.
    stream << uiFile << key << value;
}

void CPacketSetSetting::readBody(QDataStream &stream)
{
    stream >> uiFile >> key;
    // The value is written with QDataStream's operator<< but read through Ipc::readVariant, so
    // that helper has to accept exactly what operator<< writes.
    Ipc::readVariant(stream, &value);
}

CPacketSync::CPacketSync() : CIpcPacket(packetType)
{
}

CPacketSync::~CPacketSync() = default;

void CPacketSync::writeBody(QDataStream &stream) const
{
    // Only the ui file travels.
    stream << uiFile;
}

void CPacketSync::readBody(QDataStream &stream)
{
    stream >> uiFile;
}

// --- Files --------------------------------------------------------------------------------

CPacketFile::CPacketFile() : CIpcPacket(packetType)
{
}

CPacketFile::~CPacketFile() = default;

void CPacketFile::writeBody(QDataStream &stream) const
{
    // Path, then its data, read back in the same order.
    stream << path << data;
}

void CPacketFile::readBody(QDataStream &stream)
{
    stream >> path >> data;
}

CPacketRemoveFile::CPacketRemoveFile() : CIpcPacket(packetType)
{
}

CPacketRemoveFile::~CPacketRemoveFile() = default;

void CPacketRemoveFile::writeBody(QDataStream &stream) const
{
    stream << path;
}

void CPacketRemoveFile::readBody(QDataStream &stream)
{
    stream >> path;
}

CPacketRemoveDir::CPacketRemoveDir() : CIpcPacket(packetType)
{
}

CPacketRemoveDir::~CPacketRemoveDir() = default;

void CPacketRemoveDir::writeBody(QDataStream &stream) const
{
    // Same single-path body as CPacketRemoveFile; only the packet type tells the two apart.
    stream << path;
}

void CPacketRemoveDir::readBody(QDataStream &stream)
{
    stream >> path;
}

// --- Daemon control, journals, logs -------------------------------------------------------

CPacketDaemonControl::CPacketDaemonControl() : CIpcPacket(packetType)
{
}

CPacketDaemonControl::~CPacketDaemonControl() = default;

void CPacketDaemonControl::writeBody(QDataStream &stream) const
{
    // Daemon name, then the start field.
    stream << name << start;
}

void CPacketDaemonControl::readBody(QDataStream &stream)
{
    stream >> name >> start;
}

CPacketJournalMessageStatus::CPacketJournalMessageStatus() : CIpcPacket(packetType)
{
}

CPacketJournalMessageStatus::~CPacketJournalMessageStatus() = default;

void CPacketJournalMessageStatus::writeBody(QDataStream &stream) const
{
    // Five fields; the output-message status below carries a receiver where this one has a table,
    // and puts secrecy first.
    stream << table << secrecy << messageId << status << details;
}

void CPacketJournalMessageStatus::readBody(QDataStream &stream)
{
    stream >> table >> secrecy >> messageId >> status >> details;
}

CPacketJournalOutputMessageStatus::CPacketJournalOutputMessageStatus() : CIpcPacket(packetType)
{
}

CPacketJournalOutputMessageStatus::~CPacketJournalOutputMessageStatus() = default;

void CPacketJournalOutputMessageStatus::writeBody(QDataStream &stream) const
{
    stream << secrecy << messageId << receiver << status << details;
}

void CPacketJournalOutputMessageStatus::readBody(QDataStream &stream)
{
    stream >> secrecy >> messageId >> receiver >> status >> details;
}

CPacketExportLogs::CPacketExportLogs() : CIpcPacket(packetType)
{
}

CPacketExportLogs::~CPacketExportLogs() = default;

void CPacketExportLogs::writeBody(QDataStream &stream) const
{
    stream << path;
}

void CPacketExportLogs::readBody(QDataStream &stream)
{
    stream >> path;
}

// --- Handshake ----------------------------------------------------------------------------

CPacketSecurityProtectRequest::CPacketSecurityProtectRequest() : CIpcPacket(packetType)
{
}

CPacketSecurityProtectRequest::~CPacketSecurityProtectRequest() = default;

void CPacketSecurityProtectRequest::writeBody(QDataStream &stream) const
{
    // Request and response each carry a single data field and are told apart only by their type.
    stream << data;
}

void CPacketSecurityProtectRequest::readBody(QDataStream &stream)
{
    stream >> data;
}

CPacketSecurityProtectResponse::CPacketSecurityProtectResponse() : CIpcPacket(packetType)
{
}

CPacketSecurityProtectResponse::~CPacketSecurityProtectResponse() = default;

void CPacketSecurityProtectResponse::writeBody(QDataStream &stream) const
{
    stream << data;
}

void CPacketSecurityProtectResponse::readBody(QDataStream &stream)
{
    stream >> data;
}

// --- Factory ------------------------------------------------------------------------------

CIpcPacket *CSecurityDaemonPacketsFactory::createPacket(int type) const
{
    // One case for each known SecurityPacket type, each building its own class.
    switch (type) {
    case SecurityPacket::Version:
        return new CPacketIpcSecurityVersion;
    case SecurityPacket::Hello:
        return new CPacketIpcSecurityHello;
    case SecurityPacket::Result:
        return new CPacketResult;
    case SecurityPacket::SetSetting:
        return new CPacketSetSetting;
    case SecurityPacket::Sync:
        return new CPacketSync;
    case SecurityPacket::File:
        return new CPacketFile;
    case SecurityPacket::RemoveFile:
        return new CPacketRemoveFile;
    case SecurityPacket::RemoveDir:
        return new CPacketRemoveDir;
    case SecurityPacket::DaemonControl:
        return new CPacketDaemonControl;
    case SecurityPacket::JournalMessageStatus:
        return new CPacketJournalMessageStatus;
    case SecurityPacket::JournalOutputMessageStatus:
        return new CPacketJournalOutputMessageStatus;
    case SecurityPacket::ExportLogs:
        return new CPacketExportLogs;
    case SecurityPacket::ProtectRequest:
        return new CPacketSecurityProtectRequest;
    case SecurityPacket::ProtectResponse:
        return new CPacketSecurityProtectResponse;
    default:
        // Unknown types give null, so the caller has to handle a packet the factory could not
        // build.
        return nullptr;
    }
}
