#include "messages/cattachpipeline.h"

#include "formats/datastream.h"
#include "messages/messagefiles.h"

#include <QIODevice>
#include <QFileDevice>
#include <QThread>

namespace {

// A worker per core, at most four: the caller's thread needs only a small share of a core,
// and more workers would only take turns.
int compressingCores()
{
    return qBound(2, QThread::idealThreadCount(), 4);
}

} // namespace

// --- CAttachPipelineWriter ---------------------------------------------------------------

CAttachPipelineWriter::CAttachPipelineWriter(QIODevice *target, int compressionLevel, int workers)
    : m_target(target), m_stream(target), m_level(compressionLevel), m_depth(workers > 0 ? workers + 2 : 1),
      m_sourceSumInWorker(compressionLevel == 0 && workers >= 2),
      m_storedSumInWorker(workers == 1 || m_sourceSumInWorker)
{
    Global::pinStream(m_stream);
    const int compressing = m_sourceSumInWorker ? 1 : workers;
    for (int i = 0; i < compressing; ++i)
        m_threads.emplace_back([this] { work(); });
    if (m_sourceSumInWorker)
        m_threads.emplace_back([this] { sumSources(); });
}

CAttachPipelineWriter::~CAttachPipelineWriter()
{
    stopWorkers();
}

int CAttachPipelineWriter::workersFor(int compressionLevel, qint64 sourceSize, int blockSize)
{
    if (blockSize <= 0 || sourceSize <= blockSize)
        return 0;
    // Level 0 only copies: the two sums are the work, one on each worker, the copy with the
    // stored sum, and the caller's thread is left the reading and writing.
    return compressionLevel == 0 ? 2 : compressingCores();
}

void CAttachPipelineWriter::stopWorkers()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_todo.clear();
        m_toSum.clear();
    }
    m_work.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

QByteArray CAttachPipelineWriter::takeBuffer(int size)
{
    QByteArray buffer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_freeSources.empty()) {
            buffer = std::move(m_freeSources.back());
            m_freeSources.pop_back();
        }
    }
    // Reserved, so that a short last block does not give the memory back.
    buffer.reserve(size);
    buffer.resize(size);
    return buffer;
}

bool CAttachPipelineWriter::compress(Job *job)
{
    QByteArray frame;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_freeFrames.empty()) {
            frame = std::move(m_freeFrames.back());
            m_freeFrames.pop_back();
        }
    }
    const bool compressed = MessageFiles::compressInto(job->source.constData(), job->source.size(), m_level, &frame);
    if (compressed && m_storedSumInWorker)
        m_storedMd5.addData(frame);
    std::lock_guard<std::mutex> lock(m_mutex);
    job->frame = std::move(frame);
    job->failed = !compressed;
    job->done = true;
    return compressed;
}

std::shared_ptr<CAttachPipelineWriter::Job> CAttachPipelineWriter::nextJob(std::deque<std::shared_ptr<Job>> *queue)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_work.wait(lock, [this, queue] { return m_quit || !queue->empty(); });
    if (m_quit)
        return nullptr;
    std::shared_ptr<Job> job = queue->front();
    queue->pop_front();
    return job;
}

void CAttachPipelineWriter::work()
{
    while (const std::shared_ptr<Job> job = nextJob(&m_todo)) {
        compress(job.get());
        m_done.notify_all();
    }
}

void CAttachPipelineWriter::sumSources()
{
    while (const std::shared_ptr<Job> job = nextJob(&m_toSum)) {
        m_md5.addData(job->source);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            job->summed = true;
        }
        m_done.notify_all();
    }
}

void CAttachPipelineWriter::addBlock(const QByteArray &block)
{
    auto job = std::make_shared<Job>();
    job->source = block;
    job->summed = !m_sourceSumInWorker;
    m_inFlight.push_back(job);
    if (!m_threads.empty()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_todo.push_back(job);
            if (m_sourceSumInWorker)
                m_toSum.push_back(job);
        }
        m_work.notify_all();
    }
    // Hashed while a worker already compresses it: both only read the bytes, and a buffer
    // the pool hands out while still shared is copied before it is written into.
    if (!m_sourceSumInWorker)
        m_md5.addData(block);
}

bool CAttachPipelineWriter::writeNext(qint64 *blockBytes)
{
    if (m_inFlight.empty())
        return true;
    const std::shared_ptr<Job> job = m_inFlight.front();
    m_inFlight.pop_front();
    if (m_threads.empty()) {
        compress(job.get());
    } else {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&job] { return job->done && job->summed; });
    }
    {
        // Both sides are done with the source: its buffer can take a later block.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_freeSources.push_back(std::move(job->source));
        job->source = QByteArray();
    }
    // zlib fails only for want of memory: better a failed store than a record that no
    // reader takes.
    if (job->failed)
        return false;
    // The frame starts with the source length, big-endian, as qCompress writes it.
    const auto *p = reinterpret_cast<const uchar *>(job->frame.constData());
    const qint64 size = (qint64(p[0]) << 24) | (qint64(p[1]) << 16) | (qint64(p[2]) << 8) | qint64(p[3]);
    if (!m_storedSumInWorker)
        m_storedMd5.addData(job->frame);
    m_stream << job->frame;
    const qint64 frameSize = job->frame.size();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_freeFrames.push_back(std::move(job->frame));
    }
    if (m_stream.status() != QDataStream::Ok)
        return false;
    m_sourceBytes += size;
    m_storedBytes += 4 + frameSize;
    if (blockBytes)
        *blockBytes = size;
    return true;
}

