/*
 * Encodes and decodes the frames exchanged by two stations. encode prefixes a body with its
 * big-endian length and type byte, and FrameReader cuts whole frames back out of the bytes a
 * socket delivers. Each body struct writes its fields through build with a pinned QDataStream and
 * reads them back the same way. Before allocating, every string length and list count is checked
 * against its limit and against the bytes left, and finish rejects a failed stream or leftover
 * bytes. The free functions at the end decide whether an offered message id and its file names may
 * be used as names on disk.
 */
#include "daemons/transport/stationprotocol.h"

#include "core/global.h"
#include "messages/messagefiles.h"

#include "formats/datastream.h"
#include "formats/ipcstream.h"

#include <QDataStream>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

namespace Station {

namespace {

// The single error text that every read returns for a malformed body.
const QString damaged = QStringLiteral("кадр поврежден");

// A QString of at most maxLength characters; a longer one marks the stream corrupt before
// anything is read.
void readString(QDataStream &in, QString *text, int maxLength = maxNameLength)
{
    // text is cleared first, so it is empty after any failure.
    text->clear();
    if (in.status() != QDataStream::Ok)
        return;
    // QDataStream writes a QString as a big-endian quint32 byte count followed by UTF-16 data,
    // with 0xffffffff marking a null string. Peeking at the count lets a huge claim be refused
    // before operator>> allocates for it. The default of 1024 characters allows at most 2048
    // bytes.
    if (Ipc::bytesLeft(in) < 4) {
        in.setStatus(QDataStream::ReadPastEnd);
        return;
    }
    const QByteArray head = in.device()->peek(4);
    const quint32 bytes = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(head.constData()));
    if (bytes != 0xffffffffu && bytes > quint32(maxLength) * 2) {
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    in >> *text;
}

// Refuses a negative count, a count above max, or a count whose items could not fit in what is
// left. For example, 1000 targets of at least 4 bytes each (the string length prefix) need 4000
// bytes left. Offer files pass 12: the prefix plus an 8-byte size.
bool readCount(QDataStream &in, qint32 *count, int max, int minItemBytes)
{
    in >> *count;
    if (in.status() != QDataStream::Ok)
        return false;
    if (*count < 0 || *count > max || qint64(*count) * minItemBytes > Ipc::bytesLeft(in)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

QString finish(const QDataStream &in)
{
    // A body has to be consumed exactly: leftover bytes count as damage just as a short read does.
    return in.status() == QDataStream::Ok && in.atEnd() ? QString() : damaged;
}

template<typename Write>
QByteArray build(Write write)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    // Writing with the same stream setup that every read applies keeps both sides on one format.
    Global::pinStream(out);
    write(out);
    return body;
}

} // namespace

QByteArray encode(quint8 type, const QByteArray &body)
{
    QByteArray frame;
    frame.reserve(5 + body.size());
    // The length covers the type byte as well: a 10-byte body gives a length of 11 and a 15-byte
    // frame.
    const quint32 length = quint32(body.size() + 1);
    uchar head[4];
    qToBigEndian(length, head);
    frame.append(reinterpret_cast<const char *>(head), 4);
    frame.append(char(type));
    frame.append(body);
    return frame;
}

void FrameReader::append(const QByteArray &bytes)
{
    // Once an error is set, incoming bytes are dropped and never collected.
    if (!m_error.isEmpty())
        return;
    // Drop what was handed out before the buffer grows again.
    if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes);
}

bool FrameReader::next(Frame *frame)
{
    if (!m_error.isEmpty() || m_buffer.size() - m_pos < 4)
        return false;
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(m_buffer.constData() + m_pos));
    // A length of 0 leaves no room for the type byte. A length above maxFrameLength is refused
    // before its bytes are awaited, so the reader never waits for more than maxFrameLength + 4
    // bytes of one frame. The error sticks and the buffer is dropped.
    if (length < 1 || length > maxFrameLength) {
        m_error = QStringLiteral("недопустимая длина кадра %1").arg(length);
        m_buffer.clear();
        m_pos = 0;
        return false;
    }
    if (quint32(m_buffer.size() - m_pos - 4) < length)
        return false;
    frame->type = quint8(m_buffer.at(m_pos + 4));
    // The body is the length - 1 bytes after the type byte, and m_pos moves past the whole frame;
    // a fully consumed buffer is cleared outright.
    frame->body = m_buffer.mid(m_pos + 5, int(length) - 1);
    m_pos += 4 + int(length);
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    }
    return true;
}

QByteArray HelloBody::write() const
{
    return build([this](QDataStream &out) { out << magic << version << station; });
}

QString HelloBody::read(const QByteArray &body)
{
    QDataStream in(body);
    Global::pinStream(in);
    quint32 m = 0;
    in >> m >> version;
    // The magic is checked before anything else, so a connection that is not a transport gets its
    // own error text instead of the damaged one. The version is read here but not compared.
    if (in.status() != QDataStream::Ok || m != magic)
        return QStringLiteral("не приветствие транспорта");
    readString(in, &station);
    return finish(in);
}

QByteArray TextBody::write() const
{
    return build([this](QDataStream &out) { out << text; });
}

QString TextBody::read(const QByteArray &body)
{
    QDataStream in(body);
    Global::pinStream(in);
    readString(in, &text);
    return finish(in);
}

