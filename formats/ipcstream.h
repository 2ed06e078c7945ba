#pragma once

#include <QDataStream>
#include <QDateTime>
#include <QStringList>
#include <QVariant>

// Readers for packet bodies that come from another process. They read the same bytes as
// QDataStream's own operators, but never trust a count or a type from the wire: a broken
// or hostile body sets the stream status instead of allocating without bound, and the
// target is left empty.
namespace Ipc {

// A QStringList: quint32 count, then each QString. The count must fit in the bytes left in
// the stream (every string takes at least its 4-byte length), so a huge count fails at once
// instead of reserving room for billions of entries.
void readStringList(QDataStream &stream, QStringList *list);

// A QDateTime in the Qt 5.11 layout: Julian day (qint64), milliseconds of the day (quint32),
// time spec (qint8), offset (qint32) for OffsetFromUTC. The TimeZone spec is refused: it
// would make Qt open a zone file named by the sender.
void readDateTime(QDataStream &stream, QDateTime *dateTime);

// A QVariant of a simple type: null, Bool, Int, UInt, LongLong, ULongLong, Double, QString,
// QByteArray, QStringList, QPoint, QSize, QRect, QDate, QTime, QDateTime. Any other type
// (containers, user types, GUI types) is refused as corrupt data.
void readVariant(QDataStream &stream, QVariant *value);

// A QString or QByteArray whose length prefix is checked first, so that a hostile length
// allocates nothing; for a QString the prefix counts bytes (two per character). False, with
// the stream status not Ok or the value too long, when it cannot be read within the bound.
bool readBounded(QDataStream &stream, quint32 maxBytes, QString *value);
bool readBounded(QDataStream &stream, quint32 maxBytes, QByteArray *value);

// Bytes the stream can still deliver, 0 when it has no device.
qint64 bytesLeft(const QDataStream &stream);

} // namespace Ipc
