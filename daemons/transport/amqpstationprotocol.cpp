/*
 * Encodes and decodes the bodies of AMQP messages between stations. build writes the same head
 * before every body: magic, version and a one-byte kind, followed by that kind's fields. Readers
 * check the head, bound each length and call finish to require a stream that is intact and fully
 * read; each returns an error text, empty on success. kindName and kindOf map kinds to text names
 * and back. wrap and unwrap carry an opaque inner frame under any kind.
 */
#include "daemons/transport/amqpstationprotocol.h"

#include "formats/datastream.h"
#include "formats/ipcstream.h"

#include <QDataStream>

namespace AmqpStation {

namespace {

const QString damaged = QStringLiteral("сообщение брокера повреждено");

template<typename Write>
QByteArray build(Kind kind, Write write)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    // The readers pin their streams the same way, so writer and reader agree on the encoding.
    Global::pinStream(out);
    out << magic << version << quint8(kind);
    write(out);
    return body;
}

QString finish(const QDataStream &in)
{
    // Trailing bytes count as damage, just as a short read does.
    return in.status() == QDataStream::Ok && in.atEnd() ? QString() : damaged;
}

// The head of a body of the expected kind; the stream then stands at the fields.
QString readHead(QDataStream &in, quint8 expected)
{
    quint32 m = 0;
    qint32 v = 0;
    quint8 k = 0;
    in >> m >> v >> k;
    if (in.status() != QDataStream::Ok || m != magic)
        return damaged;
    // A different version gets its own message with both numbers, not the general "damaged" text.
    if (v != version)
        return QStringLiteral("версия %1 отличается от ожидаемой %2").arg(v).arg(version);
    // An expected kind of 0 accepts any kind.
    if (expected != 0 && k != expected)
        return damaged;
    return QString();
}

} // namespace

QByteArray kindName(Kind kind)
{
    switch (kind) {
    case Chunk: return QByteArrayLiteral("chunk");
    case Result: return QByteArrayLiteral("result");
    case Refuse: return QByteArrayLiteral("refuse");
    case Status: return QByteArrayLiteral("status");
    case Ping: return QByteArrayLiteral("ping");
    case Pong: return QByteArrayLiteral("pong");
    }
    return QByteArray();
}

quint8 kindOf(const QByteArray &name)
{
    for (const Kind kind : {Chunk, Result, Refuse, Status, Ping, Pong}) {
        if (kindName(kind) == name)
            return kind;
    }
    // 0 stands for a name that matches no kind.
    return 0;
}

QByteArray ChunkBody::write() const
{
    return build(Chunk, [this](QDataStream &out) { out << offer.write() << offset << data << md5; });
}

QString ChunkBody::read(const QByteArray &body)
{
    // The size is checked before parsing, so an oversized body is refused without being read.
    if (body.size() > maxBody)
        return damaged;
    QDataStream in(body);
    Global::pinStream(in);
    QString error = readHead(in, Chunk);
    if (!error.isEmpty())
        return error;
    QByteArray offerBytes;
    if (!Ipc::readBounded(in, maxOfferBytes, &offerBytes))
        return damaged;
    error = offer.read(offerBytes);
    if (!error.isEmpty())
        return error;
    in >> offset;
    if (in.status() != QDataStream::Ok || !Ipc::readBounded(in, maxBody, &data))
        return damaged;
    Ipc::readStringList(in, &md5);
    error = finish(in);
    if (!error.isEmpty())
        return error;
    const qint64 total = offer.totalSize();
    // With a total of 100, offset 90 and 10 bytes pass while offset 90 and 11 bytes fail; an empty
    // chunk passes only when the message itself is empty.
    if (offset < 0 || offset > total || data.size() > total - offset || (data.isEmpty() && total > 0))
        return QStringLiteral("часть сообщения вне его размера");
    // The last chunk carries one MD5 sum per offered file; every other chunk carries none.
    if (isLast() ? md5.size() != offer.files.size() : !md5.isEmpty())
        return damaged;
    for (const QString &sum : qAsConst(md5)) {
        // 32 characters is the length of an MD5 sum written in hex.
        if (sum.size() != 32)
            return damaged;
    }
    return QString();
}

int ChunkBody::room(const Station::OfferBody &offer)
{
    // The head, the offer, the offset and the lengths, and the sums of the last chunk.
    const qint64 fixed = 64 + offer.write().size() + qint64(offer.files.size()) * 72;
    // Clamped at zero when the overhead alone exceeds maxBody: an offer that writes 1000 bytes
    // with 3 files costs 64 + 1000 + 216 = 1280.
    return int(qMax<qint64>(0, maxBody - fixed));
}

QByteArray RefuseBody::write() const
{
    return build(Refuse, [this](QDataStream &out) { out << messageId << text; });
}

QString RefuseBody::read(const QByteArray &body)
{
    QDataStream in(body);
    Global::pinStream(in);
    const QString error = readHead(in, Refuse);
    if (!error.isEmpty())
        return error;
    // Both fields are bounded at twice Station::maxNameLength, so a body cannot make the reader
    // allocate more.
    if (!Ipc::readBounded(in, Station::maxNameLength * 2, &messageId) || !Ipc::readBounded(in, Station::maxNameLength * 2, &text))
        return damaged;
    return finish(in);
}

QByteArray PingBody::write() const
{
    return build(kind, [this](QDataStream &out) { out << word; });
}

QString PingBody::read(const QByteArray &body)
{
    QDataStream in(body);
    Global::pinStream(in);
    quint32 m = 0;
    qint32 v = 0;
    quint8 k = 0;
    in >> m >> v >> k;
    if (in.status() != QDataStream::Ok || m != magic || v != version || (k != Ping && k != Pong))
        return damaged;
    // The kind is taken from the body, so one type reads both Ping and Pong.
    kind = Kind(k);
    in >> word;
    return finish(in);
}

QByteArray wrap(Kind kind, const QByteArray &inner)
{
    return build(kind, [&inner](QDataStream &out) { out << inner; });
}

QString unwrap(const QByteArray &body, quint8 *kind, QByteArray *inner)
{
    if (body.size() > maxBody)
        return damaged;
    QDataStream in(body);
    Global::pinStream(in);
    quint32 m = 0;
    qint32 v = 0;
    in >> m >> v >> *kind;
    if (in.status() != QDataStream::Ok || m != magic)
        return damaged;
    if (v != version)
        return QStringLiteral("версия %1 отличается от ожидаемой %2").arg(v).arg(version);
    // The inner frame is bounded by Station::maxFrameLength, and its bytes are not interpreted
    // here.
    if (!Ipc::readBounded(in, Station::maxFrameLength, inner))
        return damaged;
    return finish(in);
}

} // namespace AmqpStation
