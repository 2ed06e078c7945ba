// Storing and restoring an attachment at each compression level, beside plain zlib and MD5
// on the same blocks in memory on one thread (the floors the stores on both cores are held
// against, with the ratios and their goals), beside the one-thread store and restore of
// the same file, and saving and loading message.info per message.
#include "core/global.h"
#include "formats/cmd5.h"
#include "messages/cattachstore.h"
#include "messages/cmessage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>
#include <functional>

namespace {

constexpr double mib = 1024.0 * 1024.0;

// Text with noise, so that the levels differ the way they do on documents.
QByteArray sourceBlock(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray data;
    data.reserve(size + 64);
    int line = 0;
    while (data.size() < size) {
        data += "Строка ";
        data += QByteArray::number(line++);
        data += " отчёта: ";
        for (int i = 0; i < 12; ++i)
            data += char('a' + random.bounded(26));
        data += '\n';
    }
    data.resize(size);
    return data;
}

double seconds(const std::function<void()> &body)
{
    QElapsedTimer timer;
    timer.start();
    body();
    return double(qMax<qint64>(timer.nsecsElapsed(), 1)) / 1e9;
}

// The fastest of a few runs: another program on the machine only ever slows a run down,
// and a floor and its figure disturbed differently would give a ratio of nothing. setup
// runs before each, untimed.
int repeats = 1;

double fastest(const std::function<void()> &body, const std::function<void()> &setup = {})
{
    double best = 0;
    for (int i = 0; i < repeats; ++i) {
        if (setup)
            setup();
        const double secs = seconds(body);
        best = i == 0 ? secs : qMin(best, secs);
    }
    return best;
}

void printRate(const char *what, int level, qint64 bytes, double secs, qint64 storedBytes = -1)
{
    std::printf("%-34s level %2d  %9.1f MB/s", what, level, double(bytes) / mib / secs);
    if (storedBytes >= 0)
        std::printf("   (stored %.1f%% of the source)", 100.0 * double(storedBytes) / double(bytes));
    std::printf("\n");
}

void printGoal(const char *what, double figure, const char *floorName, double floor, double goal)
{
    std::printf("  goal: %-27s %9.1f MB/s vs %s %.1f MB/s: ratio %.2f (goal >= %.2f)%s\n", what, figure, floorName,
                floor, figure / floor, goal, figure / floor >= goal ? "" : "  MISSED");
}

// Today's format written and read back on one thread, block by block: what the stores
// on both cores are compared with.
double serialStore(const QString &sourcePath, const QString &storedPath, int level, int blockSize)
{
    return fastest([&] {
        QFile source(sourcePath);
        QFile target(storedPath);
        source.open(QIODevice::ReadOnly);
        target.open(QIODevice::WriteOnly | QIODevice::Truncate);
        CAttachWriter writer(&target, level);
        QByteArray buffer(blockSize, Qt::Uninitialized);
        for (qint64 n; (n = source.read(buffer.data(), blockSize)) > 0;)
            writer.writeBlock(QByteArray::fromRawData(buffer.constData(), int(n)));
        writer.finish();
    });
}

double serialRestore(const QString &storedPath, const QString &restoredPath)
{
    return fastest([&] {
        QFile stored(storedPath);
        QFile target(restoredPath);
        stored.open(QIODevice::ReadOnly);
        target.open(QIODevice::WriteOnly | QIODevice::Truncate);
        CAttachReader reader(&stored);
        QByteArray block;
        while (reader.readBlock(&block) == CAttachReader::Block)
            target.write(block);
        reader.md5();
    });
}

CNirtaMessage typicalMessage()
{
    CNirtaMessage m;
    m.secrecyLevel = 1;
    m.sender = MessageAbonent(QStringLiteral("Узел связи 1"));
    for (int i = 0; i < 5; ++i)
        m.receivers << MessageAbonent(QStringLiteral("Абонент %1").arg(i));
    for (int i = 0; i < 3; ++i) {
        MessageAttach a;
        a.fileName = QStringLiteral("документ %1.pdf").arg(i);
        a.md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
        a.storedMd5 = a.md5;
        a.size = 1000000 + i;
        a.storedSize = 900000 + i;
        m.attaches << a;
    }
    m.title = QStringLiteral("Отчёт о работе за неделю");
    m.text = QString::fromUtf8(sourceBlock(2048, 3));
    m.deadline = QDateTime::currentDateTime().addDays(3);
    return m;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int repeatAt = app.arguments().indexOf(QStringLiteral("--repeat"));
    repeats = repeatAt > 0 && repeatAt + 1 < app.arguments().size() ? qMax(1, app.arguments().at(repeatAt + 1).toInt())
                                                                     : (quick ? 1 : 3);
    const qint64 attachSize = quick ? 4 * 1024 * 1024 : 64 * 1024 * 1024;
    const int messages = quick ? 50 : 2000;

    QTemporaryDir base;
    QDir(base.path()).mkpath(QStringLiteral("bin"));
    QDir(base.path()).mkpath(QStringLiteral("settings"));
    // The levels are laid out with the installation: the programs never make one.
    for (int level = 0; level < 4; ++level)
        QDir(base.path()).mkpath(QStringLiteral("data/%1").arg(level));
    Global::setAppDirForTesting(QDir(base.path()).absoluteFilePath(QStringLiteral("bin")));
    const QDir work(base.path());

    std::printf("bench_attach (%s): %.0f MiB attachment, blocks of %d KiB, fastest of %d runs (--repeat N)\n",
                quick ? "quick" : "full", double(attachSize) / mib, CAttachStore::blockSize() / 1024, repeats);

    // The source, written block by block like every other file here.
    const int blockSize = CAttachStore::blockSize();
    QList<QByteArray> blocks;
    const QString sourcePath = work.absoluteFilePath(QStringLiteral("source.bin"));
    {
        QFile source(sourcePath);
        if (!source.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 done = 0; done < attachSize; done += blockSize) {
            blocks << sourceBlock(int(qMin<qint64>(blockSize, attachSize - done)), quint32(done / blockSize));
            source.write(blocks.last());
        }
    }

    // Both sums of a store and the one of a restore cost this much on their own.
    const double hash = fastest([&] {
        QCryptographicHash md5(QCryptographicHash::Md5);
        for (const QByteArray &block : qAsConst(blocks))
            md5.addData(block);
        md5.result();
    });
    std::printf("%-34s           %9.1f MB/s\n", "plain MD5 of the blocks", double(attachSize) / mib / hash);
    // The stores hash with an MD5 of their own, faster than Qt's: the goals keep Qt's as
    // their floor, and the store's ratio to our own is printed beside it.
    const double ownHash = fastest([&] {
        CMd5 md5;
        for (const QByteArray &block : qAsConst(blocks))
            md5.addData(block);
        md5.result();
    });
    std::printf("%-34s           %9.1f MB/s\n", "our MD5 (CMd5) of the blocks", double(attachSize) / mib / ownHash);

    const double md5Rate = double(attachSize) / mib / hash;
    for (int level : {-1, 1, 0}) {
        QList<QByteArray> compressed;
        const double zip = fastest([&] {
            for (const QByteArray &block : qAsConst(blocks))
                compressed << qCompress(block, level);
        }, [&] { compressed.clear(); });
        qint64 check = 0;
        const double unzip = fastest([&] {
            for (const QByteArray &frame : qAsConst(compressed))
                check += qUncompress(frame).size();
        }, [&] { check = 0; });
        // Uncompressing and hashing one after the other, as one thread restores.
        const double unzipThenHash = fastest([&] {
            QCryptographicHash md5(QCryptographicHash::Md5);
            for (const QByteArray &frame : qAsConst(compressed))
                md5.addData(qUncompress(frame));
            md5.result();
        });
        if (check != attachSize)
            return 2;

        const QString storedPath = work.absoluteFilePath(QStringLiteral("stored.bin"));
        const QString restoredPath = work.absoluteFilePath(QStringLiteral("restored.bin"));
        const QString serialPath = work.absoluteFilePath(QStringLiteral("serial.bin"));
        const double oneThreadStore = serialStore(sourcePath, serialPath, level, blockSize);
        const double oneThreadRestore = serialRestore(serialPath, restoredPath);
        MessageAttach attach;
        CAttachStore::Options options;
        options.compressionLevel = level;
        QString error;
        const double store = fastest([&] { error += CAttachStore::store(sourcePath, storedPath, &attach, options); },
                                     [&] {
                                         QFile::remove(storedPath);
                                         // The kernel writes earlier runs' files out on the
                                         // same two cores: not while this one is timed.
                                         ::sync();
                                     });
        if (!error.isEmpty()) {
            std::printf("%s\n", qPrintable(error));
            return 3;
        }
        const double restore = fastest([&] { error += CAttachStore::restore(storedPath, restoredPath, attach.md5); });
        if (!error.isEmpty()) {
            std::printf("%s\n", qPrintable(error));
            return 4;
        }
        QFile serialFile(serialPath);
        QFile storedFile(storedPath);
        if (!serialFile.open(QIODevice::ReadOnly) || !storedFile.open(QIODevice::ReadOnly)
            || serialFile.readAll() != storedFile.readAll()) {
            std::printf("the store differs from the one-thread store at level %d\n", level);
            return 6;
        }
        const double rate = double(attachSize) / mib;
        printRate("plain qCompress of the blocks", level, attachSize, zip);
        printRate("one-thread store (file to file)", level, attachSize, oneThreadStore);
        printRate("CAttachStore::store (file to file)", level, attachSize, store, attach.storedSize);
        printRate("plain qUncompress of the blocks", level, attachSize, unzip);
        printRate("plain qUncompress, then MD5", level, attachSize, unzipThenHash);
        printRate("one-thread restore (with MD5)", level, attachSize, oneThreadRestore);
        printRate("CAttachStore::restore (with MD5)", level, attachSize, restore);
        if (level == -1) {
            printGoal("store, level -1", rate / store, "one-thread qCompress", rate / zip, 1.5);
            printGoal("restore, level -1", rate / restore, "qUncompress then MD5", rate / unzipThenHash, 0.9);
            printGoal("restore, level -1 (stretch)", rate / restore, "the faster of qUncompress and MD5",
                      qMax(rate / unzip, md5Rate), 1.0);
        } else if (level == 0) {
            printGoal("store, level 0", rate / store, "MD5 alone", md5Rate, 0.8);
            std::printf("  (against our own MD5 alone, %.1f MB/s: ratio %.2f)\n", rate / ownHash,
                        (rate / store) / (rate / ownHash));
        }
        QFile::remove(storedPath);
        QFile::remove(restoredPath);
        QFile::remove(serialPath);
    }

    CNirtaMessage message = typicalMessage();
    const QDir messageDir(work.absoluteFilePath(QStringLiteral("data/1/messages/output/00000001")));
    message.save(messageDir); // warm up: directory, settings
    QString error;
    const double save = seconds([&] {
        for (int i = 0; i < messages && error.isEmpty(); ++i)
            error = message.save(messageDir);
    });
    const double load = seconds([&] {
        for (int i = 0; i < messages && error.isEmpty(); ++i) {
            CNirtaMessage back;
            error = back.load(messageDir);
        }
    });
    if (!error.isEmpty()) {
        std::printf("%s\n", qPrintable(error));
        return 5;
    }
    std::printf("%-34s %9.1f us each (%d messages, %lld bytes)\n", "CMessage::save of message.info", save * 1e6 / messages,
                messages, static_cast<long long>(QFile(message.filePath).size()));
    std::printf("%-34s %9.1f us each\n", "CMessage::load of message.info", load * 1e6 / messages);
    return 0;
}
