#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QDataStream;

// The container shared by the conf files of the settings directory: qCompress framing (a
// 4-byte big-endian length, then a zlib stream) around a pinned QDataStream payload that
// begins with a qint32 format version. The files may come from another station (an
// address-book export), so every reader here is bounded.
namespace ConfFile {

// The largest payload a conf file may announce. The real files are a few kilobytes; an
// announced size beyond this is a broken or hostile file, not a reason to allocate.
constexpr int maxPayloadSize = 64 * 1024 * 1024;

// qUncompress with a bound: the announced length must be within maxSize, the zlib stream
// complete, and the output no longer than announced (qUncompress would grow its buffer
// without limit for a stream that inflates beyond what it claims). Empty on any failure.
QByteArray uncompress(const QByteArray &data, int maxSize = maxPayloadSize);

struct ReadResult
{
    QString error;      // empty on success and for a missing file
    bool exists = true; // false: no file, nothing read, no error
    QByteArray payload; // uncompressed, never empty on success
};

// What the open error "Не удалось открыть файл для чтения %1" names: the file for most
// stores, the system's reason for the channels file.
enum class OpenError { NamesFile, NamesReason };

// Reads and uncompresses a conf file. Errors are logged under the category as
// "<logPrefix>: <error>" (with ". <device error>" for an open failure).
ReadResult read(const QString &path, const QString &category, const QString &logPrefix,
                OpenError openError = OpenError::NamesFile);

// The load of a settings store: a missing file calls reset (the store's defaults); an
// unreadable one returns the error of read; otherwise parse takes the payload and its error
// is logged as "<logPrefix>: <error>" and returned. The store keeps its content on errors.
QString load(const QString &path, const QString &category, const QString &logPrefix,
             const std::function<void()> &reset, const std::function<QString(const QByteArray &)> &parse,
             OpenError openError = OpenError::NamesFile);

// Reads the leading version of a payload; returns the version mismatch text, or the damage
// text when not even the version can be read.
QString checkVersion(QDataStream &in, qint32 expected, const QString &damagedText);

// The stream status after a record has been read, as an error text.
QString streamError(const QDataStream &in, const QString &damagedText);

// Compresses the payload and writes it by the protected route; a direct write's error is
// logged with logTemplate ("%1" = error) and returned.
QString save(const QString &path, const QByteArray &payload, const QString &category, const QString &logTemplate);

// A bounded count field: negative, or more items than the bytes left could hold at
// minItemSize bytes each, marks the stream corrupt and gives false.
bool checkCount(QDataStream &in, qint32 count, int minItemSize);

} // namespace ConfFile
