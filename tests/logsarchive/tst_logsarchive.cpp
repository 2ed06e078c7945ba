/*
 * Tests the log archive from both ends: CLogsExport::import unpacks hand-built archives into
 * scratch/target and must refuse names that escape it, follow links out of it, or stop short.
 * CLogsArchiveReader must report an entry whose header claims more than its bound as damaged and
 * then carry on to the next entry. exportLogs runs on the test installation, which checks its
 * progress callback and that stopping it leaves no file. Every archive starts with the bytes 00 00
 * 00 01, read back as version 1, followed by entries built by packedEntry.
 */
#include "core/global.h"
#include "core/logsarchive.h"
#include "core/logsexport.h"
#include "formats/datastream.h"
#include "tests/support/logsarchiveentry.h"
#include "tests/support/testinstallation.h"

#include <QBuffer>
#include <QtTest>

using LogsArchiveTest::packedEntry;

class TestLogsArchive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void import_data();
    void import();
    void oversizedEntryIsDamagedNotAllocated();
    void exportReportsProgressAndCanStop();

private:
    static QByteArray readFile(const QString &path);
    QString scratch(const QString &name) const { return m_scratch.filePath(name); }

    TestInstallation m_inst;
    QTemporaryDir m_scratch;
};

void TestLogsArchive::initTestCase()
{
    QVERIFY(m_inst.isValid());
    QVERIFY(m_scratch.isValid());
    m_inst.useInProcess();
}

// Runs after every test function and every data row, so each import starts from an empty scratch;
// removeRecursively also deletes the scratch root itself, hence the mkpath.
void TestLogsArchive::cleanup()
{
    QDir(m_scratch.path()).removeRecursively();
    QDir().mkpath(m_scratch.path());
}

// A failed open yields "<missing>" rather than an empty array, so a file that was never written
// compares differently from an empty one.
QByteArray TestLogsArchive::readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Each row unpacks "first.txt", then the entry under test, then "last.txt" (left out when the
// archive is cut inside the entry under test) into scratch/target, beside which lies
// scratch/outside. "links" are planted in the target before the import (name=target
// relative to scratch).
void TestLogsArchive::import_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("cut");
    // The exact text import returns; a "%1" in it is filled with the archive's size before the
    // comparison.
    QTest::addColumn<QString>("errors");
    QTest::addColumn<QString>("written"); // relative to scratch, empty for none

    QTest::newRow("good") << QStringLiteral("data/0/log/a.log") << QStringList() << false << QString()
                          << QStringLiteral("target/data/0/log/a.log");
    QTest::newRow("absolute") << QStringLiteral("/etc/evil") << QStringList() << false
                              << QStringLiteral("Недопустимое имя записи '/etc/evil'\n") << QString();
    QTest::newRow("drive") << QStringLiteral("C:/evil") << QStringList() << false
                           << QStringLiteral("Недопустимое имя записи 'C:/evil'\n") << QString();
    QTest::newRow("dot dot") << QStringLiteral("../outside/evil") << QStringList() << false
                             << QStringLiteral("Недопустимое имя записи '../outside/evil'\n") << QString();
    QTest::newRow("dot dot inside") << QStringLiteral("a/../b") << QStringList() << false
                                    << QStringLiteral("Недопустимое имя записи 'a/../b'\n") << QString();
    // A name that reduces to the target directory itself is refused like an escaping one.
    QTest::newRow("target itself") << QStringLiteral(".///") << QStringList() << false
                                   << QStringLiteral("Недопустимое имя записи './//'\n") << QString();
    // Not valid UTF-16: a check by regular expression sees no ".." step in it.
    const QString broken = QStringLiteral("../") + QChar(0xdc78) + QStringLiteral("x");
    QTest::newRow("dot dot, broken utf-16") << broken << QStringList() << false
                                            << QStringLiteral("Недопустимое имя записи '%1'\n").arg(broken) << QString();
    // target/logs becomes a link to scratch/outside, so unpacking the entry would create
    // outside/evil.
    QTest::newRow("dir link out") << QStringLiteral("logs/evil") << QStringList(QStringLiteral("logs=outside")) << false
                                  << QStringLiteral("Запись 'logs/evil' ведет по символической ссылке за пределы "
                                                    "каталога импорта\n")
                                  << QString();
    // target/evil links to outside/victim, so writing the entry would overwrite the victim's
    // "untouched".
    QTest::newRow("file link out") << QStringLiteral("evil") << QStringList(QStringLiteral("evil=outside/victim"))
                                   << false
                                   << QStringLiteral("Запись 'evil' ведет по символической ссылке за пределы "
                                                     "каталога импорта\n")
                                   << QString();
    // A link that stays inside the target is followed: the content must land in target/real/x.log.
    QTest::newRow("link inside") << QStringLiteral("alias/x.log") << QStringList(QStringLiteral("alias=target/real"))
                                 << false << QString() << QStringLiteral("target/real/x.log");
    // The entry is cut short, and the reported next position equals the length of the whole cut
    // archive.
    QTest::newRow("cut") << QStringLiteral("big.log") << QStringList() << true
                         << QStringLiteral("Данные повреждены, следующая позиция %1\n") << QString();
}

