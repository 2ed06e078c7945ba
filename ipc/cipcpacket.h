#pragma once

#include <QByteArray>
#include <QDataStream>

// One typed packet of a daemon link. On the wire a packet is one frame: a quint32 length
// L (4 + body size), the qint32 type, then the body written by writeBody.
class CIpcPacket
{
public:
    explicit CIpcPacket(qint32 type);
    virtual ~CIpcPacket();

    virtual void writeBody(QDataStream &stream) const;
    virtual void readBody(QDataStream &stream);

    qint32 type;
};

// Turns a received type id into a fresh packet of that type. Each link has its own id
// space and so its own factory.
class CIpcPacketsFactory
{
public:
    virtual ~CIpcPacketsFactory();
    // A new packet the caller owns, or nullptr for an id this link does not know.
    virtual CIpcPacket *createPacket(int type) const = 0;
};

// The whole frame of the packet, length prefix included.
QByteArray serializePacket(const CIpcPacket &packet);

// The largest length field a reader accepts. The biggest packet a conforming peer sends is
// a settings or address-book file written through the security daemon; anything longer is
// garbage or hostile and is refused before a byte of it is buffered on purpose.
constexpr qint32 maxIpcFrameLength = 64 * 1024 * 1024;
// Type id alone: the shortest frame there is.
constexpr qint32 minIpcFrameLength = 4;
