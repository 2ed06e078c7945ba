#pragma once

#include "daemons/transport/stationprotocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What stations' transports say to each other through the brokers. Each broker message has
// a kind (its AMQP "type" property), is persistent, carries the sending station's id as its
// validated user id, and its body is written with the pinned data stream: a magic number,
// the version, the kind again, then the kind's fields. A body is at most maxBody bytes.
//
//   Chunk   part of a message: the whole offer (message id, level, target stations, files
//           with their sizes), the offset of the part in the files laid end to end, the
//           bytes, and in the last part the MD5 sums of the files. Every chunk says all it
//           needs, so a chunk delivered twice, or after a restart, is harmless.
//   Result  the statuses the message's targets got at the receiving station.
//   Refuse  the message is not taken (why), with its id.
//   Status  a message's status on its way to the station that sent the message.
//   Ping, Pong  whether the station answers; the pong echoes the ping's word.
//
// Everything a broker hands over is outside input: bounded, and a body that breaks a rule
// is dropped.
namespace AmqpStation {

constexpr quint32 magic = 0x4e49414d;
constexpr qint32 version = 1;
// The broker messages a station publishes are at most this long.
constexpr int maxBody = 4 * 1024 * 1024;
// Room kept in a chunk for everything but the bytes: an offer with thousands of files.
constexpr int maxOfferBytes = 1024 * 1024;

enum Kind : quint8 { Chunk = 1, Result = 2, Refuse = 3, Status = 4, Ping = 5, Pong = 6 };

// A message being received through a broker is assembled in the incomplete tree like any
// other, with a file of this suffix beside its directory (same name) that says whose it is
// and what was offered: it survives a restart of the transport.
inline QString receptionSuffix() { return QStringLiteral(".amqp"); }

// The AMQP "type" property of a kind, and back; 0 for another text.
QByteArray kindName(Kind kind);
quint8 kindOf(const QByteArray &name);

struct ChunkBody
{
    Station::OfferBody offer;
    qint64 offset = 0;
    QByteArray data;
    QStringList md5; // in the last chunk only: per offered file, lower-case hex

    QByteArray write() const;
    QString read(const QByteArray &body);
    bool isLast() const { return offset + data.size() >= offer.totalSize(); }
    // The bytes a chunk of this offer may carry.
    static int room(const Station::OfferBody &offer);
};

struct RefuseBody
{
    QString messageId;
    QString text;
    QByteArray write() const;
    QString read(const QByteArray &body);
};

struct PingBody
{
    Kind kind = Ping; // or Pong
    qint64 word = 0;
    QByteArray write() const;
    QString read(const QByteArray &body);
};

// A body of the other kinds (Result, Status) is the IP channel's body of that name behind
// the common head.
QByteArray wrap(Kind kind, const QByteArray &inner);
// The inner body, or an error text; *kind is the kind the head names.
QString unwrap(const QByteArray &body, quint8 *kind, QByteArray *inner);

} // namespace AmqpStation