void TestLogsArchive::import()
{
    QFETCH(QString, name);
    QFETCH(QStringList, links);
    QFETCH(bool, cut);
    QFETCH(QString, errors);
    QFETCH(QString, written);

    const QString target = scratch(QStringLiteral("target"));
    // target/real exists in every row so that the "link inside" row has a directory to point at.
    QVERIFY(QDir().mkpath(target + QStringLiteral("/real")));
    QVERIFY(QDir().mkpath(scratch(QStringLiteral("outside"))));
    QFile victim(scratch(QStringLiteral("outside/victim")));
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("untouched");
    victim.close();
    // Each "name=target" pair becomes a link at target/name pointing to the absolute scratch path
    // of its right side.
    for (const QString &link : links) {
        const QStringList parts = link.split(QLatin1Char('='));
        QVERIFY(QFile::link(scratch(parts.at(1)), target + QLatin1Char('/') + parts.at(0)));
    }

    const QByteArray content = "entry content";
    // first.txt precedes the entry under test in every row, so a refused entry must not undo
    // entries already written.
    QByteArray bytes = QByteArray::fromHex("00000001") + packedEntry(QStringLiteral("first.txt"), "1");
    const QByteArray entry = packedEntry(name, content);
    // Dropping the last 5 bytes keeps the entry's start but not all its data, and last.txt is then
    // not appended at all.
    bytes += cut ? entry.left(entry.size() - 5) : entry + packedEntry(QStringLiteral("last.txt"), "2");
    const QString archive = scratch(QStringLiteral("archive.bin"));
    QFile out(archive);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    CLogsExport importer;
    if (errors.contains(QLatin1String("%1")))
        errors = errors.arg(bytes.size());
    QCOMPARE(importer.import(archive, QDir(target)), errors);
    // first.txt is written in every row, and last.txt in every row but "cut", so a refused name
    // skips only its own entry and the import goes on.
    QCOMPARE(readFile(target + QStringLiteral("/first.txt")), QByteArray("1"));
    QCOMPARE(readFile(target + QStringLiteral("/last.txt")), cut ? QByteArray("<missing>") : QByteArray("2"));
    if (!written.isEmpty())
        QCOMPARE(readFile(scratch(written)), content);
    QCOMPARE(readFile(scratch(QStringLiteral("outside/victim"))), QByteArray("untouched"));
    // outside must still hold only the victim: no row may create a file there through a link.
    QCOMPARE(QDir(scratch(QStringLiteral("outside"))).entryList(QDir::Files | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("victim")));
    // Nothing half-written is left: only whole entries, no temporary files.
    QStringList files;
    QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(target).relativeFilePath(it.next());
    // big.log is the cut row's entry, so its name anywhere means data from a truncated entry
    // reached the disk.
    for (const QString &file : qAsConst(files))
        QVERIFY2(!file.contains(QLatin1String(".tmp")) && !file.contains(QLatin1String("big.log")), qPrintable(file));
}

