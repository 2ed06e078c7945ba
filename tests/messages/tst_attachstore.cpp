// Stored attachment files: the record framing at each compression level against bytes
// written by hand, storing and restoring block by block, damaged and hostile files, and
// cancelling a store running on another thread.
#include "messages/cattachstore.h"
#include "messages/cmessage.h"
#include "tests/messages/attachtestsupport.h"
#include "tests/messages/handbytes.h"
#include "tests/support/testinstallation.h"

#include <QBuffer>
#include <QThread>
#include <QtTest>
#include <atomic>

#include <sys/stat.h>

using namespace Hand;
using AttachTest::md5;
using AttachTest::readFile;
using AttachTest::writeFile;

namespace {

QByteArray record(const QByteArray &frame)
{
    // The framing QDataStream uses for a QByteArray: a 32-bit big-endian length, then the bytes.
    return i32(frame.size()) + frame;
}

// Text with some noise: compresses, but differently at each level.
QByteArray sourceData(int size)
{
    // Fixed seed 7, so two calls with different sizes share their prefix: the shorter text is the
    // start of the longer.
    return AttachTest::noisyText(size, 7, QStringLiteral("Строка %1 отчёта: "), 8);
}

// Reads a stored file to its end; the blocks, or the result that stopped the reading.
CAttachReader::Result readAll(const QByteArray &stored, QByteArray *content, QString *md5 = nullptr)
{
    // Copied so the QBuffer has a non-const array to point at.
    QByteArray bytes = stored;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    CAttachReader reader(&buffer);
    content->clear();
    QByteArray block;
    for (;;) {
        const CAttachReader::Result result = reader.readBlock(&block);
        if (result != CAttachReader::Block) {
            // The MD5 is read only once reading stops, so it covers every block delivered up to
            // then.
            if (md5)
                *md5 = reader.md5();
            return result;
        }
        *content += block;
    }
}

} // namespace

class TestAttachStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void compressionLevelBySize_data();
    void compressionLevelBySize();
    void storedLevelLiteral();
    void framingAtEachLevel_data();
    void framingAtEachLevel();
    void defaultBlockSizeAndLevel();
    void emptySource();
    void damagedFiles_data();
    void damagedFiles();
    void everyTruncationIsAnError();
    void checksumMismatch();
    void missingFiles();
    void cancelFromAnotherThread();

private:
    QString path(const QString &name) const { return m_inst.path(QStringLiteral("work/") + name); }
    TestInstallation m_inst;
};

void TestAttachStore::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    QVERIFY(QDir().mkpath(m_inst.path(QStringLiteral("work"))));
}

void TestAttachStore::compressionLevelBySize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("level");
    QTest::newRow("empty") << qint64(0) << -1;
    // 31457280 bytes (30 MiB) is the largest size kept at the default level; one byte more gives
    // level 1, and beyond 104857600 bytes (100 MiB) level 0, stored.
    QTest::newRow("30 MiB") << qint64(31457280) << -1;
    QTest::newRow("30 MiB + 1") << qint64(31457281) << 1;
    QTest::newRow("100 MiB") << qint64(104857600) << 1;
    QTest::newRow("100 MiB + 1") << qint64(104857601) << 0;
    QTest::newRow("8 GiB") << qint64(8) * 1024 * 1024 * 1024 << 0;
}

void TestAttachStore::compressionLevelBySize()
{
    QFETCH(qint64, size);
    // QTEST compares the result with the row's level column.
    QTEST(CAttachStore::compressionLevel(size), "level");
}

