// What another station's transport sends over the IP channel: the frames, cut anywhere,
// and every body reader. A body that is taken writes back into the same bytes and keeps
// to its bounds.

#include "daemons/transport/stationprotocol.h"
#include "fuzz/fuzzsupport.h"

namespace {

// A refused body passes. A body read without error must write exactly the bytes it came from.
template<typename Body>
void roundTrip(const QByteArray &bytes)
{
    Body body;
    if (body.read(bytes).isEmpty() && body.write() != bytes)
        fuzzFailure("an accepted body does not write back the same bytes");
}

// Welcome and Refuse share TextBody. Types with no case here, such as Data, are not read at all.
void readBody(const Station::Frame &frame)
{
    switch (frame.type) {
    case Station::Hello:
        return roundTrip<Station::HelloBody>(frame.body);
    case Station::Welcome:
    case Station::Refuse:
        return roundTrip<Station::TextBody>(frame.body);
    case Station::Offer: {
        Station::OfferBody offer;
        if (!offer.read(frame.body).isEmpty())
            return;
        // Besides the round trip, an accepted offer must keep within maxTargets and maxFiles. Each
        // of its files needs a non-negative size and a name of at most maxNameLength characters.
        if (offer.targets.size() > Station::maxTargets || offer.files.size() > Station::maxFiles)
            fuzzFailure("an offer beyond its bounds was taken");
        for (const Station::OfferedFile &file : offer.files) {
            if (file.size < 0 || file.name.size() > Station::maxNameLength)
                fuzzFailure("an offered file beyond its bounds was taken");
        }
        if (offer.write() != frame.body)
            fuzzFailure("an accepted offer does not write back the same bytes");
        return;
    }
    case Station::End:
        return roundTrip<Station::EndBody>(frame.body);
    case Station::StatusAck:
        return roundTrip<Station::AckBody>(frame.body);
    case Station::Result: {
        Station::ResultBody result;
        // The outcome of read is not examined; this case only runs the reader under the
        // sanitizers.
        result.read(frame.body);
        return;
    }
    case Station::Status: {
        Station::StatusBody status;
        // Only the comment's length is checked; status bodies get no round trip.
        if (status.read(frame.body).isEmpty() && status.comment.size() > 65536)
            fuzzFailure("a status comment beyond its bound was taken");
        return;
    }
    default:
        return;
    }
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    Station::OfferBody offer;
    offer.messageId = QStringLiteral("1234501020326121300000042");
    offer.targets = QStringList{QStringLiteral("пост2")};
    offer.files = {{QStringLiteral("message.info"), 300}, {QStringLiteral("files/отчет.bin"), 1000}};
    Station::StatusBody status;
    status.messageId = offer.messageId;
    status.abonent = QStringLiteral("Пост-2");
    status.sender = QStringLiteral("Пост-1");
    status.time = QDateTime(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC);
    status.status = 5;
    Station::ResultBody result;
    result.messageId = offer.messageId;
    result.targets = {{QStringLiteral("пост2"), 3, status.time}};
    // The first byte of an input chooses where the bytes are cut.
    const QByteArray cut(1, '\x05');
    // Each seed starts with 0x05, which cuts the stream into 6-byte pieces, then chains several
    // encoded frames so that one input reaches several body readers.
    return {cut + Station::encode(Station::Hello, Station::HelloBody{Station::protocolVersion, QStringLiteral("Пост-1")}.write())
                + Station::encode(Station::Offer, offer.write()) + Station::encode(Station::Data, QByteArray(40, 'd')),
            cut + Station::encode(Station::Status, status.write()) + Station::encode(Station::StatusAck, Station::AckBody{7}.write()),
            cut + Station::encode(Station::Result, result.write())
                + Station::encode(Station::End, Station::EndBody{offer.messageId, {QStringLiteral("00ff")}}.write())
                + Station::encode(Station::Refuse, Station::TextBody{QStringLiteral("нет")}.write())};
}

void fuzzOne(const QByteArray &input)
{
    // The bytes arrive cut at a place the input itself chooses.
    const int cut = input.isEmpty() ? 0 : uchar(input.at(0)) % 17 + 1;
    // One reader lives across all the pieces, so a frame split over several appends must still
    // come out whole.
    Station::FrameReader reader;
    Station::Frame frame;
    // pos starts at 1 to skip the byte that chose the cut. cut is 1 to 17; a first byte of 0x05
    // gives 6, so bytes 1–6, then 7–12 and so on are appended in turn.
    for (int pos = 1; pos < input.size(); pos += cut) {
        reader.append(input.mid(pos, cut));
        // next is drained after every append because one piece can complete several frames.
        while (reader.next(&frame)) {
            // Widening to quint32 before adding one keeps the sum from overflowing int.
            if (quint32(frame.body.size()) + 1 > Station::maxFrameLength)
                fuzzFailure("a frame beyond the limit was handed out");
            readBody(frame);
        }
    }
}