void TestLogsArchive::oversizedEntryIsDamagedNotAllocated()
{
    // A sound entry whose header claims more than the reader's bound: the claim decides what
    // is allocated, so it is refused before anything is unpacked.
    QByteArray record;
    {
        QDataStream inner(&record, QIODevice::WriteOnly);
        Global::pinStream(inner);
        inner << QStringLiteral("big.txt") << QByteArray("small");
    }
    // qCompress puts the uncompressed size in the first four bytes, big-endian; the next line
    // overwrites only that claim and leaves the compressed data valid.
    QByteArray claim = qCompress(record);
    claim.replace(0, 4, QByteArray::fromHex("00200000")); // 2 MiB
    QByteArray bytes = QByteArray::fromHex("00000001");
    {
        // Appending a QByteArray through QDataStream writes a 32-bit length and then the bytes,
        // which forms the entry's record after the version.
        QDataStream out(&bytes, QIODevice::Append);
        Global::pinStream(out);
        out << claim;
    }
    bytes += packedEntry(QStringLiteral("ok.txt"), "ok");
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // The bound is 1 MiB and the claim is 2 MiB, so Damaged can come only from the header. ok.txt
    // must still follow, so the reader has to skip the damaged record as a whole.
    CLogsArchiveReader reader(&buffer, 1024 * 1024);
    qint32 version = 0;
    QVERIFY(reader.readVersion(&version));
    QCOMPARE(version, 1);
    QString name;
    QByteArray content;
    QCOMPARE(reader.next(&name, &content), CLogsArchiveReader::Damaged);
    QCOMPARE(reader.next(&name, &content), CLogsArchiveReader::Entry);
    QCOMPARE(name, QStringLiteral("ok.txt"));
    QCOMPARE(reader.next(&name, &content), CLogsArchiveReader::End);
}

void TestLogsArchive::exportReportsProgressAndCanStop()
{
    // One log line in the installation gives the export at least one file to pack, and the CRLF
    // must survive the round trip unchanged.
    QFile log(m_inst.path(QStringLiteral("data/0/log/a.log")));
    QVERIFY(QDir().mkpath(QFileInfo(log).absolutePath()));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("a log line\r\n");
    log.close();

    // A whole run: steps counted up to their number, which covers the files and the reports.
    QList<QPair<int, int>> seen;
    bool cancelled = true;
    const QString whole = scratch(QStringLiteral("whole.bin"));
    QCOMPARE(CLogsExport::exportLogs(whole, [&](int done, int total) { seen << qMakePair(done, total); return true; },
                                     &cancelled),
             QString());
    QVERIFY(!cancelled);
    QVERIFY(seen.size() >= 5);
    const int total = seen.first().second;
    // Callbacks arrive as (0, total), (1, total), and so on, with no step skipped or repeated and
    // the total never changing.
    for (int i = 0; i < seen.size(); ++i)
        QCOMPARE(seen.at(i), qMakePair(i, total));
    QCOMPARE(readFile(whole).left(4), QByteArray::fromHex("00000001"));
    CLogsExport importer;
    QCOMPARE(importer.import(whole, QDir(scratch(QStringLiteral("whole")))), QString());
    QCOMPARE(readFile(scratch(QStringLiteral("whole/data/0/log/a.log"))), QByteArray("a log line\r\n"));
    // Besides the log, the import yields apps64.txt, one of the reports the step count covers.
    QVERIFY(QFileInfo(scratch(QStringLiteral("whole/apps64.txt"))).isFile());

    // Stopped after the first step: no archive is left behind.
    const QString stopped = scratch(QStringLiteral("stopped.bin"));
    // done < 1 allows step 0 and refuses step 1, so the export stops at its second callback.
    // cancelled was left false by the run above, so it must be set again here.
    QCOMPARE(CLogsExport::exportLogs(stopped, [](int done, int) { return done < 1; }, &cancelled),
             QStringLiteral("Экспорт логов отменен"));
    QVERIFY(cancelled);
    QVERIFY(!QFileInfo::exists(stopped));
}

QTEST_MAIN(TestLogsArchive)
#include "tst_logsarchive.moc"