void TestAttachStore::storedLevelLiteral()
{
    // One record of "abc" at level 0: record length, qCompress length, zlib header, one
    // final stored deflate block (length 3 and its complement), the bytes, Adler-32.
    const QByteArray stored = QByteArray::fromHex("00000012"
                                                  "00000003"
                                                  "7801"
                                                  "010300fcff"
                                                  "616263"
                                                  "024d0127");
    QByteArray content;
    QString restoredMd5;
    // End, not an error: the literal record reads cleanly.
    QCOMPARE(readAll(stored, &content, &restoredMd5), CAttachReader::End);
    QCOMPARE(content, QByteArray("abc"));
    QCOMPARE(restoredMd5, md5("abc"));

    QByteArray written;
    QBuffer buffer(&written);
    buffer.open(QIODevice::WriteOnly);
    // Level 0, so the single frame must equal the literal bytes exactly.
    CAttachWriter writer(&buffer, 0);
    QVERIFY(writer.writeBlock("abc"));
    QVERIFY(writer.finish());
    QCOMPARE(written, stored);
    QCOMPARE(writer.md5(), md5("abc"));
    // storedMd5 skips the 4-byte record length and covers the frame alone.
    QCOMPARE(writer.storedMd5(), md5(stored.mid(4)));
    QCOMPARE(writer.sourceBytes(), qint64(3));
    QCOMPARE(writer.storedBytes(), qint64(stored.size()));
}

void TestAttachStore::framingAtEachLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("default") << -1;
    QTest::newRow("fastest") << 1;
    QTest::newRow("stored") << 0;
}

void TestAttachStore::framingAtEachLevel()
{
    QFETCH(int, level);
    const QByteArray source = sourceData(2500);
    // Blocks of 1024, 1024 and 452 bytes, matching the block size of 1024 set below.
    const QList<QByteArray> blocks = {source.left(1024), source.mid(1024, 1024), source.mid(2048)};
    QByteArray expected;
    QByteArray frames;
    for (const QByteArray &block : blocks) {
        const QByteArray frame = qCompress(block, level);
        frames += frame;
        expected += record(frame);
    }

    const QString sourcePath = path(QStringLiteral("level%1.src").arg(level));
    const QString storedPath = path(QStringLiteral("level%1.stored").arg(level));
    QVERIFY(writeFile(sourcePath, source));
    MessageAttach attach;
    // Set beforehand, to show that store fills in sums and sizes but leaves the file name as it
    // was.
    attach.fileName = QStringLiteral("keep me");
    CAttachStore::Options options;
    options.blockSize = 1024;
    options.compressionLevel = level;
    QList<qint64> progress;
    options.progress = [&progress](qint64 done) { progress << done; };
    QCOMPARE(CAttachStore::store(sourcePath, storedPath, &attach, options), QString());
    QCOMPARE(readFile(storedPath), expected);
    QCOMPARE(attach.fileName, QStringLiteral("keep me"));
    QCOMPARE(attach.md5, md5(source));
    QCOMPARE(attach.storedMd5, md5(frames));
    QCOMPARE(attach.size, qint64(2500));
    QCOMPARE(attach.storedSize, qint64(expected.size()));
    // Cumulative source bytes after each block, ending at the source size of 2500.
    QCOMPARE(progress, QList<qint64>({1024, 2048, 2500}));

    // The hand-built file restores block by block.
    QVERIFY(writeFile(storedPath, expected));
    const QString restoredPath = path(QStringLiteral("level%1.restored").arg(level));
    QCOMPARE(CAttachStore::restore(storedPath, restoredPath, attach.md5), QString());
    QCOMPARE(readFile(restoredPath), source);
}

void TestAttachStore::defaultBlockSizeAndLevel()
{
    // With no options, store must use the 2 MiB default block and, for a 3 MiB file, the default
    // level that qCompress also uses, giving one full record and one of 1 MiB.
    QCOMPARE(CAttachStore::blockSize(), 2048 * 1024);
    const QByteArray source = sourceData(3 * 1024 * 1024);
    QVERIFY(writeFile(path(QStringLiteral("big.src")), source));
    MessageAttach attach;
    QCOMPARE(CAttachStore::store(path(QStringLiteral("big.src")), path(QStringLiteral("big.stored")), &attach), QString());
    QCOMPARE(readFile(path(QStringLiteral("big.stored"))),
             record(qCompress(source.left(2048 * 1024))) + record(qCompress(source.mid(2048 * 1024))));
    QCOMPARE(CAttachStore::restore(path(QStringLiteral("big.stored")), path(QStringLiteral("big.restored")), attach.md5),
             QString());
    QCOMPARE(readFile(path(QStringLiteral("big.restored"))), source);
}

