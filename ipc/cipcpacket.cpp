/*
 * Provides the empty default bodies of packets and builds a packet's wire frame.
 */
#include "ipc/cipcpacket.h"

#include "formats/datastream.h"

CIpcPacket::CIpcPacket(qint32 type) : type(type)
{
}

CIpcPacket::~CIpcPacket() = default;

void CIpcPacket::writeBody(QDataStream &) const
{
}

void CIpcPacket::readBody(QDataStream &)
{
}

CIpcPacketsFactory::~CIpcPacketsFactory() = default;

QByteArray serializePacket(const CIpcPacket &packet)
{
    QByteArray payload;
    {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        Global::pinStream(stream);
        stream << packet.type;
        packet.writeBody(stream);
    }
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    QDataStream stream(&frame, QIODevice::WriteOnly);
    Global::pinStream(stream);
    stream << payload;
    return frame;
}
