/*
 * Implements the transport-link packets declared in transportpackets.h. Each constructor hands its
 * class's packetType to CIpcPacket. writeBody streams the public fields with QDataStream's
 * operator<<, and readBody reads them back in the same order and with the same types. Two fields,
 * a QDateTime and a QStringList, are read through helpers from formats/ipcstream.h while still
 * being written with operator<<. The factory at the end maps a wire id to a newly allocated, empty
 * packet ready for readBody, which the caller owns afterwards.
 */
#include "ipc/transportpackets.h"

#include "formats/ipcstream.h"

// --- Version and hello --------------------------------------------------------------------

CPacketTransportVersion::CPacketTransportVersion() : CIpcPacket(packetType)
{
}

CPacketTransportVersion::~CPacketTransportVersion() = default;

void CPacketTransportVersion::writeBody(QDataStream &stream) const
{
    // version is a qint32, so this body is exactly four bytes.
    stream << version;
}

void CPacketTransportVersion::readBody(QDataStream &stream)
{
    // Must read the same qint32 type that writeBody wrote; a different integer width would misread
    // the body.
    stream >> version;
}

CPacketTransportHello::CPacketTransportHello() : CIpcPacket(packetType)
{
}

CPacketTransportHello::~CPacketTransportHello() = default;

void CPacketTransportHello::writeBody(QDataStream &stream) const
{
    // Order matters: readBody takes userName first and workingDir second. Swapping the order on
    // either side silently swaps the two strings.
    stream << userName << workingDir;
}

void CPacketTransportHello::readBody(QDataStream &stream)
{
    stream >> userName >> workingDir;
}

// --- Abonent reachability -----------------------------------------------------------------

CPacketAbonentLastQuery::CPacketAbonentLastQuery() : CIpcPacket(packetType)
{
}

CPacketAbonentLastQuery::~CPacketAbonentLastQuery() = default;

void CPacketAbonentLastQuery::writeBody(QDataStream &stream) const
{
    // The date goes out through QDataStream's QDateTime operator. Ipc::readDateTime on the
    // receiving side therefore has to consume exactly the bytes written here.
    stream << filteredName << lastQuery;
}

void CPacketAbonentLastQuery::readBody(QDataStream &stream)
{
    stream >> filteredName;
    // The date is read through the helper rather than operator>>, unlike the string before it.
    Ipc::readDateTime(stream, &lastQuery);
}

CPacketAbonentLastAnswer::CPacketAbonentLastAnswer() : CIpcPacket(packetType)
{
}

CPacketAbonentLastAnswer::~CPacketAbonentLastAnswer() = default;

void CPacketAbonentLastAnswer::writeBody(QDataStream &stream) const
{
    // Same pairing as in CPacketAbonentLastQuery: written with operator<<, read back with
    // Ipc::readDateTime.
    stream << filteredName << lastAnswer;
}

void CPacketAbonentLastAnswer::readBody(QDataStream &stream)
{
    stream >> filteredName;
    Ipc::readDateTime(stream, &lastAnswer);
}

// --- Messages -----------------------------------------------------------------------------

CPacketNewMessage::CPacketNewMessage() : CIpcPacket(packetType)
{
}

CPacketNewMessage::~CPacketNewMessage() = default;

void CPacketNewMessage::writeBody(QDataStream &stream) const
{
    // dirType goes out as a qint32 ahead of the path. readBody has to read it into a qint32 too,
    // because any other width would shift the path that follows.
    stream << dirType << path;
}

void CPacketNewMessage::readBody(QDataStream &stream)
{
    stream >> dirType >> path;
}

CPacketUpdateMessage::CPacketUpdateMessage() : CIpcPacket(packetType)
{
}

CPacketUpdateMessage::~CPacketUpdateMessage() = default;

void CPacketUpdateMessage::writeBody(QDataStream &stream) const
{
    // transit is a bool, which QDataStream writes as a single byte after the id string.
    stream << messageId << transit;
}