void TestAttachStore::emptySource()
{
    QVERIFY(writeFile(path(QStringLiteral("empty.src")), QByteArray()));
    MessageAttach attach;
    QCOMPARE(CAttachStore::store(path(QStringLiteral("empty.src")), path(QStringLiteral("empty.stored")), &attach),
             QString());
    QCOMPARE(attach.size, qint64(0));
    // An empty source writes no records, so the stored size is zero and both sums are taken over
    // no data.
    QCOMPARE(attach.storedSize, qint64(0));
    QCOMPARE(attach.md5, md5(QByteArray()));
    QCOMPARE(attach.storedMd5, md5(QByteArray()));
    QCOMPARE(readFile(path(QStringLiteral("empty.stored"))), QByteArray());
    QCOMPARE(CAttachStore::restore(path(QStringLiteral("empty.stored")), path(QStringLiteral("empty.restored")), attach.md5),
             QString());
    QCOMPARE(readFile(path(QStringLiteral("empty.restored"))), QByteArray());
}

void TestAttachStore::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("error"); // %F: the stored file

    const QByteArray good = record(qCompress("abc"));
    const QString readError = QStringLiteral("Ошибка чтения файла '%F': QDataStream status %1");
    const QString decompressError = QStringLiteral("Ошибка расшифрования файла '%F'");
    // A length of 1000 with only 96 bytes behind it: reading runs past the end, status 1.
    QTest::newRow("record longer than the file") << (i32(1000) + QByteArray(96, 'x')) << readError.arg(1);
    // 0xfffffff0 as a length is rejected with status 2, QDataStream::ReadCorruptData.
    QTest::newRow("record over the block limit") << (i32(-16) + QByteArray(96, 'x')) << readError.arg(2);
    // Two bytes after a sound record cannot hold a whole length.
    QTest::newRow("cut inside the length") << (good + QByteArray(2, '\0')) << readError.arg(1);
    // Keeps the zlib data of "abc" but puts nearly 2 GB in its qCompress size prefix; restore must
    // reject it as a decompression error.
    QTest::newRow("announces 2 GB") << record(i32(0x7ffffff0) + qCompress("abc").mid(4)) << decompressError;
    // One byte more than 65536 * 1024 = 64 MiB in the size prefix.
    QTest::newRow("announces a block over the limit")
        << record(i32(65536 * 1024 + 1) + qCompress(QByteArray(100, 'a')).mid(4)) << decompressError;
    // A null record (-1) or an empty one after a sound record counts as a decompression error, not
    // a read error.
    QTest::newRow("null record") << (good + i32(-1)) << decompressError;
    QTest::newRow("empty record") << (good + i32(0)) << decompressError;
    // Even a valid frame of an empty block is refused, so every record must carry data.
    QTest::newRow("compressed empty block") << record(qCompress(QByteArray())) << decompressError;
    // The size prefix says 3, but what follows is not zlib data.
    QTest::newRow("broken zlib") << record(i32(3) + QByteArray("garbage!")) << decompressError;
}

void TestAttachStore::damagedFiles()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, error);
    const QString storedPath = path(QStringLiteral("damaged.stored"));
    QVERIFY(writeFile(storedPath, stored));
    // Each damage is reported with the stored file's path in place of %F.
    QCOMPARE(CAttachStore::restore(storedPath, path(QStringLiteral("damaged.restored")), QString()),
             error.replace(QStringLiteral("%F"), storedPath));
}

void TestAttachStore::everyTruncationIsAnError()
{
    const QByteArray source = sourceData(3000);
    QByteArray stored;
    // 700-byte blocks: four full ones and a last one of 200.
    for (int offset = 0; offset < source.size(); offset += 700)
        stored += record(qCompress(source.mid(offset, 700)));
    QByteArray content;
    QString restoredMd5;
    QCOMPARE(readAll(stored, &content, &restoredMd5), CAttachReader::End);
    QCOMPARE(content, source);
    // Every prefix shorter than the whole file, starting from the empty one.
    for (int n = 0; n < stored.size(); ++n) {
        const CAttachReader::Result result = readAll(stored.left(n), &content, &restoredMd5);
        // Cut at a record boundary the file reads cleanly, but is not the source any more.
        QVERIFY2(result != CAttachReader::End || restoredMd5 != md5(source), qPrintable(QString::number(n)));
        // No truncated file gives back the whole source.
        QVERIFY(content.size() < source.size());
    }
}

