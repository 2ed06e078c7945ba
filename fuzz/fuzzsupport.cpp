/*
 * Supplies the libFuzzer entry points shared by every target. At start-up a target either writes
 * its fuzzSeeds into the directory named by NIRTA_FUZZ_WRITE_SEEDS and exits, or silences Qt's
 * lesser messages and fuzzes. Each input then reaches fuzzOne without a copy.
 */
#include "fuzz/fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Readers warn about broken input through Qt; millions of runs would drown the findings.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Debug, info and warning messages are dropped.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

int writeSeeds(const QString &dirPath)
{
    QDir dir(dirPath);
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(dirPath));
        return 1;
    }
    const QList<QByteArray> seeds = fuzzSeeds();
    for (int i = 0; i < seeds.size(); ++i) {
        // Seeds are named seed-000, seed-001 and so on, padded to three digits.
        QFile file(dir.absoluteFilePath(QStringLiteral("seed-%1").arg(i, 3, 10, QLatin1Char('0'))));
        // A short write counts as a failure, just as an open error does.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(seeds.at(i)) != seeds.at(i).size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}

} // namespace

void fuzzFailure(const char *what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    // abort turns the broken invariant into a crash, which libFuzzer records as a finding.
    std::abort();
}

// With NIRTA_FUZZ_WRITE_SEEDS set, the target only writes its seeds into that directory.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const QByteArray seedsDir = qgetenv("NIRTA_FUZZ_WRITE_SEEDS");
    // The process exit code is writeSeeds' result: 0 when every seed was written.
    if (!seedsDir.isEmpty())
        std::exit(writeSeeds(QFile::decodeName(seedsDir)));
    qInstallMessageHandler(quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzOne(QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
