// What another station publishes through a broker: a body of any kind, read by every
// reader of the AMQP channel. A body that is taken writes back into the same bytes and
// keeps to its bounds.

#include "daemons/transport/amqpstationprotocol.h"
#include "fuzz/fuzzsupport.h"

namespace {

// For a body type whose read returns an empty string on success, an accepted input must write back
// the same bytes.
template<typename Body>
void roundTrip(const QByteArray &bytes)
{
    Body body;
    if (body.read(bytes).isEmpty() && body.write() != bytes)
        fuzzFailure("an accepted body does not write back the same bytes");
}

// A chunk that is taken must lie within its message, carry checksums only when it is the last
// chunk, and write back byte for byte.
void readChunk(const QByteArray &bytes)
{
    AmqpStation::ChunkBody chunk;
    if (!chunk.read(bytes).isEmpty())
        return;
    const qint64 total = chunk.offer.totalSize();
    // In the seeds the offer lists files of 10 and 6 bytes; the last chunk, at offset 10 with 6
    // bytes, ends exactly at 16.
    if (chunk.offset < 0 || chunk.offset + chunk.data.size() > total)
        fuzzFailure("a chunk outside its message was taken");
    // isLast must hold exactly when there is one non-empty set of sums, one per file, unless the
    // offer lists no files.
    if (chunk.isLast() != (chunk.md5.size() == chunk.offer.files.size() && !chunk.md5.isEmpty()) && !chunk.offer.files.isEmpty())
        fuzzFailure("the sums of a chunk do not go with its place");
    if (chunk.write() != bytes)
        fuzzFailure("an accepted chunk does not write back the same bytes");
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    AmqpStation::ChunkBody chunk;
    chunk.offer.messageId = QStringLiteral("0123456789");
    chunk.offer.targets = QStringList{QStringLiteral("пост2")};
    chunk.offer.files = {{QStringLiteral("message.info"), 10}, {QStringLiteral("files/отчет.bin"), 6}};
    chunk.data = QByteArray("0123456789");
    AmqpStation::ChunkBody last = chunk;
    last.offset = 10;
    last.data = QByteArray("abcdef");
    // The last seed chunk carries one 32-character sum per file, so it satisfies the rule checked
    // in readChunk.
    last.md5 = QStringList{QString(32, QLatin1Char('a')), QString(32, QLatin1Char('b'))};
    Station::ResultBody result;
    result.messageId = chunk.offer.messageId;
    result.targets = {{QStringLiteral("пост2"), 3, QDateTime::currentDateTimeUtc()}};
    Station::StatusBody status;
    status.messageId = chunk.offer.messageId;
    status.abonent = QStringLiteral("Пост-2");
    status.sender = QStringLiteral("Пост-1");
    status.status = 4;
    status.comment = QStringLiteral("Сидоров");
    AmqpStation::PingBody ping;
    ping.word = 7;
    AmqpStation::PingBody pong = ping;
    pong.kind = AmqpStation::Pong;
    return {chunk.write(),
            last.write(),
            AmqpStation::wrap(AmqpStation::Result, result.write()),
            AmqpStation::wrap(AmqpStation::Status, status.write()),
            AmqpStation::RefuseBody{chunk.offer.messageId, QStringLiteral("контрольные суммы не совпадают")}.write(),
            ping.write(),
            pong.write()};
}

// There is no mode byte: every input goes to every reader, and most readers will reject most
// inputs.
void fuzzOne(const QByteArray &input)
{
    readChunk(input);
    roundTrip<AmqpStation::RefuseBody>(input);
    roundTrip<AmqpStation::PingBody>(input);
    quint8 kind = 0;
    QByteArray inner;
    // Only a body that unwraps into a kind and an inner body goes on to the result and status
    // readers.
    if (!AmqpStation::unwrap(input, &kind, &inner).isEmpty())
        return;
    // The kind byte and inner body must wrap back into exactly the input.
    if (AmqpStation::wrap(AmqpStation::Kind(kind), inner) != input)
        fuzzFailure("an accepted body does not wrap back into the same bytes");
    Station::ResultBody result;
    // The outcome is not checked; reading a result body only has to run without failing.
    result.read(inner);
    Station::StatusBody status;
    // A status body that is taken must keep its comment within 65536 characters.
    if (status.read(inner).isEmpty() && status.comment.size() > 65536)
        fuzzFailure("a status comment beyond its bound was taken");
}
