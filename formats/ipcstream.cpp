/*
 * Checked readers for pinned QDataStream data that may come from another station. Strings and byte
 * arrays are refused when their length prefix exceeds a bound, lists when their count exceeds the
 * bytes left, and date-times and variants when their fields are out of range or of an unlisted
 * type. Bad structure marks the stream corrupt, so callers check only the stream status. Outputs
 * are reset first and hold a value only when the read succeeded.
 */
#include "formats/ipcstream.h"

#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace Ipc {

namespace {

constexpr quint32 msecsPerDay = 24 * 3600 * 1000;
// The widest offsets a time zone can have; anything beyond is not a real date-time.
constexpr qint32 maxOffsetSeconds = 14 * 3600;

bool ok(const QDataStream &stream)
{
    return stream.status() == QDataStream::Ok;
}

void corrupt(QDataStream &stream)
{
    // An earlier error status is left as it is, so the first failure is the one reported.
    if (ok(stream))
        stream.setStatus(QDataStream::ReadCorruptData);
}

template<typename T>
QVariant readValue(QDataStream &stream)
{
    T value{};
    stream >> value;
    return QVariant::fromValue(value);
}

} // namespace

qint64 bytesLeft(const QDataStream &stream)
{
    const QIODevice *device = stream.device();
    // With no device there is nothing to read, so bounds checks treat the stream as empty.
    return device ? device->bytesAvailable() : 0;
}

namespace {

template<typename T>
bool readBoundedValue(QDataStream &stream, quint32 maxBytes, T *value)
{
    if (!ok(stream) || !stream.device() || stream.device()->bytesAvailable() < 4)
        return false;
    // Peeks the 4-byte big-endian length without consuming it, so a refused value leaves the
    // stream position unchanged.
    const QByteArray length = stream.device()->peek(4);
    const quint32 bytes = (quint32(uchar(length[0])) << 24) | (quint32(uchar(length[1])) << 16)
        | (quint32(uchar(length[2])) << 8) | quint32(uchar(length[3]));
    // 0xffffffff is the null-string or null-array marker and carries no data, so it passes
    // whatever the bound.
    if (bytes != 0xffffffffu && bytes > maxBytes)
        return false;
    stream >> *value;
    return ok(stream);
}

} // namespace

bool readBounded(QDataStream &stream, quint32 maxBytes, QString *value)
{
    return readBoundedValue(stream, maxBytes, value);
}

bool readBounded(QDataStream &stream, quint32 maxBytes, QByteArray *value)
{
    return readBoundedValue(stream, maxBytes, value);
}

void readStringList(QDataStream &stream, QStringList *list)
{
    list->clear();
    quint32 count = 0;
    stream >> count;
    if (!ok(stream))
        return;
    // Each string takes at least its 4-byte length field, so a count of 1000 needs 4000 bytes
    // left.
    if (qint64(count) * 4 > bytesLeft(stream)) {
        corrupt(stream);
        return;
    }
    list->reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        QString text;
        stream >> text;
        if (!ok(stream)) {
            // A failed element leaves the list empty rather than partly filled.
            list->clear();
            return;
        }
        list->append(text);
    }
}

void readDateTime(QDataStream &stream, QDateTime *dateTime)
{
    *dateTime = QDateTime();
    qint64 julianDay = 0;
    quint32 msecs = 0;
    qint8 spec = 0;
    stream >> julianDay >> msecs >> spec;
    if (!ok(stream))
        return;
    qint32 offset = 0;
    // The offset is present only for OffsetFromUTC; LocalTime and UTC have none, and any other
    // spec, including a named time zone, is refused.
    if (spec == Qt::OffsetFromUTC) {
        stream >> offset;
        if (!ok(stream))
            return;
        if (offset < -maxOffsetSeconds || offset > maxOffsetSeconds) {
            corrupt(stream);
            return;
        }
    } else if (spec != Qt::LocalTime && spec != Qt::UTC) {
        corrupt(stream);
        return;
    }
    const QDate date = QDate::fromJulianDay(julianDay);
    // Milliseconds of a full day or more, such as the null-time marker 0xffffffff, give an invalid
    // QTime instead of wrapping.
    const QTime time = msecs < msecsPerDay ? QTime::fromMSecsSinceStartOfDay(int(msecs)) : QTime();
    if (spec == Qt::OffsetFromUTC)
        *dateTime = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    else
        *dateTime = QDateTime(date, time, Qt::TimeSpec(spec));
}

void readVariant(QDataStream &stream, QVariant *value)
{
    *value = QVariant();
    quint32 typeId = 0;
    qint8 isNull = 0;
    // A variant is its type id and a null flag, then the value in that type's stream format.
    stream >> typeId >> isNull;
    if (!ok(stream))
        return;
    QVariant result;
    switch (typeId) {
    // An unknown type gives a null variant without marking the stream.
    case QMetaType::UnknownType:
        return;
    case QMetaType::Bool:
        result = readValue<bool>(stream);
        break;
    case QMetaType::Int:
        result = readValue<qint32>(stream);
        break;
    case QMetaType::UInt:
        result = readValue<quint32>(stream);
        break;
    case QMetaType::LongLong:
        result = readValue<qint64>(stream);
        break;
    case QMetaType::ULongLong:
        result = readValue<quint64>(stream);
        break;
    case QMetaType::Double:
        result = readValue<double>(stream);
        break;
    case QMetaType::QString:
        result = readValue<QString>(stream);
        break;
    case QMetaType::QByteArray:
        result = readValue<QByteArray>(stream);
        break;
    case QMetaType::QStringList: {
        QStringList list;
        readStringList(stream, &list);
        result = list;
        break;
    }
    case QMetaType::QPoint:
        result = readValue<QPoint>(stream);
        break;
    case QMetaType::QSize:
        result = readValue<QSize>(stream);
        break;
    case QMetaType::QRect:
        result = readValue<QRect>(stream);
        break;
    case QMetaType::QDate: {
        qint64 julianDay = 0;
        stream >> julianDay;
        result = QDate::fromJulianDay(julianDay);
        break;
    }
    case QMetaType::QTime: {
        quint32 msecs = 0;
        stream >> msecs;
        result = msecs < msecsPerDay ? QTime::fromMSecsSinceStartOfDay(int(msecs)) : QTime();
        break;
    }
    case QMetaType::QDateTime: {
        QDateTime dateTime;
        readDateTime(stream, &dateTime);
        result = dateTime;
        break;
    }
    // Types outside this list are refused rather than skipped, since their size is not known here.
    default:
        corrupt(stream);
        return;
    }
    // A read that failed midway leaves value null.
    if (ok(stream))
        *value = result;
}

} // namespace Ipc
