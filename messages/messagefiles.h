#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

class QDataStream;
class QDateTime;

// What the files of a message directory share: their names, the qCompress container and
// the guarded readers for their contents. Every one of these files may come from another
// station through the transport daemon, so nothing read from them is trusted.
namespace MessageFiles {

inline QString messageInfoName() { return QStringLiteral("message.info"); }
inline QString transmitInfoName() { return QStringLiteral("transmit.info"); }
inline QString messageStatesName() { return QStringLiteral("message.states"); }
// The subdirectory of the stored attachments.
inline QString filesDirName() { return QStringLiteral("files"); }

// The largest uncompressed content accepted per file kind. A message file carries the
// whole text; the other two grow only with the receivers and their statuses.
constexpr qint64 maxMessageInfoSize = 256 * 1024 * 1024;
constexpr qint64 maxTransmitInfoSize = 16 * 1024 * 1024;
constexpr qint64 maxMessageStatesSize = 16 * 1024 * 1024;

// qCompress framing: 4-byte big-endian length of the content, then a zlib stream.
QByteArray compress(const QByteArray &data, int level = -1);
// The same frame as compress(), written into *frame so that a buffer used for earlier
// frames is used again instead of fresh memory for every block. False when zlib fails
// (frame then empty).
bool compressInto(const char *data, int size, int level, QByteArray *frame);

// The largest qCompress frame that can hold a content of at most maxContentSize bytes.
qint64 maxFrameSize(qint64 maxContentSize);

// The content of a qCompress frame, or an empty array when the frame is broken, when its
// announced length exceeds limit, or when its compressed bytes could not possibly expand
// to that length. Unlike qUncompress it never allocates more than the announced length:
// a frame that holds more than it announces is broken, not a reason to grow the buffer.
QByteArray uncompress(const QByteArray &frame, qint64 limit);

// Reads a qint32 count of items each taking at least minItemBytes in the stream. A
// negative count or one the remaining bytes cannot hold marks the stream corrupt and
// returns false, before anything is reserved for the items.
bool readCount(QDataStream &stream, qint32 *count, qint64 minItemBytes);

// Date-times as QDataStream writes them, except that a time-zone date-time is written with
// its offset instead of its zone name: the readers refuse zone names from files.
void writeDateTime(QDataStream &stream, const QDateTime &dateTime);
void readDateTime(QDataStream &stream, QDateTime *dateTime);

// The secrecy level a message directory belongs to: the number after "data/" in its
// absolute path (the innermost one), 0 when there is none.
int dirSecrecyLevel(const QDir &dir);

// A FIFO, a device or a socket where a message file should be: opening it could block and
// reading it might never end, so the readers refuse it before opening.
bool isSpecialFile(const QString &path);
// The error string given for such a file.
QString specialFileError();

// One file of a message directory read whole, with as few calls to the system as a plain
// read: it is opened without blocking and refused unless it is a regular file, and a file
// longer than maxBytes is not read at all (its size is still given).
struct ReadResult
{
    enum Status { Read, Missing, NotRegular, OpenFailed, TooLarge };
    Status status = Missing;
    QByteArray data;
    qint64 size = 0;
    QString error; // the system's text for OpenFailed, specialFileError() for NotRegular
};
ReadResult readFile(const QString &path, qint64 maxBytes);

// Sum of sizes that neither wraps nor overflows on hostile values.
qint64 addSizes(qint64 a, qint64 b);

} // namespace MessageFiles
