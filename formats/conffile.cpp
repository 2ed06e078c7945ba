#include "formats/conffile.h"

#include "core/access.h"
#include "formats/datastream.h"
#include "core/log.h"
#include "ipc/ipcstream.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <zlib.h>

namespace ConfFile {

namespace {

// zlib cannot make a stream much smaller than a thousandth of its output; together with the
// payload bound this caps what a file may weigh before it is read into memory.
constexpr qint64 maxFileSize = qint64(maxPayloadSize) + 1024 * 1024;

quint32 announcedLength(const QByteArray &data)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

} // namespace

QByteArray uncompress(const QByteArray &data, int maxSize)
{
    if (data.size() <= 4)
        return QByteArray();
    const quint32 announced = announcedLength(data);
    if (announced == 0 || announced > quint32(maxSize))
        return QByteArray();

    QByteArray out(int(announced), Qt::Uninitialized);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return QByteArray();
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData() + 4));
    zs.avail_in = uInt(data.size() - 4);
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(announced);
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

QString save(const QString &path, const QByteArray &payload, const QString &category, const QString &logTemplate)
{
    const QString error = Access::writeProtectedFile(path, qCompress(payload));
    if (!error.isEmpty())
        Global::log(category, logTemplate.arg(error));
    return error;
}

bool checkCount(QDataStream &in, qint32 count, int minItemSize)
{
    if (in.status() != QDataStream::Ok)
        return false;
    if (count < 0 || qint64(count) * minItemSize > Ipc::bytesLeft(in)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

} // namespace ConfFile
