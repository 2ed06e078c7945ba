// Raw bytes from a daemon link: cut into frames by the reader the connection uses, and every
// frame read as a packet of both links. A packet read cleanly must write bytes that read
// back into the same bytes again.

#include "fuzz/fuzzsupport.h"
#include "ipc/cipcframereader.h"
#include "ipc/securitypackets.h"
#include "ipc/transportpackets.h"

#include <QBuffer>
#include <QPoint>
#include <QRect>
#include <memory>

namespace {

// Tries one frame as a packet of one link: the frame's type picks the packet, and a type the
// factory does not make ends the check quietly. A body that does not read is a damaged input and
// is skipped, but once a body reads, its serialized bytes must read again and serialize to the
// very same bytes.
void checkPacket(const CIpcPacketsFactory &factory, const QByteArray &frame)
{
    const qint32 type = CIpcFrameReader::frameType(frame);
    const std::unique_ptr<CIpcPacket> packet(factory.createPacket(type));
    if (!packet)
        return;
    if (packet->type != type)
        fuzzFailure("the factory made a packet of another type");
    if (!CIpcFrameReader::readBody(frame, packet.get()))
        return;
    // The serialized bytes carry four bytes ahead of what readBody is given, so the second read
    // takes them from offset four on, in the shape of a frame from the reader.
    const QByteArray written = serializePacket(*packet);
    const std::unique_ptr<CIpcPacket> again(factory.createPacket(type));
    if (!CIpcFrameReader::readBody(written.mid(4), again.get()))
        fuzzFailure("a packet's own bytes do not read back");
    if (serializePacket(*again) != written)
        fuzzFailure("a packet's own bytes read back different");
}

// Joins serialized packets back to back, so one seed makes the reader cut several frames in a row
// from one stream.
QByteArray frames(std::initializer_list<const CIpcPacket *> packets)
{
    QByteArray bytes;
    for (const CIpcPacket *packet : packets)
        bytes += serializePacket(*packet);
    return bytes;
}

} // namespace

// Seeds are one serialized packet of each kind on both links, then three streams of several frames
// each.
QList<QByteArray> fuzzSeeds()
{
    CPacketTransportVersion version;
    version.version = TransportPacket::protocolVersion;
    CPacketTransportHello hello;
    hello.userName = QStringLiteral("оператор");
    hello.workingDir = QStringLiteral("/opt/nirta/bin");
    CPacketAbonentLastQuery lastQuery;
    lastQuery.filteredName = QStringLiteral("узел1");
    // A fixed UTC date-time gives the same seed bytes on every run.
    lastQuery.lastQuery = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    CPacketMessageProgress progress;
    progress.messageId = QStringLiteral("00000042");
    progress.abonents = QStringList{QStringLiteral("узел1"), QStringLiteral("узел2")};
    progress.progress = 40;
    CPacketNewMessage newMessage;
    newMessage.dirType = 1;
    newMessage.path = QStringLiteral("/data/0/messages/input/00000042");
    CPacketChannelsState channels;
    channels.data = QByteArray("\0\1\2\3", 4);
    CPacketStillAlive alive;

    CPacketIpcSecurityVersion securityVersion;
    securityVersion.version = SecurityPacket::protocolVersion;
    CPacketSetSetting setInt;
    setInt.key = QStringLiteral("General/n");
    setInt.value = 5;
    CPacketSetSetting setList;
    setList.uiFile = true;
    setList.key = QStringLiteral("View/columns");
    setList.value = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    CPacketSetSetting setRect;
    setRect.uiFile = true;
    setRect.key = QStringLiteral("Window/geometry");
    setRect.value = QRect(QPoint(1, 2), QSize(3, 4));
    CPacketSetSetting setTime;
    setTime.key = QStringLiteral("General/when");
    // An offset-from-UTC date-time inside the setting's value gives a time spec other than UTC or
    // local.
    setTime.value = QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::OffsetFromUTC, 3600);
    CPacketFile file;
    file.path = QStringLiteral("/opt/nirta/settings/groups.conf");
    file.data = QByteArray(100, 'g');
    CPacketJournalMessageStatus journal;
    journal.table = QStringLiteral("inputMessages");
    journal.secrecy = 1;
    journal.messageId = QStringLiteral("00000001");
    journal.status = QStringLiteral("Просмотрено");
    CPacketResult result;
    result.result = QStringLiteral("Ошибка");
    CPacketSecurityProtectRequest challenge;
    challenge.data = QByteArray(32, '\x11');

    QList<QByteArray> seeds;
    const std::initializer_list<const CIpcPacket *> singles = {
        &version, &hello, &lastQuery, &progress, &newMessage, &channels, &alive, &securityVersion,
        &setInt, &setList, &setRect, &setTime, &file, &journal, &result, &challenge};
    for (const CIpcPacket *packet : singles)
        seeds.append(serializePacket(*packet));
    seeds.append(frames({&version, &alive, &progress, &lastQuery, &newMessage}));
    seeds.append(frames({&securityVersion, &challenge, &setList, &setTime, &result}));
    // Four 0xff bytes ahead of two whole frames, so the reader meets them before any packet.
    seeds.append(QByteArray::fromHex("ffffffff") + frames({&alive, &setInt}));
    return seeds;
}

void fuzzOne(const QByteArray &input)
{
    // Built once for all inputs; every frame goes to both factories, since the bytes may belong to
    // either link.
    static const CTransportIpcPacketsFactory transport;
    static const CSecurityDaemonPacketsFactory security;

    // QBuffer needs a non-const array, so the input is copied.
    QByteArray bytes = input;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    CIpcFrameReader reader(&buffer);
    for (;;) {
        QByteArray frame;
        const CIpcFrameReader::Result result = reader.read(&frame);
        // A null frame carries nothing to check, and reading goes on with the next frame; any
        // result other than Frame or NullFrame ends the input.
        if (result == CIpcFrameReader::NullFrame)
            continue;
        if (result != CIpcFrameReader::Frame)
            break;
        // The reader must keep to its bounds even on garbage: at least four bytes and no more than
        // maxIpcFrameLength.
        if (frame.size() < 4 || frame.size() > maxIpcFrameLength)
            fuzzFailure("the reader gave a frame outside the limits");
        checkPacket(transport, frame);
        checkPacket(security, frame);
    }
}
