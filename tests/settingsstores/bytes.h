#pragma once

#include <QByteArray>
#include <QString>
#include <QtEndian>

// Stream bytes written by hand from the file layouts, without QDataStream: big-endian
// integers, bool as one byte, a string as its byte length and UTF-16BE (0xffffffff for a null
// string), a byte array as its length and bytes.
namespace HandBytes {

inline QByteArray i32(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray i64(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray i8(qint8 value)
{
    return QByteArray(1, char(value));
}

inline QByteArray flag(bool value)
{
    return QByteArray(1, value ? '\1' : '\0');
}

inline QByteArray str(const QString &text)
{
    if (text.isNull())
        return QByteArray::fromHex("ffffffff");
    QByteArray bytes = i32(qint32(text.size() * 2));
    for (const QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xff));
    }
    return bytes;
}

inline QByteArray blob(const QByteArray &data)
{
    return i32(qint32(data.size())) + data;
}

} // namespace HandBytes
