/*
 * Bounded helpers for the settings directory's conf files. uncompress undoes the qCompress framing
 * without trusting its length header. checkVersion, streamError and checkCount turn stream state
 * and count fields into the error texts or the corrupt status that each file's reader returns.
 */
#include "formats/conffile.h"

#include "formats/datastream.h"
#include "formats/ipcstream.h"

#include <QDataStream>
#include <zlib.h>

namespace ConfFile {

namespace {

quint32 announcedLength(const QByteArray &data)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    // The first four bytes are the qCompress length header, read big-endian whatever the host byte
    // order.
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

} // namespace

QByteArray uncompress(const QByteArray &data, int maxSize)
{
    // Needs the header plus at least one byte of zlib data.
    if (data.size() <= 4)
        return QByteArray();
    const quint32 announced = announcedLength(data);
    if (announced == 0 || announced > quint32(maxSize))
        return QByteArray();

    // The buffer is exactly the announced size, so inflation cannot write past it.
    QByteArray out(int(announced), Qt::Uninitialized);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return QByteArray();
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData() + 4));
    zs.avail_in = uInt(data.size() - 4);
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(announced);
    // With Z_FINISH and only the announced room, a stream that would inflate beyond that size
    // stops short of Z_STREAM_END and is rejected below.
    const int result = inflate(&zs, Z_FINISH);
    const uLong produced = zs.total_out;
    inflateEnd(&zs);
    // Anything but a complete stream that fits the announced length is a broken file: a
    // truncated stream, corrupt data, or more output than the header admits.
    if (result != Z_STREAM_END || produced == 0)
        return QByteArray();
    out.truncate(int(produced));
    return out;
}

QString checkVersion(QDataStream &in, qint32 expected, const QString &damagedText)
{
    qint32 version = 0;
    in >> version;
    if (in.status() != QDataStream::Ok)
        return damagedText;
    if (version != expected)
        return QStringLiteral("Версия файла %1 отличается от ожидаемой %2").arg(version).arg(expected);
    return QString();
}

QString streamError(const QDataStream &in, const QString &damagedText)
{
    return in.status() == QDataStream::Ok ? QString() : damagedText;
}

bool checkCount(QDataStream &in, qint32 count, int minItemSize)
{
    if (in.status() != QDataStream::Ok)
        return false;
    // The product is taken in 64 bits so a huge count cannot wrap; for example, 1000 items of at
    // least 4 bytes need 4000 bytes left.
    if (count < 0 || qint64(count) * minItemSize > Ipc::bytesLeft(in)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

} // namespace ConfFile
