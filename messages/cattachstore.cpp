/*
 * Turns an attachment into a stored file of records and back. Each record is a 4-byte big-endian
 * length followed by one compressed block, as QDataStream writes a QByteArray. CAttachWriter and
 * CAttachReader handle one block at a time and keep the MD5 of the source bytes, and the writer
 * also keeps the MD5 of the compressed bytes. CAttachStore::store drives CAttachPipelineWriter
 * through CAttachPipeline::storeBlocks and copies its sums and sizes into the MessageAttach.
 * restore reads through CAttachPipelineReader and compares the restored sum with the one it is
 * given.
 */
#include "messages/cattachstore.h"

#include "core/global.h"
#include "core/settingskeys.h"
#include "formats/datastream.h"
#include "formats/ipcstream.h"
#include "messages/cattachpipeline.h"
#include "messages/cmessage.h"
#include "messages/messagefiles.h"

#include <QFile>
#include <QIODevice>

namespace {

// QDataStream writes a null QByteArray with this length, so no record can hold a block with it.
constexpr quint32 nullRecord = 0xffffffff;

} // namespace

// --- CAttachWriter -----------------------------------------------------------------------

CAttachWriter::CAttachWriter(QIODevice *target, int compressionLevel)
    : m_target(target), m_stream(target), m_level(compressionLevel)
{
    Global::pinStream(m_stream);
}

bool CAttachWriter::writeBlock(const QByteArray &block)
{
    const QByteArray compressed = MessageFiles::compress(block, m_level);
    m_md5.addData(block);
    // The stored sum covers the compressed bytes only, not the length prefix that the stream adds.
    m_storedMd5.addData(compressed);
    m_stream << compressed;
    if (m_stream.status() != QDataStream::Ok)
        return false;
    m_sourceBytes += block.size();
    // The 4 counts the quint32 length prefix, so a 1000-byte frame adds 1004.
    m_storedBytes += 4 + compressed.size();
    return true;
}

bool CAttachWriter::finish()
{
    if (m_stream.status() != QDataStream::Ok)
        return false;
    auto *file = qobject_cast<QFileDevice *>(m_target);
    // Only a file device buffers writes that can still fail here; any other device is done once
    // the stream is in order.
    return !file || file->flush();
}

QString CAttachWriter::md5() const
{
    return m_md5.hexResult();
}

QString CAttachWriter::storedMd5() const
{
    return m_storedMd5.hexResult();
}

QString CAttachWriter::errorString() const
{
    return m_target->errorString();
}

// --- CAttachReader -----------------------------------------------------------------------

CAttachReader::CAttachReader(QIODevice *source) : m_stream(source)
{
    Global::pinStream(m_stream);
}

CAttachReader::Result CAttachReader::readBlock(QByteArray *block)
{
    QByteArray record;
    const Result result = readRecord(&record);
    block->clear();
    if (result != Block)
        return result;
    *block = blockOf(record);
    // Blocks are never written empty, so an empty result can only mean the record did not
    // uncompress.
    if (block->isEmpty())
        return DecompressError;
    m_md5.addData(*block);
    m_sourceBytes += block->size();
    return Block;
}

CAttachReader::Result CAttachReader::readRecord(QByteArray *record)
{
    record->clear();
    // A status set by an earlier failure stays, so every later call gives ReadError again.
    if (m_stream.status() != QDataStream::Ok)
        return ReadError;
    if (m_stream.atEnd())
        return End;
    quint32 length = 0;
    m_stream >> length;
    if (m_stream.status() != QDataStream::Ok)
        return ReadError;
    if (length == nullRecord)
        return DecompressError;
    // Checked before allocating, so a corrupt length cannot ask for more memory than the largest
    // frame of a block.
    if (length > CAttachStore::maxRecordSize()) {
        m_stream.setStatus(QDataStream::ReadCorruptData);
        return ReadError;
    }
    // A record longer than the rest of the file is cut off; known before reading any of it.
    if (!m_stream.device()->isSequential() && qint64(length) > Ipc::bytesLeft(m_stream)) {
        m_stream.setStatus(QDataStream::ReadPastEnd);
        return ReadError;
    }
    QByteArray bytes(int(length), Qt::Uninitialized);
    if (m_stream.readRawData(bytes.data(), int(length)) != int(length)) {
        m_stream.setStatus(QDataStream::ReadPastEnd);
        return ReadError;
    }
    *record = bytes;
    return Block;
}

QByteArray CAttachReader::blockOf(const QByteArray &record)
{
    return MessageFiles::uncompress(record, CAttachStore::maxBlockSize);
}

QString CAttachReader::md5() const
{
    return m_md5.hexResult();
}

// --- CAttachStore ------------------------------------------------------------------------

