// The logs archive reader and its entry-name check. The input is read as a whole archive
// and also as the inner record of one entry, so that the fuzzer gets past zlib to the
// name and content fields.
#include "core/logsarchive.h"
#include "formats/datastream.h"
#include "fuzz/fuzzsupport.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>

namespace {

// Small, so that a claimed size costs the fuzzer little memory.
constexpr qint64 maxEntrySize = 1024 * 1024;

QByteArray framed(const QByteArray &packed)
{
    QByteArray bytes = QByteArray::fromHex("00000001");
    QDataStream out(&bytes, QIODevice::Append);
    Global::pinStream(out);
    out << packed;
    return bytes;
}

QByteArray record(const QString &name, const QByteArray &content)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << name << content;
    return bytes;
}

void readAll(const QByteArray &archive)
{
    QByteArray bytes = QByteArray::fromRawData(archive.constData(), archive.size());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    CLogsArchiveReader reader(&buffer, maxEntrySize);
    qint32 version = 0;
    if (!reader.readVersion(&version))
        return;
    for (;;) {
        const qint64 before = reader.position();
        QString name;
        QByteArray content;
        const CLogsArchiveReader::Result result = reader.next(&name, &content);
        if (result == CLogsArchiveReader::End || result == CLogsArchiveReader::Cut)
            return;
        if (reader.position() <= before)
            fuzzFailure("the reader did not move on");
        if (result != CLogsArchiveReader::Entry)
            continue;
        if (content.size() > maxEntrySize)
            fuzzFailure("an entry larger than the bound was read");
        // Joined to a target as the import joins it, a name the check lets through stays
        // below that target.
        if (CLogsArchiveReader::isSafeName(name)) {
            const QString root = QStringLiteral("/target");
            if (!QDir::cleanPath(root + QLatin1Char('/') + QDir::cleanPath(name)).startsWith(root + QLatin1Char('/')))
                fuzzFailure("a name leading out of the target passed the check");
        }
    }
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    const QByteArray good = record(QStringLiteral("data/0/log/nirta_user_2026.01.01.log"), "строка\r\n");
    return {framed(qCompress(good)) + framed(qCompress(record(QStringLiteral("apps64.txt"), "a\t- b - 1\n"))).mid(4),
            good, record(QStringLiteral("../x"), "x"), framed(qCompress(record(QStringLiteral("/etc/x"), "x")))};
}

void fuzzOne(const QByteArray &input)
{
    readAll(input);
    readAll(framed(qCompress(input)));
}
