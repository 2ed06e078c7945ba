/*
 * Reads, loads and saves the compressed conf files. read checks that the file exists, opens it,
 * bounds its size and uncompresses it. load builds on read: it calls reset for a missing file and
 * parse for a readable payload. save compresses the bytes and hands them to
 * Access::writeProtectedFile. Errors are logged under the caller's category and returned as text,
 * and an empty text means success.
 */
#include "core/conffileio.h"

#include "core/access.h"
#include "core/log.h"

#include <QFile>

namespace ConfFile {

namespace {

// zlib cannot make a stream much smaller than a thousandth of its output; together with the
// payload bound this caps what a file may weigh before it is read into memory.
constexpr qint64 maxFileSize = qint64(maxPayloadSize) + 1024 * 1024;

} // namespace

ReadResult read(const QString &path, const QString &category, const QString &logPrefix, OpenError openError)
{
    ReadResult result;
    QFile file(path);
    if (!file.exists()) {
        result.exists = false;
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Не удалось открыть файл для чтения %1")
                           .arg(openError == OpenError::NamesFile ? path : file.errorString());
        Global::log(category, QStringLiteral("%1: %2. %3").arg(logPrefix, result.error, file.errorString()));
        return result;
    }
    // A file larger than maxFileSize is never read, so the payload stays empty and the decoding
    // error below is reported, just as for bytes that uncompress turns into nothing.
    if (file.size() <= maxFileSize)
        result.payload = uncompress(file.readAll());
    if (result.payload.isEmpty()) {
        result.error = QStringLiteral("Не удалось расшифровать файл");
        Global::log(category, QStringLiteral("%1: %2").arg(logPrefix, result.error));
    }
    return result;
}

QString load(const QString &path, const QString &category, const QString &logPrefix,
             const std::function<void()> &reset, const std::function<QString(const QByteArray &)> &parse,
             OpenError openError)
{
    const ReadResult file = read(path, category, logPrefix, openError);
    // A missing file is no error: the store takes its defaults and load returns an empty text.
    if (!file.exists) {
        reset();
        return QString();
    }
    if (!file.error.isEmpty())
        return file.error;
    const QString error = parse(file.payload);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("%1: %2").arg(logPrefix, error));
    return error;
}

QString save(const QString &path, const QByteArray &payload, const QString &category, const QString &logTemplate)
{
    const QString error = Access::writeProtectedFile(path, qCompress(payload));
    if (!error.isEmpty())
        Global::log(category, logTemplate.arg(error));
    return error;
}

} // namespace ConfFile
