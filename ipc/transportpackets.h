/*
 * Declares the packets of the transport daemon link and the factory that rebuilds them from a wire
 * id. Every class exposes a static packetType from TransportPacket, which its constructor hands to
 * CIpcPacket. Classes with data add public fields plus a writeBody/readBody pair. Notifications
 * that carry nothing derive from CBodilessTransportPacket and consist of the id alone. A receiver
 * passes the received id to CTransportIpcPacketsFactory::createPacket and lets readBody fill the
 * new object. Adding a packet takes a new id here, a class and a case in the factory, or the
 * factory returns nullptr for it.
 */
#pragma once

#include "ipc/cipcpacket.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The packets of the transport daemon link. Each class writes and reads exactly its public
// fields, in the order they are declared.
namespace TransportPacket {
// These values are the wire ids. Each class takes its packetType from one of them and the factory
// switches on them, so renumbering an entry breaks any peer that uses the old numbers.
enum : qint32 {
    Version = 0,
    Hello = 1,
    StillAlive = 2,
    Stopping = 3,
    AbonentsFileChanged = 4,
    SecrecyFileChanged = 5,
    GeneralSettingsChanged = 6,
    ChannelSettingsChanged = 7,
    ChannelEnableSettingsChanged = 8,
    // 9 has no packet: the factory refuses it like any unknown id.
    Notification = 10,
    StopTransport = 11,
    AbonentLastQuery = 12,
    AbonentLastAnswer = 13,
    NewMessage = 14,
    UpdateMessage = 15,
    TransmitInfoChanged = 16,
    MessageProgress = 17,
    Speed = 18,
    NewTask = 19,
    ChannelsState = 20,
    MessageDeleted = 21,
    AutoDeletionSettingsChanged = 22,
    AutoDeletionRequest = 23,
    AutoDeletionResponse = 24,
    ProtectRequest = 25,
    ProtectResponse = 26,
    ChannelsStateRequest = 27,
};
// The IPC protocol version both ends of the transport link speak.
constexpr qint32 protocolVersion = 18;
} // namespace TransportPacket

class CPacketTransportVersion : public CIpcPacket
{
public:
    // Static, so code can compare a received id with it without building a packet.
    static constexpr qint32 packetType = TransportPacket::Version;
    CPacketTransportVersion();
    ~CPacketTransportVersion() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // The only body field, four bytes on the wire.
    qint32 version = 0;
};

class CPacketTransportHello : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::Hello;
    CPacketTransportHello();
    ~CPacketTransportHello() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // userName then workingDir is the body order used by both writeBody and readBody.
    QString userName;
    QString workingDir;
};

// Packets without a body: the type id is the whole message.
template<qint32 Id>
class CBodilessTransportPacket : public CIpcPacket
{
public:
    // The id is fixed per instantiation, so each subclass below is a distinct type with its own
    // packetType.
    static constexpr qint32 packetType = Id;
    // Declares no writeBody or readBody of its own and no fields, so the template adds nothing to
    // the body.
    CBodilessTransportPacket() : CIpcPacket(Id) {}
};

// Each subclass only names its id. Two subclasses with the same id could not be told apart by the
// factory.
class CPacketStillAlive : public CBodilessTransportPacket<TransportPacket::StillAlive>
{
};
class CPacketStopping : public CBodilessTransportPacket<TransportPacket::Stopping>
{
};
class CPacketAbonentsFileChanged : public CBodilessTransportPacket<TransportPacket::AbonentsFileChanged>
{
};
class CPacketSecrecyFileChanged : public CBodilessTransportPacket<TransportPacket::SecrecyFileChanged>
{
};
class CPacketGeneralSettingsChanged : public CBodilessTransportPacket<TransportPacket::GeneralSettingsChanged>
{
};
class CPacketChannelSettingsChanged : public CBodilessTransportPacket<TransportPacket::ChannelSettingsChanged>
{
};
class CPacketChannelEnableSettingsChanged
    : public CBodilessTransportPacket<TransportPacket::ChannelEnableSettingsChanged>
{
};
class CPacketNotification : public CBodilessTransportPacket<TransportPacket::Notification>
{
};
class CPacketStopTransport : public CBodilessTransportPacket<TransportPacket::StopTransport>
{
};
class CPacketAutoDeletionSettingsChanged
    : public CBodilessTransportPacket<TransportPacket::AutoDeletionSettingsChanged>
{
};
class CPacketChannelsStateRequest : public CBodilessTransportPacket<TransportPacket::ChannelsStateRequest>
{
};

