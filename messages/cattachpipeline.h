#pragma once

#include "formats/cmd5.h"
#include "messages/cattachstore.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QIODevice;

// Storing and restoring attachments on more than one core. Compressing a block costs
// several times what reading, hashing and writing it cost, so the blocks are compressed
// (or uncompressed) on threads of these classes while the caller's thread reads, hashes
// and writes; the records still go out strictly in block order, so a stored file is
// byte for byte what CAttachWriter writes. At level 0, where compressing is little more
// than a copy, the work divided is the two MD5 sums instead, each on a thread of its own.
// The threads are their own, not the global pool: other work may fill that pool and stall
// a copy the operator is waiting for. At most a few blocks are in flight, whatever the
// size of the file.

// Compresses the source blocks handed to it on worker threads and writes their records
// onto an open device in block order, keeping both MD5 sums. The caller alternates between
// handing over blocks while canTake() and writing the oldest one out; see
// CAttachPipeline::storeBlocks.
class CAttachPipelineWriter
{
public:
    // workers: compressing threads; 0 compresses on the caller's thread (a file of one block
    // gains nothing from a thread it must first start). At level 0, two or more mean one
    // copying worker and one for the source sum.
    CAttachPipelineWriter(QIODevice *target, int compressionLevel, int workers);
    // Stops the workers; blocks still in flight are dropped unwritten.
    ~CAttachPipelineWriter();
    CAttachPipelineWriter(const CAttachPipelineWriter &) = delete;
    CAttachPipelineWriter &operator=(const CAttachPipelineWriter &) = delete;

    // The workers for a source of sourceSize bytes in blocks of blockSize at a level.
    static int workersFor(int compressionLevel, qint64 sourceSize, int blockSize);

    bool canTake() const { return int(m_inFlight.size()) < m_depth; }
    // A buffer of size bytes to read the next block into: one of an earlier block when there
    // is one free, so that the blocks do not each cost fresh memory.
    QByteArray takeBuffer(int size);
    bool hasPending() const { return !m_inFlight.empty(); }
    // Takes the next source block (not empty) and hashes it. The block is shared with the
    // worker, not copied: it must own its bytes (no QByteArray::fromRawData over a buffer
    // the caller reuses).
    void addBlock(const QByteArray &block);
    // Waits for the oldest block and writes its record. False on a write error. The size
    // of the block written is in *blockBytes.
    bool writeNext(qint64 *blockBytes = nullptr);
    // Writes out what the device still buffers. False on a write error.
    bool finish();

    // Of the source blocks, lower-case hex; whole once every block taken has been written.
    QString md5() const;
    QString storedMd5() const; // of the records' compressed bytes written so far
    qint64 sourceBytes() const { return m_sourceBytes; } // of the blocks written
    qint64 storedBytes() const { return m_storedBytes; }
    QString errorString() const;

private:
    struct Job
    {
        QByteArray source;
        QByteArray frame;
        bool done = false;
        bool failed = false;
        bool summed = false; // the source sum has taken it
    };

    // The next job of a queue, null once the workers are to stop.
    std::shared_ptr<Job> nextJob(std::deque<std::shared_ptr<Job>> *queue);
    void work();
    void sumSources();
    void stopWorkers();
    bool compress(Job *job);

    QIODevice *m_target;
    QDataStream m_stream;
    int m_level;
    int m_depth;
    // At level 0, where compressing is little more than a copy, the two sums are the work
    // to divide: the source sum goes to a thread of its own, in block order, and a single
    // worker copies, also in order, and keeps the stored sum. A single worker at any level
    // keeps the stored sum too, and the caller's thread the source sum.
    bool m_sourceSumInWorker;
    bool m_storedSumInWorker;
    CMd5 m_md5;
    CMd5 m_storedMd5;
    qint64 m_sourceBytes = 0;
    qint64 m_storedBytes = 0;

    std::deque<std::shared_ptr<Job>> m_inFlight; // block order; the caller's thread only
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Job>> m_todo; // not yet taken by a worker
    std::deque<std::shared_ptr<Job>> m_toSum; // not yet taken by the source sum
    std::vector<QByteArray> m_freeSources;
    std::vector<QByteArray> m_freeFrames;
    bool m_quit = false;
    std::vector<std::thread> m_threads;
};

// Reads the records of a stored file back into the source blocks like CAttachReader, with
// the next records read and uncompressed on threads of its own while the caller hashes and
// writes the block before. The workers take turns at the device, so the records are read
// in order, and uncompress side by side. A file of a single record is read on the caller's
// thread alone.
class CAttachPipelineReader
{
public:
    // workers: read-ahead threads once the file turns out to hold more than one record.
    explicit CAttachPipelineReader(QIODevice *source, int workers = defaultWorkers());
    // Stops the read-ahead; the device is the caller's again.
    ~CAttachPipelineReader();
    CAttachPipelineReader(const CAttachPipelineReader &) = delete;
    CAttachPipelineReader &operator=(const CAttachPipelineReader &) = delete;

    static int defaultWorkers();

    // As CAttachReader::readBlock; after the first result other than Block, every call gives
    // that result again.
    CAttachReader::Result readBlock(QByteArray *block);
    int streamStatus() const { return m_status; }
    QString md5() const;
    qint64 sourceBytes() const { return m_sourceBytes; }

private:
    struct Item
    {
        CAttachReader::Result result = CAttachReader::End;
        QByteArray block;
        int status = 0;
        bool ready = false;
    };

    static void uncompress(const QByteArray &record, Item *item);
    void readAhead();
    Item take();
    void stopWorkers();

    CAttachReader m_records;
    int m_workers;
    CMd5 m_md5;
    qint64 m_sourceBytes = 0;
    int m_status = 0;
    bool m_started = false;
    bool m_ended = false;
    CAttachReader::Result m_last = CAttachReader::Block;

    std::mutex m_readMutex; // the device, one worker at a time
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_slots; // the records after the last one taken, in file order
    qint64 m_firstSlot = 0;   // the number of the record in the first slot
    std::size_t m_depth = 0;
    bool m_readEnded = false;
    bool m_quit = false;
    std::vector<std::thread> m_threads;
};

namespace CAttachPipeline {

// The loop of a store over open devices: reads sourcePath's blocks, hands them to the
// writer, writes the records in order. stop is asked before every block read and every
// block written; blockWritten (may be empty) is told the source bytes of each record
// written. Returns the error text with the texts of CAttachStore::store, empty on success
// or when stopped (*cancelled set). The writer is not finished here.
QString storeBlocks(QIODevice *source, const QString &sourcePath, CAttachPipelineWriter *writer, int blockSize,
                    const QString &targetPath, const std::function<bool()> &stop,
                    const std::function<void(qint64)> &blockWritten, bool *cancelled);

} // namespace CAttachPipeline
