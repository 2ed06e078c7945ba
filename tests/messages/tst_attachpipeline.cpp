// Storing and restoring attachments on worker threads: level 0's frames, written without
// zlib, against zlib's, and our MD5 against Qt's; the stored bytes against a plain one-block-at-a-time compress loop,
// whatever the number of workers; restoring with the read-ahead against the one-thread
// reader on sound and damaged files; and a stop in the middle, after which no thread of
// the pipeline is left.
#include "formats/cmd5.h"
#include "formats/storedzlib.h"
#include "messages/cattachpipeline.h"
#include "messages/cattachstore.h"
#include "messages/cmessage.h"
#include "messages/messagefiles.h"
#include "tests/messages/attachtestsupport.h"
#include "tests/messages/handbytes.h"
#include "tests/support/testinstallation.h"

#include <QBuffer>
#include <QtTest>
#include <zlib.h>

using namespace Hand;
using AttachTest::md5;
using AttachTest::readFile;
using AttachTest::writeFile;

namespace {

// Text with noise: compresses, differently at each level, and no two blocks alike.
QByteArray sourceData(int size, quint32 seed = 11)
{
    // Seeded, so the same size and seed always give the same bytes; callers pass the size or an
    // index as the seed to vary content between rows.
    return AttachTest::noisyText(size, seed, QStringLiteral("Строка %1 сводки: "), 10);
}

// The stored format as one thread has always written it: each block through qCompress,
// each frame as a QByteArray of a stream pinned to the format's version.
struct Reference
{
    // The whole stored file: each frame preceded by its 32-bit length, as QDataStream writes a
    // QByteArray.
    QByteArray file;
    QByteArray frames; // what the stored sum covers
    // Source bytes consumed after each block, the values the progress callback must report: for
    // 9000 bytes in 4096-byte blocks, 4096, 8192 and 9000.
    QList<qint64> progress;
};

Reference reference(const QByteArray &source, int blockSize, int level)
{
    Reference ref;
    QBuffer buffer(&ref.file);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    // The pinned version and big-endian order fix how each QByteArray is serialised, so the
    // reference stays comparable byte for byte.
    stream.setVersion(QDataStream::Qt_5_11);
    stream.setByteOrder(QDataStream::BigEndian);
    // An empty source gives no frames and an empty file, not one empty frame.
    for (int offset = 0; offset < source.size(); offset += blockSize) {
        const QByteArray frame = qCompress(source.mid(offset, blockSize), level);
        stream << frame;
        ref.frames += frame;
        // The last block may be short, so progress is capped at the source size.
        ref.progress << qMin(offset + blockSize, source.size());
    }
    return ref;
}

// The threads of this process; a pipeline that leaves one behind shows here.
int threadCount()
{
    // Linux /proc lists one entry per thread of this process under task.
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Reads a stored file to its end with either reader: the blocks and the result that ended it.
template<typename Reader>
QString readTrace(const QByteArray &stored, QByteArray *content)
{
    // Copied so the QBuffer has a non-const array to point at.
    QByteArray bytes = stored;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Reader reader(&buffer);
    content->clear();
    QByteArray block;
    QStringList blocks;
    for (;;) {
        const CAttachReader::Result result = reader.readBlock(&block);
        // Any result other than Block ends the loop, including a clean End; the trace then holds
        // block count, result code, stream status and the running MD5, so two readers agree only
        // if all four match.
        if (result != CAttachReader::Block)
            return QStringLiteral("%1 blocks, result %2, status %3, md5 %4")
                .arg(blocks.size())
                .arg(int(result))
                .arg(reader.streamStatus())
                .arg(reader.md5());
        // Only the number of sizes reaches the trace; the content itself is returned for the
        // caller to compare.
        blocks << QString::number(block.size());
        *content += block;
    }
}

} // namespace

class TestAttachPipeline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void levelZeroFrameIsZlibs_data();
    void levelZeroFrameIsZlibs();
    void adlerIsZlibs();
    void md5IsQtsHoweverFed();
    void storeIsTheOneThreadFormat_data();
    void storeIsTheOneThreadFormat();
    void writerOrderWithAnyWorkers_data();
    void writerOrderWithAnyWorkers();
    void readersAgree_data();
    void readersAgree();
    void restoreStopsWhereOneThreadStopped_data();
    void restoreStopsWhereOneThreadStopped();
    void threadsOnlyForLargeFiles();
    void stopInTheMiddle_data();
    void stopInTheMiddle();

private:
    // Every file of these tests lives under work/ of the test installation, created in
    // initTestCase.
    QString path(const QString &name) const { return m_inst.path(QStringLiteral("work/") + name); }
    TestInstallation m_inst;
};