void CPacketUpdateMessage::readBody(QDataStream &stream)
{
    // Reads in the write order; reading transit first would take its byte from the start of the id
    // string.
    stream >> messageId >> transit;
}

CPacketTransmitInfoChanged::CPacketTransmitInfoChanged() : CIpcPacket(packetType)
{
}

CPacketTransmitInfoChanged::~CPacketTransmitInfoChanged() = default;

void CPacketTransmitInfoChanged::writeBody(QDataStream &stream) const
{
    stream << messageId;
}

void CPacketTransmitInfoChanged::readBody(QDataStream &stream)
{
    stream >> messageId;
}

CPacketMessageProgress::CPacketMessageProgress() : CIpcPacket(packetType)
{
}

CPacketMessageProgress::~CPacketMessageProgress() = default;

void CPacketMessageProgress::writeBody(QDataStream &stream) const
{
    // Four fields in a fixed order: id, the abonents list, the qint32 progress and the transit
    // flag. readBody below keeps that order.
    stream << messageId << abonents << progress << transit;
}

void CPacketMessageProgress::readBody(QDataStream &stream)
{
    stream >> messageId;
    // The list is read with Ipc::readStringList while writeBody uses operator<<. Both sides must
    // agree on the list encoding, or progress and transit are taken from the wrong bytes.
    Ipc::readStringList(stream, &abonents);
    stream >> progress >> transit;
}

CPacketSpeed::CPacketSpeed() : CIpcPacket(packetType)
{
}

CPacketSpeed::~CPacketSpeed() = default;

void CPacketSpeed::writeBody(QDataStream &stream) const
{
    // Two qint32 counters, read back in the same order with sended first.
    stream << sended << received;
}

void CPacketSpeed::readBody(QDataStream &stream)
{
    stream >> sended >> received;
}

CPacketNewTask::CPacketNewTask() : CIpcPacket(packetType)
{
}

CPacketNewTask::~CPacketNewTask() = default;

void CPacketNewTask::writeBody(QDataStream &stream) const
{
    stream << path;
}

void CPacketNewTask::readBody(QDataStream &stream)
{
    stream >> path;
}

CPacketChannelsState::CPacketChannelsState() : CIpcPacket(packetType)
{
}

CPacketChannelsState::~CPacketChannelsState() = default;

void CPacketChannelsState::writeBody(QDataStream &stream) const
{
    // The bytes pass through unchanged; neither side of this class looks inside them.
    stream << data;
}

void CPacketChannelsState::readBody(QDataStream &stream)
{
    stream >> data;
}

CPacketMessageDeleted::CPacketMessageDeleted() : CIpcPacket(packetType)
{
}

CPacketMessageDeleted::~CPacketMessageDeleted() = default;

void CPacketMessageDeleted::writeBody(QDataStream &stream) const
{
    // Same layout as CPacketNewMessage, except that a message id takes the place of the path.
    stream << dirType << messageId;
}

void CPacketMessageDeleted::readBody(QDataStream &stream)
{
    stream >> dirType >> messageId;
}

CPacketAutoDeletionRequest::CPacketAutoDeletionRequest() : CIpcPacket(packetType)
{
}

CPacketAutoDeletionRequest::~CPacketAutoDeletionRequest() = default;

void CPacketAutoDeletionRequest::writeBody(QDataStream &stream) const
{
    stream << messageId;
}

void CPacketAutoDeletionRequest::readBody(QDataStream &stream)
{
    stream >> messageId;
}

CPacketAutoDeletionResponse::CPacketAutoDeletionResponse() : CIpcPacket(packetType)
{
}

CPacketAutoDeletionResponse::~CPacketAutoDeletionResponse() = default;

void CPacketAutoDeletionResponse::writeBody(QDataStream &stream) const
{
    // Carries the same messageId as CPacketAutoDeletionRequest, followed by the one-byte canDelete
    // flag.
    stream << messageId << canDelete;
}

void CPacketAutoDeletionResponse::readBody(QDataStream &stream)
{
    stream >> messageId >> canDelete;
}

