// Loading the messages model over many message directories: the time and the resident
// memory it takes, beside the time to only read and uncompress the same files.
#include "core/global.h"
#include "messages/cmessage.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesmodel.h"
#include "messages/cmessagestatuses.h"
#include "messages/ctransmitinfo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// The resident set of this process in KiB, from /proc.
qint64 residentKb()
{
    // Generates a given number of message directories in a temporary installation, half input and
    // half output. It times reading and uncompressing their files alone against loading
    // CMessagesModel over them, and reports how much the process's resident memory grows across
    // the load. Each size in main gets its own temporary directory and application dir, and
    // makeMessages runs after setAppDirForTesting because its directories come from
    // CMessageDirsModel::dir. readOnly runs once untimed before its timed pass, so both
    // measurements read from the page cache.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   12345 kB" becomes "   12345 kB" after mid(6), then "12345 kB"
        // after trimming, and its first space-separated field yields 12345.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    // Returns -1 when the file cannot be opened or has no VmRSS line.
    return -1;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // If the file cannot be opened, nothing is written and no error is reported.
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
}

// Half input messages, half output messages with three receivers each: what a station
// collects over months.
void makeMessages(int count)
{
    const QStringList names = {QStringLiteral("Пост-2"), QStringLiteral("Пост-3"), QStringLiteral("Пост-4")};
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        const bool input = i % 2 == 0;
        // The directory name is i / 2 + 1 padded to 8 digits. i = 0 (input) and i = 1 (output)
        // both get 00000001, each in its own tree.
        const QDir dir(CMessageDirsModel::dir(input ? Input : Output, 0)
                           .absoluteFilePath(QStringLiteral("%1").arg(i / 2 + 1, 8, 10, QLatin1Char('0'))));
        QDir().mkpath(dir.absolutePath());
        CNirtaMessage m;
        // Every id is built from the same time and differs by its appended index.
        m.id = CMessage::newId(now) + QString::number(i);
        // Creation times step back one second per message.
        m.created = now.addSecs(-i);
        m.createdUtc = m.created.toUTC();
        // Input senders rotate among three posts, while output messages go from Пост-1 to all
        // three.
        m.sender = MessageAbonent(input ? names.at(i % 3) : QStringLiteral("Пост-1"));
        if (input)
            m.receivers << MessageAbonent(QStringLiteral("Пост-1"));
        else
            for (const QString &name : names)
                m.receivers << MessageAbonent(name);
        m.title = QStringLiteral("Сводка за смену %1").arg(i);
        m.text = QStringLiteral("Текст сообщения, несколько строк отчёта.\n").repeated(8);
        writeFile(dir.absoluteFilePath(QStringLiteral("message.info")), m.toFileData());
        CMessageStatuses statuses;
        statuses.messageId = m.id;
        if (input) {
            // An input message has one Received status with an empty receiver key.
            statuses.addStatus(QString(), m.created, CMessageStatusModel::Received);
        } else {
            // For each receiver, an output message gets Created and then Delivered 30 s later,
            // plus a transmit.info file.
            for (const MessageAbonent &r : m.receivers) {
                statuses.addStatus(r.nameKey, m.created, CMessageStatusModel::Created);
                statuses.addStatus(r.nameKey, m.created.addSecs(30), CMessageStatusModel::Delivered);
            }
            CTransmitInfo info(m, QDateTime());
            writeFile(dir.absoluteFilePath(QStringLiteral("transmit.info")), info.toFileData());
        }
        writeFile(dir.absoluteFilePath(QStringLiteral("message.states")), statuses.toFileData());
    }
}

// Reads and uncompresses every file the model reads, and nothing more.
qint64 readOnly()
{
    qint64 bytes = 0;
    for (MessageDirType type : {Input, Output}) {
        const QDir tree = CMessageDirsModel::dir(type, 0);
        // Subdirectories are listed by name; the dot entries are left out.
        for (const QString &name : tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QDir dir(tree.absoluteFilePath(name));
            for (const char *file : {"message.info", "message.states", "transmit.info"}) {
                QFile f(dir.absoluteFilePath(QString::fromLatin1(file)));
                // Files that do not exist, such as transmit.info in input directories, are
                // skipped. The uncompressed sizes are summed.
                if (f.open(QIODevice::ReadOnly))
                    bytes += qUncompress(f.readAll()).size();
            }
        }
    }
    return bytes;
}

double secondsOf(const std::function<void()> &body)
{
    QElapsedTimer timer;
    timer.start();
    body();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    QList<int> counts = quick ? QList<int>{500} : QList<int>{10000, 100000};
    // --count N measures that one size only.
    const int countAt = app.arguments().indexOf(QStringLiteral("--count"));
    // countAt must be past index 0, the program name, and must be followed by a value. qMax turns
    // zero or non-numeric input into 1.
    if (countAt > 0 && countAt + 1 < app.arguments().size())
        counts = {qMax(1, app.arguments().at(countAt + 1).toInt())};
    std::printf("bench_messages (%s)\n", quick ? "quick" : "full");
    std::printf("%10s %14s %14s %14s %16s\n", "messages", "read only, s", "model load, s", "per message", "resident, MiB");
    for (int count : counts) {
        QTemporaryDir base;
        QDir(base.path()).mkpath(QStringLiteral("bin"));
        QDir(base.path()).mkpath(QStringLiteral("settings"));
        // The levels are laid out with the installation: the programs never make one.
        for (int level = 0; level < 4; ++level)
            QDir(base.path()).mkpath(QStringLiteral("data/%1").arg(level));
        Global::setAppDirForTesting(QDir(base.path()).absoluteFilePath(QStringLiteral("bin")));
        makeMessages(count);

        // The same files from the page cache for both: read once to warm it.
        readOnly();
        const double read = secondsOf([] { readOnly(); });
        // Resident memory is sampled before the model is created, so its own allocation is counted
        // in the growth.
        const qint64 before = residentKb();
        auto *model = new CMessagesModel;
        // waitForLoaded keeps the timer running until loading has finished, not just until it has
        // started.
        const double load = secondsOf([model] {
            model->load();
            model->waitForLoaded();
        });
        const qint64 after = residentKb();
        // The per-message figure is load time over count; for example, 2 s for 10,000 messages
        // prints 200.0 us.
        std::printf("%10d %14.3f %14.3f %11.1f us %16.1f\n", model->rowCount(), read, load, load * 1e6 / count,
                    double(after - before) / 1024.0);
        // The model is deleted only after its row count and the memory figure have been taken.
        delete model;
    }
    return 0;
}