void TestAttachPipeline::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    QVERIFY(QDir().mkpath(m_inst.path(QStringLiteral("work"))));
}

void TestAttachPipeline::levelZeroFrameIsZlibs_data()
{
    QTest::addColumn<int>("size");
    // Around the 65535 bytes of a stored block and its multiples, and a block of the store.
    for (int size : {1, 2, 15, 16, 17, 5552, 65534, 65535, 65536, 2 * 65535, 2 * 65535 + 1, 1 << 20,
                     (1 << 21) + 7})
        QTest::addRow("%d bytes", size) << size;
}

void TestAttachPipeline::levelZeroFrameIsZlibs()
{
    QFETCH(int, size);
    // All 0xff as well as text: the sum's halves reach their largest with it.
    for (const QByteArray &source : {sourceData(size, quint32(size)), QByteArray(size, char(0xff))}) {
        // Starts non-empty, to show that compressInto replaces the frame and does not append to
        // it.
        QByteArray frame("left over from an earlier block");
        QVERIFY(MessageFiles::compressInto(source.constData(), source.size(), 0, &frame));
        // A level 0 frame must equal qCompress byte for byte, including its 4-byte size prefix and
        // the zlib header and trailer, and must decompress back to the source.
        QCOMPARE(frame, qCompress(source, 0));
        QCOMPARE(qUncompress(frame), source);
    }
}

void TestAttachPipeline::adlerIsZlibs()
{
    QRandomGenerator random(7);
    // 300000 random bytes, then a 30000-byte run of 0xff placed at offset 100000.
    QByteArray data(300000, Qt::Uninitialized);
    for (char &c : data)
        c = char(random.bounded(256));
    data.replace(100000, 30000, QByteArray(30000, char(0xff)));
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    for (int i = 0; i < 400; ++i) {
        // Any start, so that loads are unaligned; any length, so that every tail is taken.
        const int offset = int(random.bounded(64));
        // The first 40 rounds take lengths 0 to 39, so the empty case and short tails are covered;
        // later lengths stay below the buffer size less 64, and since the offset is under 64,
        // offset plus length stays in range.
        const int length = i < 40 ? i : int(random.bounded(data.size() - 64));
        // Every third round starts from 1, Adler-32's initial value; the others join two random
        // halves, each below the modulus 65521, so the start is a valid running sum.
        const quint32 start = i % 3 == 0 ? 1 : quint32(random.bounded(65521)) << 16 | quint32(random.bounded(65521));
        QCOMPARE(StoredZlib::adler32(start, bytes + offset, length),
                 quint32(::adler32(start, bytes + offset, uInt(length))));
    }
}

void TestAttachPipeline::md5IsQtsHoweverFed()
{
    QRandomGenerator random(5);
    QByteArray data(200000, Qt::Uninitialized);
    for (char &c : data)
        c = char(random.bounded(256));
    for (int i = 0; i < 300; ++i) {
        // Every length up to a few blocks, around the padding's 56 bytes, then longer ones,
        // each fed in pieces that cut the 64-byte blocks anywhere.
        const int length = i < 200 ? i : int(random.bounded(data.size()));
        const QByteArray whole = data.left(length);
        CMd5 ours;
        for (int done = 0; done < length;) {
            // Odd rounds feed pieces under 100 bytes and even ones pieces up to 70000, so pieces
            // both split and span 64-byte blocks; a zero-length piece can come up and is fed as
            // well.
            const int piece = qMin(length - done, int(random.bounded(i % 2 ? 100 : 70000)));
            ours.addData(whole.constData() + done, piece);
            done += piece;
        }
        QCOMPARE(ours.result(), QCryptographicHash::hash(whole, QCryptographicHash::Md5));
    }
    // The sum so far leaves the sum going on.
    CMd5 going;
    going.addData(data.left(100));
    // The intermediate result is discarded; only the final comparison matters.
    going.result();
    going.addData(data.mid(100, 1000));
    QCOMPARE(going.result(), QCryptographicHash::hash(data.left(1100), QCryptographicHash::Md5));
}

void TestAttachPipeline::storeIsTheOneThreadFormat_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("size");
    const int block = 4096;
    // -1 is zlib's default level, 1 the fastest, 0 stored without compression.
    for (int level : {-1, 1, 0}) {
        const QByteArray name = "level " + QByteArray::number(level);
        // 9 * 4096 + 1234 = 38098 bytes: nine full blocks and a last one of 1234.
        QTest::newRow(name + ", blocks and a partial one") << level << 9 * block + 1234;
        QTest::newRow(name + ", whole blocks") << level << 6 * block;
        QTest::newRow(name + ", two blocks") << level << block + 1;
        QTest::newRow(name + ", one block") << level << block;
        QTest::newRow(name + ", part of a block") << level << 700;
        QTest::newRow(name + ", empty") << level << 0;
    }
}