int CAttachStore::compressionLevel(qint64 sourceSize)
{
    // Small files get -1, files up to fastLevelLimit get level 1, and larger ones get 0, which the
    // pipeline treats as little more than a copy.
    if (sourceSize <= defaultLevelLimit)
        return -1;
    if (sourceSize <= fastLevelLimit)
        return 1;
    return 0;
}

int CAttachStore::blockSize()
{
    return Keys::copyBlockSizeKb * 1024;
}

qint64 CAttachStore::maxRecordSize()
{
    return MessageFiles::maxFrameSize(maxBlockSize);
}

QString CAttachStore::store(const QString &sourcePath, const QString &targetPath, MessageAttach *attach)
{
    return store(sourcePath, targetPath, attach, Options());
}

QString CAttachStore::store(const QString &sourcePath, const QString &targetPath, MessageAttach *attach,
                            const Options &options, bool *cancelled)
{
    if (cancelled)
        *cancelled = false;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("Не удалось открыть файл %1 для чтения").arg(sourcePath);
    QFile target;
    if (!Global::openNewFile(targetPath, true, &target).isEmpty())
        return QStringLiteral("Не удалось открыть файл %1 для записи").arg(targetPath);

    const int level = options.compressionLevel == autoLevel ? compressionLevel(source.size())
                                                             : options.compressionLevel;
    // A block size given in the options is capped at maxBlockSize, so a reader's limit on records
    // still holds. Zero or a negative value falls back to the setting.
    const int size = options.blockSize > 0 ? qMin(options.blockSize, maxBlockSize) : blockSize();
    // A source that fits in one block gets no workers. For example, 3 MB in 1 MB blocks at level 0
    // gets 2 workers.
    CAttachPipelineWriter writer(&target, level, CAttachPipelineWriter::workersFor(level, source.size(), size));
    bool stopped = false;
    const QString error = CAttachPipeline::storeBlocks(
        &source, sourcePath, &writer, size, targetPath, options.stop,
        [&](qint64) {
            // The callback is told the running total of source bytes written, not the size of the
            // block.
            if (options.progress)
                options.progress(writer.sourceBytes());
        },
        &stopped);
    if (cancelled)
        *cancelled = stopped;
    // On an error or a stop, the partial target is left as written and the attach is not changed.
    if (!error.isEmpty() || stopped)
        return error;
    if (!writer.finish())
        return QStringLiteral("Ошибка записи данных в файл %1. %2").arg(targetPath, writer.errorString());
    target.close();
    attach->md5 = writer.md5();
    attach->storedMd5 = writer.storedMd5();
    attach->size = writer.sourceBytes();
    attach->storedSize = writer.storedBytes();
    return QString();
}

QString CAttachStore::restore(const QString &storedPath, const QString &targetPath, const QString &expectedMd5)
{
    return restore(storedPath, targetPath, expectedMd5, Options());
}

QString CAttachStore::restore(const QString &storedPath, const QString &targetPath, const QString &expectedMd5,
                              const Options &options, bool *cancelled)
{
    if (cancelled)
        *cancelled = false;
    QFile stored(storedPath);
    // Special files are refused before they are opened, and they get the same message as a file
    // that fails to open.
    if (MessageFiles::isSpecialFile(storedPath) || !stored.open(QIODevice::ReadOnly))
        return QStringLiteral("Не удалось открыть файл '%1' для чтения").arg(storedPath);
    QFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("Не удалось открыть файл '%1' для записи").arg(targetPath);

    CAttachPipelineReader reader(&stored);
    QByteArray block;
    for (;;) {
        // Asked before each block, so a stop leaves the target holding only whole blocks.
        if (options.stop && options.stop()) {
            if (cancelled)
                *cancelled = true;
            return QString();
        }
        const CAttachReader::Result result = reader.readBlock(&block);
        if (result == CAttachReader::End)
            break;
        if (result == CAttachReader::ReadError)
            return QStringLiteral("Ошибка чтения файла '%1': QDataStream status %2").arg(storedPath).arg(reader.streamStatus());
        if (result == CAttachReader::DecompressError)
            return QStringLiteral("Ошибка расшифрования файла '%1'").arg(storedPath);
        if (!Global::writeAll(&target, block))
            return QStringLiteral("Ошибка записи данных в файл %1. %2").arg(targetPath, target.errorString());
        if (options.progress)
            options.progress(reader.sourceBytes());
    }
    // Flushing first lets a failed write be reported, because close() gives no result.
    if (!target.flush())
        return QStringLiteral("Ошибка записи данных в файл %1. %2").arg(targetPath, target.errorString());
    target.close();
    // md5() gives lower-case hex, so the expected sum is lowered before the comparison. An empty
    // expected sum skips the check.
    if (!expectedMd5.isEmpty() && reader.md5() != expectedMd5.toLower())
        return QStringLiteral("Контрольная сумма файла '%1' не совпадает с оригинальной").arg(targetPath);
    return QString();
}
