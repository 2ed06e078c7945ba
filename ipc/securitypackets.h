/*
 * Declares the packets exchanged with the security daemon and the factory that rebuilds them from
 * a wire id. Each class ties one SecurityPacket id to a static packetType and a writeBody/readBody
 * pair over QDataStream. A sender fills the public fields and writeBody streams them. A receiver
 * gets an empty object from CSecurityDaemonPacketsFactory::createPacket, and readBody fills the
 * same fields back in declaration order. CPacketResult carries the daemon's answer text, and the
 * ProtectRequest/ProtectResponse pair carries a challenge and its digest.
 */
#pragma once

#include "ipc/cipcpacket.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// The packets of the security daemon link. Each class writes and reads exactly its public
// fields, in the order they are declared.
namespace SecurityPacket {
// These values are the wire ids. Each class below takes its packetType from one of them, so
// renumbering or reusing an entry makes the two ends build different packet classes from the same
// id.
enum : qint32 {
    Version = 0,
    Hello = 1,
    Result = 2,
    SetSetting = 3,
    Sync = 4,
    File = 5,
    RemoveFile = 6,
    RemoveDir = 7,
    DaemonControl = 8,
    JournalMessageStatus = 9,
    JournalOutputMessageStatus = 10,
    ExportLogs = 11,
    ProtectRequest = 12,
    ProtectResponse = 13,
};
// The IPC protocol version both ends of the security link speak.
constexpr qint32 protocolVersion = 7;
} // namespace SecurityPacket

class CPacketIpcSecurityVersion : public CIpcPacket
{
public:
    // The wire id of this packet type. Because it is static, code can name or compare the id
    // without building a packet.
    static constexpr qint32 packetType = SecurityPacket::Version;
    CPacketIpcSecurityVersion();
    ~CPacketIpcSecurityVersion() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // Zero until the sender fills it. As a qint32 it makes the whole body exactly four bytes.
    qint32 version = 0;
};

class CPacketIpcSecurityHello : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::Hello;
    CPacketIpcSecurityHello();
    ~CPacketIpcSecurityHello() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // Same two fields, in the same order, as CPacketTransportHello on the transport link.
    QString userName;
    QString workingDir;
};

// The answer to one request: empty for success, otherwise the daemon's error text.
class CPacketResult : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::Result;
    CPacketResult();
    ~CPacketResult() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QString result;
};

// uiFile selects "ui.ini" (true) or "generalSettings.ini" (false). The value is read back
// only if it is of a simple type (see Ipc::readVariant); other types make the body corrupt.
class CPacketSetSetting : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::SetSetting;
    CPacketSetSetting();
    ~CPacketSetSetting() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    bool uiFile = false;
    QString key;
    // Written as a QVariant. A receiver only accepts types that Ipc::readVariant handles, so a
    // sender must keep to those or the body is read as corrupt.
    QVariant value;
};

class CPacketSync : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::Sync;
    CPacketSync();
    ~CPacketSync() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // Same field and default as CPacketSetSetting::uiFile. This is the whole body.
    bool uiFile = false;
};

class CPacketFile : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::File;
    CPacketFile();
    ~CPacketFile() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QString path;
    // Travels as one length-prefixed QByteArray after path, so the body size grows with the size
    // of data.
    QByteArray data;
};

class CPacketRemoveFile : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::RemoveFile;
    CPacketRemoveFile();
    ~CPacketRemoveFile() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // path is the only body field; an empty string is still written and read as a string.
    QString path;
};

class CPacketRemoveDir : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::RemoveDir;
    CPacketRemoveDir();
    ~CPacketRemoveDir() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QString path;
};

class CPacketDaemonControl : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::DaemonControl;
    CPacketDaemonControl();
    ~CPacketDaemonControl() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QString name;
    // Written after name and defaults to false until the sender sets it.
    bool start = false;
};

class CPacketJournalMessageStatus : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::JournalMessageStatus;
    CPacketJournalMessageStatus();
    ~CPacketJournalMessageStatus() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // Unlike CPacketJournalOutputMessageStatus, this body starts with table and has no receiver.
    // secrecy is a four-byte qint32 in both.
    QString table;
    qint32 secrecy = 0;
    QString messageId;
    QString status;
    QString details;
};

class CPacketJournalOutputMessageStatus : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::JournalOutputMessageStatus;
    CPacketJournalOutputMessageStatus();
    ~CPacketJournalOutputMessageStatus() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // Same fields as CPacketJournalMessageStatus, but without table and with receiver between
    // messageId and status.
    qint32 secrecy = 0;
    QString messageId;
    QString receiver;
    QString status;
    QString details;
};

class CPacketExportLogs : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::ExportLogs;
    CPacketExportLogs();
    ~CPacketExportLogs() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    // A single string is the whole body.
    QString path;
};

class CPacketSecurityProtectRequest : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::ProtectRequest;
    CPacketSecurityProtectRequest();
    ~CPacketSecurityProtectRequest() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QByteArray data; // the challenge
};

class CPacketSecurityProtectResponse : public CIpcPacket
{
public:
    static constexpr qint32 packetType = SecurityPacket::ProtectResponse;
    CPacketSecurityProtectResponse();
    ~CPacketSecurityProtectResponse() override;
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    QByteArray data; // packetDigest of the challenge
};

class CSecurityDaemonPacketsFactory : public CIpcPacketsFactory
{
public:
    // Turns a received type id into a new packet object of the matching class, ready for readBody.
    CIpcPacket *createPacket(int type) const override;
};