void TestAttachPipeline::storeIsTheOneThreadFormat()
{
    QFETCH(int, level);
    QFETCH(int, size);
    const int blockSize = 4096;
    const QByteArray source = sourceData(size, quint32(size));
    const Reference ref = reference(source, blockSize, level);
    const QString sourcePath = path(QStringLiteral("format.src"));
    const QString storedPath = path(QStringLiteral("format.stored"));
    // Removed first so a file from an earlier row is never compared.
    QFile::remove(storedPath);
    QVERIFY(writeFile(sourcePath, source));

    MessageAttach attach;
    CAttachStore::Options options;
    options.blockSize = blockSize;
    options.compressionLevel = level;
    QList<qint64> progress;
    options.progress = [&progress](qint64 done) { progress << done; };
    // Starts true, so the check below shows that store clears it when nothing stops it.
    bool cancelled = true;
    QCOMPARE(CAttachStore::store(sourcePath, storedPath, &attach, options, &cancelled), QString());
    QVERIFY(!cancelled);
    // Whatever the threading inside, the stored bytes must match the one-thread reference exactly.
    QCOMPARE(readFile(storedPath), ref.file);
    QCOMPARE(attach.md5, md5(source));
    // storedMd5 covers the frames only, without their 4-byte record lengths.
    QCOMPARE(attach.storedMd5, md5(ref.frames));
    QCOMPARE(attach.size, qint64(size));
    QCOMPARE(attach.storedSize, qint64(ref.file.size()));
    // One progress call per block with the cumulative source bytes, and none at all for an empty
    // source.
    QCOMPARE(progress, ref.progress);

    const QString restoredPath = path(QStringLiteral("format.restored"));
    progress.clear();
    // Restore takes the same options, and its progress must report the same cumulative source
    // bytes per block as store did.
    QCOMPARE(CAttachStore::restore(storedPath, restoredPath, attach.md5, options, &cancelled), QString());
    QVERIFY(!cancelled);
    QCOMPARE(readFile(restoredPath), source);
    QCOMPARE(progress, ref.progress);
}

void TestAttachPipeline::writerOrderWithAnyWorkers_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("level");
    // Zero, one and several workers must all produce the same bytes in the same order.
    for (int workers : {0, 1, 2, 5}) {
        for (int level : {-1, 0})
            QTest::addRow("%d workers, level %d", workers, level) << workers << level;
    }
}

void TestAttachPipeline::writerOrderWithAnyWorkers()
{
    QFETCH(int, workers);
    QFETCH(int, level);
    // Blocks of very different cost, so that a later block is often ready first.
    QByteArray source;
    QList<int> sizes;
    for (int i = 0; i < 40; ++i) {
        // Every third block is 20000 bytes, the rest 300 + i; odd blocks are noisy text and even
        // ones a single repeated letter, so compression cost varies widely.
        const int size = (i % 3 == 0) ? 20000 : 300 + i;
        sizes << size;
        source += i % 2 ? sourceData(size, quint32(i)) : QByteArray(size, char('a' + i % 26));
    }
    QByteArray expected;
    QByteArray frames;
    {
        QBuffer buffer(&expected);
        buffer.open(QIODevice::WriteOnly);
        QDataStream stream(&buffer);
        // No byte order is set: QDataStream defaults to big-endian, the same as the stored format.
        stream.setVersion(QDataStream::Qt_5_11);
        int offset = 0;
        for (int size : qAsConst(sizes)) {
            const QByteArray frame = qCompress(source.mid(offset, size), level);
            stream << frame;
            frames += frame;
            offset += size;
        }
    }

    QByteArray written;
    QBuffer buffer(&written);
    buffer.open(QIODevice::WriteOnly);
    CAttachPipelineWriter writer(&buffer, level, workers);
    int offset = 0;
    QList<qint64> blockBytes;
    for (int size : qAsConst(sizes)) {
        // The writer takes a block only while canTake() holds; until then each writeNext() writes
        // the next frame in source order and reports its block's source bytes, and this loop
        // relies on that freeing room.
        while (!writer.canTake()) {
            qint64 bytes = 0;
            QVERIFY(writer.writeNext(&bytes));
            blockBytes << bytes;
        }
        writer.addBlock(source.mid(offset, size));
        offset += size;
    }
    // After the last block, pending frames are written out; finish() comes only once none remain.
    while (writer.hasPending()) {
        qint64 bytes = 0;
        QVERIFY(writer.writeNext(&bytes));
        blockBytes << bytes;
    }
    QVERIFY(writer.finish());
    QCOMPARE(written, expected);
    QCOMPARE(blockBytes.size(), sizes.size());
    // Each writeNext must report the source size of the block it wrote, in the order added, which
    // shows frames leave in source order.
    for (int i = 0; i < sizes.size(); ++i)
        QCOMPARE(blockBytes.at(i), qint64(sizes.at(i)));
    QCOMPARE(writer.md5(), md5(source));
    QCOMPARE(writer.storedMd5(), md5(frames));
    QCOMPARE(writer.sourceBytes(), qint64(source.size()));
    QCOMPARE(writer.storedBytes(), qint64(expected.size()));
}