QByteArray OfferBody::write() const
{
    return build([this](QDataStream &out) {
        out << messageId << level << qint32(targets.size());
        for (const QString &target : targets)
            out << target;
        out << qint32(files.size());
        for (const OfferedFile &file : files)
            out << file.name << file.size;
    });
}

QString OfferBody::read(const QByteArray &body)
{
    QDataStream in(body);
    Global::pinStream(in);
    readString(in, &messageId);
    in >> level;
    qint32 count = 0;
    // Once readString or operator>> has failed, the stream status is no longer Ok, so readCount
    // refuses and the loops stop; finish then reports the damage.
    if (!readCount(in, &count, maxTargets, 4))
        return damaged;
    targets.clear();
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString target;
        readString(in, &target);
        targets << target;
    }
    if (!readCount(in, &count, maxFiles, 12))
        return damaged;
    files.clear();
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        OfferedFile file;
        readString(in, &file.name);
        in >> file.size;
        // A negative size marks the stream corrupt, which ends the loop on its next check.
        if (file.size < 0)
            in.setStatus(QDataStream::ReadCorruptData);
        files << file;
    }
    return finish(in);
}

qint64 OfferBody::totalSize() const
{
    // The sizes are the peer's word: a sum near the 64-bit limit stays at the limit.
    qint64 total = 0;
    for (const OfferedFile &file : files)
        total = MessageFiles::addSizes(total, file.size);
    return total;
}

QByteArray EndBody::write() const
{
    return build([this](QDataStream &out) {
        out << messageId << qint32(md5.size());
        for (const QString &sum : md5)
            out << sum;
    });
}

QString EndBody::read(const QByteArray &body)
{
    QDataStream in(body);
    Global::pinStream(in);
    readString(in, &messageId);
    qint32 count = 0;
    if (!readCount(in, &count, maxFiles, 4))
        return damaged;
    md5.clear();
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString sum;
        // Each checksum string is capped at 64 characters instead of maxNameLength.
        readString(in, &sum, 64);
        md5 << sum;
    }
    return finish(in);
}

QByteArray ResultBody::write() const
{
    return build([this](QDataStream &out) {
        out << messageId << qint32(targets.size());
        for (const TargetResult &t : targets)
            out << t.target << t.status << t.time.toUTC();
    });
}

QString ResultBody::read(const QByteArray &body)
{
    QDataStream in(body);
    Global::pinStream(in);
    readString(in, &messageId);
    qint32 count = 0;
    if (!readCount(in, &count, maxTargets, 12))
        return damaged;
    targets.clear();
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        TargetResult t;
        readString(in, &t.target);
        in >> t.status;
        Ipc::readDateTime(in, &t.time);
        targets << t;
    }
    return finish(in);
}

QByteArray StatusBody::write() const
{
    return build([this](QDataStream &out) {
        out << sequence << level << messageId << abonent << sender << time.toUTC() << status << comment;
    });
}

QString StatusBody::read(const QByteArray &body)
{
    QDataStream in(body);
    Global::pinStream(in);
    in >> sequence >> level;
    readString(in, &messageId);
    readString(in, &abonent);
    readString(in, &sender);
    Ipc::readDateTime(in, &time);
    in >> status;
    // Only the comment may reach 65536 characters; the other strings keep the default cap.
    readString(in, &comment, 65536);
    return finish(in);
}

QByteArray AckBody::write() const
{
    return build([this](QDataStream &out) { out << sequence; });
}

QString AckBody::read(const QByteArray &body)
{
    QDataStream in(body);
    Global::pinStream(in);
    in >> sequence;
    return finish(in);
}

bool isValidMessageId(const QString &id)
{
    // The pattern is anchored, so the whole id must match. Built once as a static: "A-1_b" passes,
    // while "a.b" and an empty id fail.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

bool isSafeFileName(const QString &name)
{
    // Rejects an empty name, one over 255 UTF-16 units, "." and "..", either kind of slash,
    // control characters below 0x20 and DEL. "report.pdf" passes, "a/b" fails.
    if (name.isEmpty() || name.size() > 255 || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QString offerProblem(const OfferBody &offer)
{
    if (!isValidMessageId(offer.messageId))
        return QStringLiteral("недопустимый идентификатор сообщения");
    // The level must lie in [0, secrecyLevelsCount).
    if (offer.level < 0 || offer.level >= Global::secrecyLevelsCount)
        return QStringLiteral("недопустимый уровень секретности %1").arg(offer.level);
    if (offer.targets.isEmpty())
        return QStringLiteral("не указаны получатели");
    // The first file must be the message info file, and its size must be within the bound that
    // MessageFiles derives from maxMessageInfoSize.
    if (offer.files.isEmpty() || offer.files.first().name != MessageFiles::messageInfoName()
        || offer.files.first().size > MessageFiles::maxFrameSize(MessageFiles::maxMessageInfoSize))
        return QStringLiteral("нет файла сообщения");
    QSet<QString> names;
    const QString prefix = MessageFiles::filesDirName() + QLatin1Char('/');
    // Every later file must be the files directory prefix followed by one safe name, and no name
    // may occur twice. "files/../x" fails, because what follows the prefix contains "/".
    for (int i = 1; i < offer.files.size(); ++i) {
        const QString &name = offer.files.at(i).name;
        if (!name.startsWith(prefix) || !isSafeFileName(name.mid(prefix.size())) || names.contains(name))
            return QStringLiteral("недопустимое имя вложения");
        names.insert(name);
    }
    return QString();
}

} // namespace Station