void TestAttachStore::checksumMismatch()
{
    const QString storedPath = path(QStringLiteral("sum.stored"));
    const QString restoredPath = path(QStringLiteral("sum.restored"));
    QVERIFY(writeFile(storedPath, record(qCompress("abc"))));
    // The mismatch message names the restored file, not the stored one.
    QCOMPARE(CAttachStore::restore(storedPath, restoredPath, md5("abd")),
             QStringLiteral("Контрольная сумма файла '%1' не совпадает с оригинальной").arg(restoredPath));
    // Upper-case hex of the right sum is the same sum.
    QCOMPARE(CAttachStore::restore(storedPath, restoredPath, md5("abc").toUpper()), QString());
}

void TestAttachStore::missingFiles()
{
    MessageAttach attach;
    const QString missing = path(QStringLiteral("missing.src"));
    QCOMPARE(CAttachStore::store(missing, path(QStringLiteral("x.stored")), &attach),
             QStringLiteral("Не удалось открыть файл %1 для чтения").arg(missing));
    QVERIFY(writeFile(path(QStringLiteral("present.src")), "abc"));
    const QString noDir = path(QStringLiteral("no/such/dir/x.stored"));
    QCOMPARE(CAttachStore::store(path(QStringLiteral("present.src")), noDir, &attach),
             QStringLiteral("Не удалось открыть файл %1 для записи").arg(noDir));
    QCOMPARE(CAttachStore::restore(missing, path(QStringLiteral("x.restored")), QString()),
             QStringLiteral("Не удалось открыть файл '%1' для чтения").arg(missing));
    // A FIFO would block the open until some writer came.
    const QString fifo = path(QStringLiteral("fifo.stored"));
    // mkfifo returns 0 on success; the pipe never gets a writer.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(CAttachStore::restore(fifo, path(QStringLiteral("x.restored")), QString()),
             QStringLiteral("Не удалось открыть файл '%1' для чтения").arg(fifo));
    QVERIFY(writeFile(path(QStringLiteral("present.stored")), record(qCompress("abc"))));
    // The output lies in a directory that does not exist, and restore reports it as unwritable.
    QCOMPARE(CAttachStore::restore(path(QStringLiteral("present.stored")), noDir, QString()),
             QStringLiteral("Не удалось открыть файл '%1' для записи").arg(noDir));
}

void TestAttachStore::cancelFromAnotherThread()
{
    const QString sourcePath = path(QStringLiteral("cancel.src"));
    QVERIFY(writeFile(sourcePath, sourceData(1024 * 1024)));
    // Both are shared with the worker thread, hence atomic; the lambdas capture them by reference.
    std::atomic<bool> stop{false};
    std::atomic<qint64> done{0};
    bool cancelled = false;
    QString error = QStringLiteral("<not run>");
    MessageAttach attach;
    CAttachStore::Options options;
    options.blockSize = 1024;
    options.stop = [&stop] { return stop.load(); };
    options.progress = [&done](qint64 bytes) {
        done.store(bytes);
        // 1 ms per 1024-byte block stretches the 1 MiB store over a second or more, so the stop
        // arrives while it runs.
        QThread::msleep(1);
    };
    std::unique_ptr<QThread> worker(QThread::create([&] {
        error = CAttachStore::store(sourcePath, path(QStringLiteral("cancel.stored")), &attach, options, &cancelled);
    }));
    worker->start();
    // Waits for at least one stored block before asking to stop.
    QTRY_VERIFY(done.load() > 0);
    stop.store(true);
    // Up to ten seconds for store to notice the stop and return.
    QVERIFY(worker->wait(10000));
    QCOMPARE(error, QString());
    QVERIFY(cancelled);
    // Less than the full 1 MiB was processed before store gave up.
    QVERIFY(done.load() < 1024 * 1024);
    QVERIFY(attach.md5.isEmpty());
}

QTEST_GUILESS_MAIN(TestAttachStore)
#include "tst_attachstore.moc"