void TestAttachPipeline::readersAgree_data()
{
    QTest::addColumn<QByteArray>("stored");
    QByteArray good;
    QList<int> starts;
    for (int i = 0; i < 6; ++i) {
        starts << good.size();
        // Default-level qCompress; each record is built by hand as its length plus the frame.
        const QByteArray frame = qCompress(sourceData(3000, quint32(i)));
        good += i32(frame.size()) + frame;
    }
    // Offset of the fourth record, where each damage below is placed.
    const int third = starts.at(3);
    QTest::newRow("sound") << good;
    QTest::newRow("one record") << good.left(starts.at(1));
    QTest::newRow("empty") << QByteArray();
    QByteArray broken = good;
    // Byte 12 of the fourth record lies in the deflate data, past the record length, qCompress
    // size prefix and zlib header.
    broken[third + 12] = char(broken[third + 12] ^ 0x55);
    QTest::newRow("corrupt record in the middle") << broken;
    QTest::newRow("cut in the middle") << good.left(third + 100);
    // Two bytes into the fourth record's 4-byte length.
    QTest::newRow("cut inside a length") << good.left(third + 2);
    // A length of -1 is how QDataStream marks a null QByteArray.
    QTest::newRow("null record in the middle") << good.left(third) + i32(-1) + good.mid(third);
    // 0xfffffff0 as an unsigned length, far past any block limit.
    QTest::newRow("length over the limit in the middle") << good.left(third) + i32(-16) + good.mid(third);
    QTest::newRow("garbage after the records") << good + "xyz";
}

void TestAttachPipeline::readersAgree()
{
    QFETCH(QByteArray, stored);
    QByteArray serial;
    QByteArray pipelined;
    // The pipelined reader may work ahead, but it must stop on the same record with the same
    // result, status and sum as the one-thread reader, having delivered the same content.
    QCOMPARE(readTrace<CAttachPipelineReader>(stored, &pipelined), readTrace<CAttachReader>(stored, &serial));
    QCOMPARE(pipelined, serial);
}

void TestAttachPipeline::restoreStopsWhereOneThreadStopped_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error"); // %F: the stored file
    QTest::newRow("corrupt record") << "corrupt" << "Ошибка расшифрования файла '%F'";
    // Status 1 is QDataStream::ReadPastEnd.
    QTest::newRow("truncated") << "truncate" << "Ошибка чтения файла '%F': QDataStream status 1";
}

void TestAttachPipeline::restoreStopsWhereOneThreadStopped()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    // Ten records; the sixth is damaged or cut.
    const int blockSize = 2048;
    // 20480 bytes, cut into ten 2048-byte blocks.
    const QByteArray source = sourceData(10 * blockSize, 5);
    QByteArray stored;
    int sixth = 0;
    for (int i = 0; i < 10; ++i) {
        // Offset where the sixth record starts, taken before it is appended.
        if (i == 5)
            sixth = stored.size();
        const QByteArray frame = qCompress(source.mid(i * blockSize, blockSize));
        stored += i32(frame.size()) + frame;
    }
    if (damage == QLatin1String("corrupt"))
        stored[sixth + 20] = char(stored[sixth + 20] ^ 0xff);
    else
        stored.truncate(sixth + 30);
    const QString storedPath = path(QStringLiteral("damaged.stored"));
    const QString restoredPath = path(QStringLiteral("damaged.restored"));
    QVERIFY(writeFile(storedPath, stored));
    QList<qint64> progress;
    CAttachStore::Options options;
    options.progress = [&progress](qint64 done) { progress << done; };
    QCOMPARE(CAttachStore::restore(storedPath, restoredPath, md5(source), options),
             error.replace(QStringLiteral("%F"), storedPath));
    // What came before the damage is restored, nothing after it.
    QCOMPARE(readFile(restoredPath), source.left(5 * blockSize));
    // One progress call for each of the five sound records, none for the damaged one.
    QCOMPARE(progress.size(), 5);
}

