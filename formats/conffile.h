#pragma once

#include <QByteArray>
#include <QString>

class QDataStream;

// The container shared by the conf files of the settings directory: qCompress framing (a
// 4-byte big-endian length, then a zlib stream) around a pinned QDataStream payload that
// begins with a qint32 format version. The files may come from another station (an
// address-book export), so every reader here is bounded. Reading and writing the files
// themselves is core/conffileio.h.
namespace ConfFile {

// The largest payload a conf file may announce. The real files are a few kilobytes; an
// announced size beyond this is a broken or hostile file, not a reason to allocate.
constexpr int maxPayloadSize = 64 * 1024 * 1024;

// qUncompress with a bound: the announced length must be within maxSize, the zlib stream
// complete, and the output no longer than announced (qUncompress would grow its buffer
// without limit for a stream that inflates beyond what it claims). Empty on any failure.
QByteArray uncompress(const QByteArray &data, int maxSize = maxPayloadSize);

// Reads the leading version of a payload; returns the version mismatch text, or the damage
// text when not even the version can be read.
QString checkVersion(QDataStream &in, qint32 expected, const QString &damagedText);

// The stream status after a record has been read, as an error text.
QString streamError(const QDataStream &in, const QString &damagedText);

// A bounded count field: negative, or more items than the bytes left could hold at
// minItemSize bytes each, marks the stream corrupt and gives false.
bool checkCount(QDataStream &in, qint32 count, int minItemSize);

} // namespace ConfFile
