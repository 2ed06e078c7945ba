#pragma once

#include "formats/cmd5.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <functional>

class QIODevice;
struct MessageAttach;

// A stored attachment file: a sequence of QByteArray records, each the qCompress frame of
// one consecutive block of the source file. Writing and reading go block by block, so the
// memory used is a few blocks whatever the size of the file; neither side keeps any state
// outside its object, so each may run on a worker thread.

// Compresses blocks onto an open device and keeps both MD5 sums.
class CAttachWriter
{
public:
    CAttachWriter(QIODevice *target, int compressionLevel);

    // Compresses one block (not empty) and writes it as one record. False on a write error.
    bool writeBlock(const QByteArray &block);
    // Writes out what the device still buffers. False on a write error.
    bool finish();

    QString md5() const;       // of the source blocks so far, lower-case hex
    QString storedMd5() const; // of the records' compressed bytes so far, lower-case hex
    qint64 sourceBytes() const { return m_sourceBytes; }
    qint64 storedBytes() const { return m_storedBytes; }
    QString errorString() const;

private:
    QIODevice *m_target;
    QDataStream m_stream;
    int m_level;
    CMd5 m_md5;
    CMd5 m_storedMd5;
    qint64 m_sourceBytes = 0;
    qint64 m_storedBytes = 0;
};

// Reads the records of a stored file back into the source blocks and hashes them.
class CAttachReader
{
public:
    enum Result {
        Block,           // *block holds the next source block
        End,             // the file ended after a whole record
        ReadError,       // truncated or malformed record; streamStatus() tells how
        DecompressError, // a record that does not uncompress into a block
    };

    explicit CAttachReader(QIODevice *source);

    Result readBlock(QByteArray *block);
    // The next record as stored, not uncompressed nor hashed: Block when one was read.
    Result readRecord(QByteArray *record);
    // The source block a record holds; empty when it does not uncompress into one.
    static QByteArray blockOf(const QByteArray &record);
    // The QDataStream::Status of the last read (0 Ok, 1 ReadPastEnd, 2 ReadCorruptData).
    int streamStatus() const { return int(m_stream.status()); }
    QIODevice *device() const { return m_stream.device(); }
    QString md5() const; // of the blocks read so far, lower-case hex
    qint64 sourceBytes() const { return m_sourceBytes; }

private:
    QDataStream m_stream;
    CMd5 m_md5;
    qint64 m_sourceBytes = 0;
};

// The rules of the stored format, and whole-file storing and restoring, which compress and
// uncompress on worker threads (cattachpipeline.h) into the same bytes the two classes above
// write and read.
class CAttachStore
{
public:
    // Compression level by source size: default up to 30 MiB, fastest up to 100 MiB,
    // stored above that.
    static constexpr qint64 defaultLevelLimit = 31457280;
    static constexpr qint64 fastLevelLimit = 104857600;
    // The largest block the setting allows; readers refuse records of larger blocks.
    static constexpr int maxBlockSize = 65536 * 1024;
    static constexpr int autoLevel = -2;

    static int compressionLevel(qint64 sourceSize);
    // The block size of the setting Details/copyBlockSizeKb in bytes.
    static int blockSize();
    // The largest record a block of maxBlockSize can give at any level.
    static qint64 maxRecordSize();

    struct Options
    {
        int blockSize = 0;                // 0: the setting
        int compressionLevel = autoLevel; // autoLevel: by the source size
        // Asked before every block; true ends the work with *cancelled set.
        std::function<bool()> stop;
        // Told the source bytes done after every block.
        std::function<void(qint64)> progress;
    };

    // Stores sourcePath as targetPath and fills md5, storedMd5, size and storedSize of
    // attach. Returns the error text, empty on success or when cancelled. A partial target
    // is left for the caller to remove.
    static QString store(const QString &sourcePath, const QString &targetPath, MessageAttach *attach,
                         const Options &options, bool *cancelled = nullptr);
    static QString store(const QString &sourcePath, const QString &targetPath, MessageAttach *attach);
    // Restores the source content of a stored file into targetPath and checks it against
    // expectedMd5 (skipped when empty). Returns the error text, empty on success or when
    // cancelled. A partial or mismatching target is left for the caller to remove.
    static QString restore(const QString &storedPath, const QString &targetPath, const QString &expectedMd5,
                           const Options &options, bool *cancelled = nullptr);
    static QString restore(const QString &storedPath, const QString &targetPath, const QString &expectedMd5);
};