bool CAttachPipelineWriter::finish()
{
    if (m_stream.status() != QDataStream::Ok)
        return false;
    auto *file = qobject_cast<QFileDevice *>(m_target);
    return !file || file->flush();
}

QString CAttachPipelineWriter::md5() const
{
    return m_md5.hexResult();
}

QString CAttachPipelineWriter::storedMd5() const
{
    // The worker's sum of the last block was added before that block was marked done.
    return m_storedMd5.hexResult();
}

QString CAttachPipelineWriter::errorString() const
{
    return m_target->errorString();
}

// --- CAttachPipelineReader ---------------------------------------------------------------

CAttachPipelineReader::CAttachPipelineReader(QIODevice *source, int workers)
    : m_records(source), m_workers(qMax(0, workers))
{
}

CAttachPipelineReader::~CAttachPipelineReader()
{
    stopWorkers();
}

int CAttachPipelineReader::defaultWorkers()
{
    return compressingCores();
}

void CAttachPipelineReader::stopWorkers()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

void CAttachPipelineReader::uncompress(const QByteArray &record, Item *item)
{
    item->block = CAttachReader::blockOf(record);
    if (item->block.isEmpty())
        item->result = CAttachReader::DecompressError;
}

void CAttachPipelineReader::readAhead()
{
    for (;;) {
        // Holding the device from taking a slot until the record is read keeps the slots
        // in file order.
        std::unique_lock<std::mutex> reading(m_readMutex);
        qint64 slot = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_quit || m_readEnded || m_slots.size() < m_depth; });
            if (m_quit || m_readEnded)
                return;
            slot = m_firstSlot + qint64(m_slots.size());
            m_slots.emplace_back();
        }
        Item item;
        QByteArray record;
        item.result = m_records.readRecord(&record);
        item.status = m_records.streamStatus();
        if (item.result != CAttachReader::Block) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readEnded = true;
        }
        reading.unlock();
        if (item.result == CAttachReader::Block)
            uncompress(record, &item);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The caller may have taken slots from the front meanwhile, never this one.
            item.ready = true;
            m_slots[std::size_t(slot - m_firstSlot)] = std::move(item);
        }
        m_changed.notify_all();
    }
}
CAttachPipelineReader::Item CAttachPipelineReader::take()
{
    Item item;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_slots.empty() && m_slots.front().ready; });
        item = std::move(m_slots.front());
        m_slots.pop_front();
        ++m_firstSlot;
    }
    m_changed.notify_all();
    return item;
}

CAttachReader::Result CAttachPipelineReader::readBlock(QByteArray *block)
{
    block->clear();
    if (m_ended)
        return m_last;
    Item item;
    if (!m_threads.empty()) {
        item = take();
    } else {
        // The first record is read here; the rest, if there is any, by the read-ahead while
        // this thread uncompresses the first.
        QByteArray record;
        item.result = m_records.readRecord(&record);
        item.status = m_records.streamStatus();
        if (item.result == CAttachReader::Block) {
            QIODevice *device = m_records.device();
            if (!m_started && m_workers > 0 && (device->isSequential() || !device->atEnd())) {
                m_depth = std::size_t(m_workers) + 1;
                for (int i = 0; i < m_workers; ++i)
                    m_threads.emplace_back([this] { readAhead(); });
            }
            uncompress(record, &item);
        }
        m_started = true;
    }
    m_status = item.status;
    if (item.result != CAttachReader::Block) {
        m_ended = true;
        m_last = item.result;
        // Nothing after this record is wanted: the read-ahead need not wait to be destroyed.
        stopWorkers();
        return m_last;
    }
    m_md5.addData(item.block);
    m_sourceBytes += item.block.size();
    *block = std::move(item.block);
    return CAttachReader::Block;
}

QString CAttachPipelineReader::md5() const
{
    return m_md5.hexResult();
}

// --- CAttachPipeline ---------------------------------------------------------------------

QString CAttachPipeline::storeBlocks(QIODevice *source, const QString &sourcePath, CAttachPipelineWriter *writer,
                                     int blockSize, const QString &targetPath, const std::function<bool()> &stop,
                                     const std::function<void(qint64)> &blockWritten, bool *cancelled)
{
    *cancelled = false;
    bool sourceEnded = false;
    for (;;) {
        if (stop && stop()) {
            *cancelled = true;
            return QString();
        }
        if (!sourceEnded && writer->canTake()) {
            QByteArray block = writer->takeBuffer(blockSize);
            const qint64 n = source->read(block.data(), blockSize);
            if (n < 0)
                return QStringLiteral("Ошибка чтения данных из файла %1. %2").arg(sourcePath, source->errorString());
            if (n == 0) {
                sourceEnded = true;
                continue;
            }
            block.resize(int(n));
            writer->addBlock(block);
            continue;
        }
        if (!writer->hasPending())
            return QString();
        qint64 written = 0;
        if (!writer->writeNext(&written))
            return QStringLiteral("Ошибка записи данных в файл %1. %2").arg(targetPath, writer->errorString());
        if (blockWritten)
            blockWritten(written);
    }
}