class CPacketAbonentLastQuery : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::AbonentLastQuery;
    CPacketAbonentLastQuery();
    ~CPacketAbonentLastQuery() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // Written before lastQuery. readBody reads it with operator>> and the date with
    // Ipc::readDateTime.
    QString filteredName;
    QDateTime lastQuery; // UTC
};

class CPacketAbonentLastAnswer : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::AbonentLastAnswer;
    CPacketAbonentLastAnswer();
    ~CPacketAbonentLastAnswer() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // Same layout as CPacketAbonentLastQuery, with lastAnswer in place of lastQuery.
    QString filteredName;
    QDateTime lastAnswer; // UTC
};

class CPacketNewMessage : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::NewMessage;
    CPacketNewMessage();
    ~CPacketNewMessage() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // As a qint32 rather than the enum type, its size on the wire is fixed at four bytes.
    qint32 dirType = 0; // MessageDirType
    QString path;
};

class CPacketUpdateMessage : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::UpdateMessage;
    CPacketUpdateMessage();
    ~CPacketUpdateMessage() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QString messageId;
    // One byte on the wire, false unless the sender sets it.
    bool transit = false;
};

class CPacketTransmitInfoChanged : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::TransmitInfoChanged;
    CPacketTransmitInfoChanged();
    ~CPacketTransmitInfoChanged() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QString messageId;
};

class CPacketMessageProgress : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::MessageProgress;
    CPacketMessageProgress();
    ~CPacketMessageProgress() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QString messageId;
    QStringList abonents; // name keys
    // A bare qint32; nothing in these packets limits its range.
    qint32 progress = 0;
    bool transit = false;
};

class CPacketSpeed : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::Speed;
    CPacketSpeed();
    ~CPacketSpeed() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // Both start at zero and are read back in this order, sended first.
    qint32 sended = 0;
    qint32 received = 0;
};

class CPacketNewTask : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::NewTask;
    CPacketNewTask();
    ~CPacketNewTask() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QString path;
};

class CPacketChannelsState : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::ChannelsState;
    CPacketChannelsState();
    ~CPacketChannelsState() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // Opaque bytes: the packet neither builds nor parses their content.
    QByteArray data;
};

class CPacketMessageDeleted : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::MessageDeleted;
    CPacketMessageDeleted();
    ~CPacketMessageDeleted() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // Same qint32 encoding of the directory type as in CPacketNewMessage.
    qint32 dirType = 0; // MessageDirType
    QString messageId;
};

class CPacketAutoDeletionRequest : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::AutoDeletionRequest;
    CPacketAutoDeletionRequest();
    ~CPacketAutoDeletionRequest() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QString messageId;
};

class CPacketAutoDeletionResponse : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::AutoDeletionResponse;
    CPacketAutoDeletionResponse();
    ~CPacketAutoDeletionResponse() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QString messageId;
    // Defaults to false until the sender sets it or readBody fills it.
    bool canDelete = false;
};

class CPacketTransportProtectRequest : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::ProtectRequest;
    CPacketTransportProtectRequest();
    ~CPacketTransportProtectRequest() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QByteArray data; // the challenge
};

class CPacketTransportProtectResponse : public CIpcPacket
{
public:
    static constexpr qint32 packetType = TransportPacket::ProtectResponse;
    CPacketTransportProtectResponse();
    ~CPacketTransportProtectResponse() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QByteArray data; // packetDigest of the challenge
};

class CTransportIpcPacketsFactory : public CIpcPacketsFactory
{
public:
    // Returns a new packet for a known TransportPacket id and nullptr otherwise; the caller owns
    // the result.
    CIpcPacket *createPacket(int type) const override;
};