// --- Handshake ----------------------------------------------------------------------------

CPacketTransportProtectRequest::CPacketTransportProtectRequest() : CIpcPacket(packetType)
{
}

CPacketTransportProtectRequest::~CPacketTransportProtectRequest() = default;

void CPacketTransportProtectRequest::writeBody(QDataStream &stream) const
{
    // The challenge bytes are written as one length-prefixed QByteArray.
    stream << data;
}

void CPacketTransportProtectRequest::readBody(QDataStream &stream)
{
    stream >> data;
}

CPacketTransportProtectResponse::CPacketTransportProtectResponse() : CIpcPacket(packetType)
{
}

CPacketTransportProtectResponse::~CPacketTransportProtectResponse() = default;

void CPacketTransportProtectResponse::writeBody(QDataStream &stream) const
{
    // The response has the same layout as the request; only the type id tells them apart.
    stream << data;
}

void CPacketTransportProtectResponse::readBody(QDataStream &stream)
{
    stream >> data;
}

// --- Factory ------------------------------------------------------------------------------

CIpcPacket *CTransportIpcPacketsFactory::createPacket(int type) const
{
    // Every TransportPacket id has one case here. Any other value, including the unused 9 and
    // negative ids, falls to the default and yields nullptr, so a caller has to check the result
    // before calling readBody.
    switch (type) {
    case TransportPacket::Version:
        // Each packet is default-constructed, so its fields keep their defaults until readBody
        // fills them. The caller owns the returned pointer.
        return new CPacketTransportVersion;
    case TransportPacket::Hello:
        return new CPacketTransportHello;
    case TransportPacket::StillAlive:
        // Bodiless packets are complete as built; their type id is the whole message.
        return new CPacketStillAlive;
    case TransportPacket::Stopping:
        return new CPacketStopping;
    case TransportPacket::AbonentsFileChanged:
        return new CPacketAbonentsFileChanged;
    case TransportPacket::SecrecyFileChanged:
        return new CPacketSecrecyFileChanged;
    case TransportPacket::GeneralSettingsChanged:
        return new CPacketGeneralSettingsChanged;
    case TransportPacket::ChannelSettingsChanged:
        return new CPacketChannelSettingsChanged;
    case TransportPacket::ChannelEnableSettingsChanged:
        return new CPacketChannelEnableSettingsChanged;
    case TransportPacket::Notification:
        return new CPacketNotification;
    case TransportPacket::StopTransport:
        return new CPacketStopTransport;
    case TransportPacket::AbonentLastQuery:
        return new CPacketAbonentLastQuery;
    case TransportPacket::AbonentLastAnswer:
        return new CPacketAbonentLastAnswer;
    case TransportPacket::NewMessage:
        return new CPacketNewMessage;
    case TransportPacket::UpdateMessage:
        return new CPacketUpdateMessage;
    case TransportPacket::TransmitInfoChanged:
        return new CPacketTransmitInfoChanged;
    case TransportPacket::MessageProgress:
        return new CPacketMessageProgress;
    case TransportPacket::Speed:
        return new CPacketSpeed;
    case TransportPacket::NewTask:
        return new CPacketNewTask;
    case TransportPacket::ChannelsState:
        return new CPacketChannelsState;
    case TransportPacket::MessageDeleted:
        return new CPacketMessageDeleted;
    case TransportPacket::AutoDeletionSettingsChanged:
        return new CPacketAutoDeletionSettingsChanged;
    case TransportPacket::AutoDeletionRequest:
        return new CPacketAutoDeletionRequest;
    case TransportPacket::AutoDeletionResponse:
        return new CPacketAutoDeletionResponse;
    case TransportPacket::ProtectRequest:
        return new CPacketTransportProtectRequest;
    case TransportPacket::ProtectResponse:
        return new CPacketTransportProtectResponse;
    case TransportPacket::ChannelsStateRequest:
        return new CPacketChannelsStateRequest;
    default:
        return nullptr;
    }
}
