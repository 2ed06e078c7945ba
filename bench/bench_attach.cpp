// Storing and restoring an attachment at each compression level, beside plain zlib on the
// same blocks in memory (what the format costs on top of the compression itself), and
// saving and loading message.info per message.
#include "core/global.h"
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

void printRate(const char *what, int level, qint64 bytes, double secs, qint64 storedBytes = -1)
{
    std::printf("%-34s level %2d  %9.1f MB/s", what, level, double(bytes) / mib / secs);
    if (storedBytes >= 0)
        std::printf("   (stored %.1f%% of the source)", 100.0 * double(storedBytes) / double(bytes));
    std::printf("\n");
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
    const qint64 attachSize = quick ? 4 * 1024 * 1024 : 64 * 1024 * 1024;
    const int messages = quick ? 50 : 2000;

    QTemporaryDir base;
    QDir(base.path()).mkpath(QStringLiteral("bin"));
    QDir(base.path()).mkpath(QStringLiteral("settings"));
    Global::setAppDirForTesting(QDir(base.path()).absoluteFilePath(QStringLiteral("bin")));
    const QDir work(base.path());

    std::printf("bench_attach (%s): %.0f MiB attachment, blocks of %d KiB\n", quick ? "quick" : "full",
                double(attachSize) / mib, CAttachStore::blockSize() / 1024);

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
    const double hash = seconds([&] {
        QCryptographicHash md5(QCryptographicHash::Md5);
        for (const QByteArray &block : qAsConst(blocks))
            md5.addData(block);
        md5.result();
    });
    std::printf("%-34s           %9.1f MB/s\n", "plain MD5 of the blocks", double(attachSize) / mib / hash);

    for (int level : {-1, 1, 0}) {
        QList<QByteArray> compressed;
        const double zip = seconds([&] {
            for (const QByteArray &block : qAsConst(blocks))
                compressed << qCompress(block, level);
        });
        qint64 check = 0;
        const double unzip = seconds([&] {
            for (const QByteArray &frame : qAsConst(compressed))
                check += qUncompress(frame).size();
        });
        if (check != attachSize)
            return 2;

        const QString storedPath = work.absoluteFilePath(QStringLiteral("stored.bin"));
        const QString restoredPath = work.absoluteFilePath(QStringLiteral("restored.bin"));
        MessageAttach attach;
        CAttachStore::Options options;
        options.compressionLevel = level;
        QString error;
        const double store = seconds([&] { error = CAttachStore::store(sourcePath, storedPath, &attach, options); });
        if (!error.isEmpty()) {
            std::printf("%s\n", qPrintable(error));
            return 3;
        }
        const double restore = seconds([&] { error = CAttachStore::restore(storedPath, restoredPath, attach.md5); });
        if (!error.isEmpty()) {
            std::printf("%s\n", qPrintable(error));
            return 4;
        }
        printRate("plain qCompress of the blocks", level, attachSize, zip);
        printRate("CAttachStore::store (file to file)", level, attachSize, store, attach.storedSize);
        printRate("plain qUncompress of the blocks", level, attachSize, unzip);
        printRate("CAttachStore::restore (with MD5)", level, attachSize, restore);
        QFile::remove(storedPath);
        QFile::remove(restoredPath);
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
