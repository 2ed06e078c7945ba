#pragma once

// Byte sequences written out by hand from the file layouts, without QDataStream, so that
// a fixture does not share a fault with the code it checks: big-endian integers, QString as
// its byte length and UTF-16BE, QDateTime as Julian day, milliseconds of the day and spec.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTime>
#include <limits>

namespace Hand {

inline QByteArray be(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

inline QByteArray i8(qint8 value) { return be(quint8(value), 1); }
inline QByteArray i32(qint32 value) { return be(quint32(value), 4); }
inline QByteArray i64(qint64 value) { return be(quint64(value), 8); }

inline QByteArray str(const QString &text)
{
    if (text.isNull())
        return QByteArray("\xff\xff\xff\xff", 4);
    QByteArray out = i32(text.size() * 2);
    for (const QChar c : text)
        out += be(c.unicode(), 2);
    return out;
}

// spec: 0 local time, 1 UTC.
inline QByteArray dateTime(const QDate &date, const QTime &time, qint8 spec)
{
    return i64(date.toJulianDay()) + i32(time.msecsSinceStartOfDay()) + i8(spec);
}

// A default-constructed QDateTime: null date, null time, local time.
inline QByteArray nullDateTime()
{
    return i64(std::numeric_limits<qint64>::min()) + QByteArray("\xff\xff\xff\xff", 4) + i8(0);
}

} // namespace Hand