void TestAttachPipeline::threadsOnlyForLargeFiles()
{
    // Counted once; each store and restore must bring the count back to it, so no thread outlives
    // them.
    const int before = threadCount();
    const int blockSize = 8192;
    for (int blocks : {1, 4}) {
        const QByteArray source = sourceData(blocks * blockSize, 9);
        const QString sourcePath = path(QStringLiteral("threads.src"));
        const QString storedPath = path(QStringLiteral("threads.stored"));
        QFile::remove(storedPath);
        QVERIFY(writeFile(sourcePath, source));
        // The progress callback samples the thread count while work runs; its peak shows whether
        // extra threads were started.
        int most = 0;
        CAttachStore::Options options;
        options.blockSize = blockSize;
        options.progress = [&most](qint64) { most = qMax(most, threadCount()); };
        MessageAttach attach;
        QCOMPARE(CAttachStore::store(sourcePath, storedPath, &attach, options), QString());
        // A file of one block is not worth a thread; a longer one is compressed beside the
        // reading.
        QCOMPARE(most > before, blocks > 1);
        QCOMPARE(threadCount(), before);
        most = 0;
        QCOMPARE(CAttachStore::restore(storedPath, path(QStringLiteral("threads.restored")), attach.md5, options),
                 QString());
        QCOMPARE(most > before, blocks > 1);
        QCOMPARE(threadCount(), before);
    }
}

void TestAttachPipeline::stopInTheMiddle_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("level -1") << -1;
    QTest::newRow("level 0") << 0;
}

void TestAttachPipeline::stopInTheMiddle()
{
    QFETCH(int, level);
    // 8 MiB in 64 KiB blocks makes 128 blocks, of which the stop lets ten through.
    const int blockSize = 64 * 1024;
    const int size = 8 * 1024 * 1024;
    const QString sourcePath = path(QStringLiteral("stop.src"));
    const QString storedPath = path(QStringLiteral("stop.stored"));
    const QString restoredPath = path(QStringLiteral("stop.restored"));
    QFile::remove(storedPath);
    const QByteArray source = sourceData(size, 3);
    QVERIFY(writeFile(sourcePath, source));
    const int before = threadCount();

    qint64 done = 0;
    int asked = 0;
    CAttachStore::Options options;
    options.blockSize = blockSize;
    options.compressionLevel = level;
    options.progress = [&done](qint64 bytes) { done = bytes; };
    // Returns true once ten blocks' worth of progress has been reported.
    options.stop = [&] {
        ++asked;
        return done >= 10 * blockSize;
    };
    MessageAttach attach;
    bool cancelled = false;
    // Cancelling is not an error: store returns an empty message and sets cancelled.
    QCOMPARE(CAttachStore::store(sourcePath, storedPath, &attach, options, &cancelled), QString());
    QVERIFY(cancelled);
    // Progress stops at exactly ten blocks: no eleventh block is reported once stop has answered
    // true.
    QCOMPARE(done, qint64(10 * blockSize));
    QVERIFY(asked > 10);
    // A cancelled store leaves the attachment's MD5 empty.
    QVERIFY(attach.md5.isEmpty());
    QCOMPARE(threadCount(), before);

    // The whole file, then a restore stopped the same way.
    options.stop = nullptr;
    QFile::remove(storedPath);
    QCOMPARE(CAttachStore::store(sourcePath, storedPath, &attach, options, &cancelled), QString());
    QVERIFY(!cancelled);
    done = 0;
    asked = 0;
    options.stop = [&] {
        ++asked;
        return done >= 10 * blockSize;
    };
    QCOMPARE(CAttachStore::restore(storedPath, restoredPath, attach.md5, options, &cancelled), QString());
    QVERIFY(cancelled);
    QCOMPARE(done, qint64(10 * blockSize));
    // Restore asks exactly once per record: ten times it goes on, the eleventh time it stops.
    QCOMPARE(asked, 11);
    // The restored file holds exactly the ten blocks written before the stop.
    QCOMPARE(readFile(restoredPath), source.left(10 * blockSize));
    QCOMPARE(threadCount(), before);
}

QTEST_GUILESS_MAIN(TestAttachPipeline)
#include "tst_attachpipeline.moc"
