// The attachments of a message being composed: the list model with its error texts, and
// the worker that copies the files into the message directory and leaves it as it found
// it when a source vanishes, the disk fills up or the work is stopped.
#include "core/applicationclosing.h"
#include "core/global.h"
#include "tests/compose/composetestsupport.h"
#include "tests/support/testinstallation.h"
#include "messages/cattachesbackgroundworker.h"
#include "gui/cattachesmodel.h"

#include <QIcon>
#include <QMutex>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>

using namespace ComposeTest;
using Entry = CAttachesModel::Entry;

// Lets a QList<Entry> be held in a QVariant.
Q_DECLARE_METATYPE(QList<Entry>)

class TestAttaches : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. The installation is used in-process, so the worker and model
    // read the settings written here: 16 KB copy blocks and a copy sleep of 1.
    void initTestCase();
    void init();
    void storedFileErrors_data();
    void storedFileErrors();
    void listSummaryAndHeader();
    void sameNameIsRefused();
    void workerCopiesEveryKind();
    void failureLeavesTheDirectoryAsFound_data();
    void failureLeavesTheDirectoryAsFound();
    void processStopLeavesTheDirectoryAsFound();

private:
    // What runWorker records from the worker's signals: each error text in the order emitted, each
    // totalProgress value, and whether copyingFinished came. finished stays false if that signal
    // never comes, and every worker test checks it.
    struct Run
    {
        QStringList errors;
        QList<int> progress;
        bool finished = false;
    };
    // Runs a worker to its end; with stopOnProgress the process-wide stop is requested
    // from the worker's thread when the first block is done.
    Run runWorker(CAttachesBackgroundWorker &worker, bool stopOnProgress = false);
    // Writes content under the scratch src/ directory and returns a NewFile entry whose name and
    // size come from that content.
    Entry newFile(const QString &name, const QByteArray &content);
    // Paths under the scratch root; init wipes it before each test, so nothing written by one test
    // is seen by the next.
    QString scratch(const QString &name) const { return m_tmp.filePath(name); }

    // Installation whose settings.ini the in-process code reads.
    TestInstallation m_inst;
    QTemporaryDir m_tmp;
    // The message directory the worker writes into; its files/ and backup/ subdirectories follow.
    QDir m_message;
    QDir m_files;
    // Never created by init, so if it exists after a run, the worker left it there; every worker
    // test checks that it is gone.
    QDir m_backup;
};

void TestAttaches::initTestCase()
{
    QVERIFY(m_inst.isValid());
    QVERIFY(m_tmp.isValid());
    m_inst.useInProcess();
    // Small blocks: every file here takes several.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/copyBlockSizeKb"), 16},
                                                      {QStringLiteral("Details/copySleep"), 1}});
}

// Runs before each test.
void TestAttaches::init()
{
    // Clears a stop that an earlier test may have requested, so that it does not cancel this
    // test's worker.
    Global::setApplicationClosing(false);
    // removeRecursively removes the scratch root itself, so it is created again on the next line.
    QDir(m_tmp.path()).removeRecursively();
    QDir().mkpath(m_tmp.path());
    m_message = QDir(scratch(QStringLiteral("message")));
    m_files = QDir(m_message.absoluteFilePath(QStringLiteral("files")));
    m_backup = QDir(m_message.absoluteFilePath(QStringLiteral("backup")));
    // Only files/ is created: the message directory starts empty apart from it.
    QDir().mkpath(m_files.absolutePath());
}

Entry TestAttaches::newFile(const QString &name, const QByteArray &content)
{
    Entry entry;
    entry.sourcePath = scratch(QStringLiteral("src/") + name);
    writeFile(entry.sourcePath, content);
    entry.attach.fileName = name;
    entry.attach.size = content.size();
    entry.kind = CAttachesModel::NewFile;
    return entry;
}

// The handlers are connected before init and start, so no signal of the run is missed; wait blocks
// until the worker's thread ends. The handlers capture run and mutex by reference, which holds
// only because wait returns before this function does. The stop flag is cleared afterwards in
// every case, so a stop requested by stopOnProgress does not reach the next test.
TestAttaches::Run TestAttaches::runWorker(CAttachesBackgroundWorker &worker, bool stopOnProgress)
{
    Run run;
    QMutex mutex;
    // Direct connections: recorded on the worker's thread, read after it has ended.
    connect(&worker, &CAttachesBackgroundWorker::error, &worker, [&](const QString &e) {
        QMutexLocker lock(&mutex);
        run.errors << e;
    }, Qt::DirectConnection);
    // With stopOnProgress the first progress value sets the process-wide stop;
    // processStopLeavesTheDirectoryAsFound then expects exactly one recorded value, so the worker
    // must see the flag before it reports again.
    connect(&worker, &CAttachesBackgroundWorker::totalProgress, &worker, [&](int p) {
        QMutexLocker lock(&mutex);
        run.progress << p;
        if (stopOnProgress)
            Global::setApplicationClosing(true);
    }, Qt::DirectConnection);
    connect(&worker, &CAttachesBackgroundWorker::copyingFinished, &worker, [&] {
        QMutexLocker lock(&mutex);
        run.finished = true;
    }, Qt::DirectConnection);
    // Called in this order: init, then start, then wait.
    worker.init();
    worker.start();
    worker.wait();
    Global::setApplicationClosing(false);
    return run;
}

// Each row pairs a change made to a stored attachment with the error text the model must give it;
// an empty text means no error.
void TestAttaches::storedFileErrors_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("error");
    // "none" matches no branch below, so the stored file stays as written.
    QTest::newRow("sound") << "none" << "";
    QTest::newRow("gone") << "remove" << "Файл не найден";
    QTest::newRow("longer") << "append" << "Файл изменен либо поврежден";
    QTest::newRow("shorter") << "truncate" << "Файл изменен либо поврежден";
    // A directory where the file was is reported as a missing file, not as a changed one.
    QTest::newRow("a directory in its place") << "directory" << "Файл не найден";
}

// Stores one 40000-byte text attachment, alters it as the row says, then checks that the model
// row, the static check used by the view dialog and addStored's missing list all agree.
void TestAttaches::storedFileErrors()
{
    QFETCH(QString, change);
    QFETCH(QString, error);
    CNirtaMessage message;
    QCOMPARE(storeMessage(&message, m_message, {{QStringLiteral("a.txt"), text(40000, 1)}}, m_tmp.path()), QString());
    const QString stored = message.attaches.first().storedPath(m_message);
    if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(stored));
    } else if (change == QLatin1String("append")) {
        QFile f(stored);
        QVERIFY(f.open(QIODevice::Append));
        f.write("x");
    } else if (change == QLatin1String("truncate")) {
        // One byte shorter than the stored size.
        QVERIFY(QFile::resize(stored, QFileInfo(stored).size() - 1));
    } else if (change == QLatin1String("directory")) {
        QVERIFY(QFile::remove(stored));
        QVERIFY(QDir().mkpath(stored));
    }

    CAttachesModel model;
    model.setMessage(message, m_message);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.entries().first().kind, int(CAttachesModel::StoredFile));
    QCOMPARE(model.entries().first().error, error);
    const QModelIndex name = model.index(0, CAttachesModel::NameColumn);
    QCOMPARE(name.data().toString(), QStringLiteral("a.txt"));
    // The name cell carries an icon only when there is an error.
    QCOMPARE(name.data(Qt::DecorationRole).value<QIcon>().isNull(), error.isEmpty());
    QCOMPARE(name.data(Qt::ToolTipRole).toString(), error);
    // The view dialog asks the same question of an attachment it is about to show.
    QCOMPARE(CAttachesModel::storedFileError(stored, message.attaches.first().storedSize), error);
    // A stored file that has gone is named, so that the operator can be told.
    const QStringList missing = CAttachesModel().addStored(message, m_message, CAttachesModel::ResendFile, true);
    // Only a file reported as not found is named; a changed file is not listed.
    QCOMPARE(missing, error == QStringLiteral("Файл не найден") ? QStringList{QStringLiteral("a.txt")} : QStringList());
}

// Two stored attachments and one new file. The total counts source sizes, 1000 + 2500 + 3000000 =
// 3003500 bytes, not the compressed stored sizes.
void TestAttaches::listSummaryAndHeader()
{
    CNirtaMessage message;
    QCOMPARE(storeMessage(&message, m_message,
                          {{QStringLiteral("one.txt"), text(1000, 2)}, {QStringLiteral("two.bin"), noise(2500, 3)}},
                          m_tmp.path()),
             QString());
    CAttachesModel model;
    model.setMessage(message, m_message);
    model.addFiles({QFileInfo(newFile(QStringLiteral("three.txt"), text(3000000, 4)).sourcePath)});
    QCOMPARE(model.count(), 3);
    QCOMPARE(model.totalSize(), qint64(1000 + 2500 + 3000000));
    QCOMPARE(model.summaryText(),
             QStringLiteral("Вложения - 3 шт. (%1)").arg(Global::sizeText(1000 + 2500 + 3000000)));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Название файла"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Размер"));
    QCOMPARE(model.index(1, 1).data().toString(), Global::sizeText(2500));
    // The size column shows sizeText, and its tooltip gives the exact byte count.
    QCOMPARE(model.index(1, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("2500 байт"));
    QCOMPARE(model.fileNames(), (QStringList{QStringLiteral("one.txt"), QStringLiteral("two.bin"), QStringLiteral("three.txt")}));
    // The rows are given with a duplicate, 0, 2, 2; rows 0 and 2 go once each, leaving row 1,
    // two.bin.
    model.removeEntries({0, 2, 2});
    QCOMPARE(model.fileNames(), QStringList{QStringLiteral("two.bin")});
    QCOMPARE(model.summaryText(), QStringLiteral("Вложения - 1 шт. (%1)").arg(Global::sizeText(2500)));
}

// Four candidates: the first report.txt is taken. A second report.txt from another directory, a
// directory and a path that does not exist are refused, three in all. The refused list holds
// absolute paths.
void TestAttaches::sameNameIsRefused()
{
    // Both would be stored as files/report.txt: the second would replace the first.
    const Entry first = newFile(QStringLiteral("report.txt"), "first");
    const QString second = scratch(QStringLiteral("other/report.txt"));
    QVERIFY(writeFile(second, "second"));
    const QString directory = scratch(QStringLiteral("src"));
    CAttachesModel model;
    const QStringList refused =
        model.addFiles({QFileInfo(first.sourcePath), QFileInfo(second), QFileInfo(directory),
                        QFileInfo(scratch(QStringLiteral("nothing-here")))});
    QCOMPARE(model.fileNames(), QStringList{QStringLiteral("report.txt")});
    QCOMPARE(model.entries().first().sourcePath, first.sourcePath);
    QCOMPARE(refused.size(), 3);
    QVERIFY(refused.contains(QFileInfo(second).absoluteFilePath()));
}

// Four entries, in this order: a new report.txt, the stored kept.txt, old.doc resent from another
// message, and a new noise.bin. After the run, each entry is a stored file inside this message.
void TestAttaches::workerCopiesEveryKind()
{
    // An earlier message to resend from.
    const QDir other(scratch(QStringLiteral("other")));
    CNirtaMessage source;
    QCOMPARE(storeMessage(&source, other, {{QStringLiteral("old.doc"), text(90000, 5)}}, m_tmp.path()), QString());
    // A file already stored in this message, and a stale one under a name about to be used.
    CNirtaMessage draft;
    QCOMPARE(storeMessage(&draft, m_message, {{QStringLiteral("kept.txt"), text(5000, 6)}}, m_tmp.path()), QString());
    // A stale file under the name the new report.txt is about to take; the new one must replace
    // it.
    QVERIFY(writeFile(m_files.absoluteFilePath(QStringLiteral("report.txt")), "stale content of a former draft"));
    const QByteArray keptBefore = readFile(m_files.absoluteFilePath(QStringLiteral("kept.txt")));

    const QByteArray report = text(300000, 7);
    const QByteArray noisy = noise(50000, 8);
    CAttachesModel model;
    model.setEntries({newFile(QStringLiteral("report.txt"), report)});
    model.addStored(draft, m_message, CAttachesModel::StoredFile);
    model.addStored(source, other, CAttachesModel::ResendFile);
    model.addFiles({QFileInfo(newFile(QStringLiteral("noise.bin"), noisy).sourcePath)});

    CAttachesBackgroundWorker worker(model.entries(), m_files, m_backup);
    const Run run = runWorker(worker);
    QVERIFY(run.finished);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join(QLatin1Char('\n'))));
    QVERIFY(!worker.failed());
    QVERIFY(!worker.cancelled());
    // kept.txt adds nothing: it is already stored. The resent file counts with its stored size,
    // and the two new files with their source sizes.
    QCOMPARE(worker.totalBytes(), qint64(report.size() + noisy.size() + QFileInfo(source.attaches.first().storedPath(other)).size()));
    QVERIFY(!run.progress.isEmpty());
    QCOMPARE(run.progress.last(), 100);
    // Progress never goes back and ends at 100.
    QVERIFY(std::is_sorted(run.progress.begin(), run.progress.end()));
    // On success, the backup of replaced files is removed.
    QVERIFY(!m_backup.exists());

    const QList<Entry> entries = worker.entries();
    QCOMPARE(entries.size(), 4);
    for (const Entry &entry : entries) {
        QCOMPARE(entry.kind, int(CAttachesModel::StoredFile));
        QCOMPARE(entry.sourcePath, entry.attach.storedPath(m_message));
        QCOMPARE(entry.attach.storedSize, QFileInfo(entry.sourcePath).size());
    }
    // The operator's files: compressed, the sums of a store of the same bytes.
    for (const auto &file : {qMakePair(0, report), qMakePair(3, noisy)}) {
        const MessageAttach &attach = entries.at(file.first).attach;
        QCOMPARE(attach.size, qint64(file.second.size()));
        QCOMPARE(attach.md5, md5(file.second));
        QCOMPARE(restored(attach.storedPath(m_message), attach.md5, m_tmp.path()), file.second);
        MessageAttach direct;
        QVERIFY(writeFile(scratch(QStringLiteral("plain")), file.second));
        QCOMPARE(CAttachStore::store(scratch(QStringLiteral("plain")), scratch(QStringLiteral("again")), &direct), QString());
        QCOMPARE(attach.storedMd5, direct.storedMd5);
        QCOMPARE(attach.storedSize, direct.storedSize);
    }
    // Taken over unchanged: the same bytes and the same recorded sums.
    const MessageAttach &resent = entries.at(2).attach;
    QCOMPARE(readFile(resent.storedPath(m_message)), readFile(source.attaches.first().storedPath(other)));
    QCOMPARE(resent, source.attaches.first());
    // Already stored: not touched.
    QCOMPARE(readFile(m_files.absoluteFilePath(QStringLiteral("kept.txt"))), keptBefore);
    QCOMPARE(entries.at(1).attach, draft.attaches.first());
}

// Each row names a failure and the start of the one error it must raise; %1 is filled with the
// path or name that failure gives.
void TestAttaches::failureLeavesTheDirectoryAsFound_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("vanished source") << "vanished" << "Не удалось открыть файл %1 для чтения";
    QTest::newRow("disk full") << "full" << "Ошибка записи данных в файл %1. ";
    QTest::newRow("resend source changed") << "changed" << "Контрольная сумма файла '%1' не совпадает с оригинальной";
    QTest::newRow("hostile name") << "name" << "Недопустимое имя вложения '%1'";
}

// a.txt replaces a file left by an earlier save, then the second entry fails. The test checks that
// the replaced file is put back and that the entries are handed back unchanged.
void TestAttaches::failureLeavesTheDirectoryAsFound()
{
    QFETCH(QString, failure);
    QFETCH(QString, errorStart);
    // The first entry replaces a stored file of an earlier save; the second one fails.
    const QString replaced = m_files.absoluteFilePath(QStringLiteral("a.txt"));
    QVERIFY(writeFile(replaced, "the draft's earlier a.txt"));
    Entry failing;
    QString argument;
    if (failure == QLatin1String("vanished")) {
        failing = newFile(QStringLiteral("b.txt"), "soon gone");
        QVERIFY(QFile::remove(failing.sourcePath));
        argument = failing.sourcePath;
    } else if (failure == QLatin1String("full")) {
        // 1 MiB of noise does not compress, so its stored file grows past the 256 KiB limit set
        // below: 1048576 > 262144.
        failing = newFile(QStringLiteral("big.bin"), noise(1024 * 1024, 9));
        // The error names the destination in files/, not the source.
        argument = m_files.absoluteFilePath(QStringLiteral("big.bin"));
    } else {
        CNirtaMessage source;
        const QDir other(scratch(QStringLiteral("other")));
        QCOMPARE(storeMessage(&source, other, {{QStringLiteral("c.txt"), text(20000, 10)}}, m_tmp.path()), QString());
        CAttachesModel from;
        from.addStored(source, other, CAttachesModel::ResendFile);
        // A resend entry, whose source is the stored file inside the other message.
        failing = from.entries().first();
        if (failure == QLatin1String("changed")) {
            QFile f(failing.sourcePath);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Two bytes are overwritten at offset 10: the size is unchanged, but the checksum no
            // longer matches.
            f.seek(10);
            f.write("XX");
            argument = failing.sourcePath;
        } else {
            // A message file from another station names its attachment "../c.txt".
            failing.attach.fileName = QStringLiteral("../c.txt");
            // The error names the attachment by its name, not by a path.
            argument = failing.attach.fileName;
        }
    }
    // a.txt, 70000 bytes, comes first, so it has been copied over the earlier file before the
    // failing entry is reached.
    const QList<Entry> entries{newFile(QStringLiteral("a.txt"), text(70000, 11)), failing};

    CAttachesBackgroundWorker worker(entries, m_files, m_backup);
    Run run;
    if (failure == QLatin1String("full")) {
        // A file size limit stands in for a full disk: writes past it fail with EFBIG.
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default SIGXFSZ ends the process; ignored, a write past the limit returns an error
        // instead.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        // The limit is process-wide, so it also holds for the worker's thread. The old limit is
        // put back once the run has ended.
        limited.rlim_cur = 256 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        run = runWorker(worker);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
    } else {
        run = runWorker(worker);
    }

    QVERIFY(run.finished);
    QVERIFY(worker.failed());
    QVERIFY(!worker.cancelled());
    // Exactly one error: the worker stops at the first failure.
    QCOMPARE(run.errors.size(), 1);
    QVERIFY2(run.errors.first().startsWith(errorStart.arg(argument)), qPrintable(run.errors.first()));
    // Nothing of this run is left: the replaced file is back, no new file, no backup.
    QCOMPARE(readFile(replaced), QByteArray("the draft's earlier a.txt"));
    // Only a.txt, with its earlier content; the failing entry's file was not left behind.
    QCOMPARE(m_files.entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{QStringLiteral("a.txt")});
    QVERIFY(!m_backup.exists());
    // "../c.txt" taken from files/ would land at message/c.txt; nothing may appear there.
    QVERIFY(!QFile::exists(scratch(QStringLiteral("message/c.txt"))));
    // The entries are as given, so a second attempt copies all of them again.
    const QList<Entry> after = worker.entries();
    QCOMPARE(after.size(), 2);
    // Still a new file pointing at its source, so a retry copies it again.
    QCOMPARE(after.first().kind, int(CAttachesModel::NewFile));
    QCOMPARE(after.first().sourcePath, entries.first().sourcePath);
}

// 200000 bytes of noise in 16 KB blocks take 13 blocks, so the stop requested after the first
// block finds the copy unfinished.
void TestAttaches::processStopLeavesTheDirectoryAsFound()
{
    const QString replaced = m_files.absoluteFilePath(QStringLiteral("a.txt"));
    QVERIFY(writeFile(replaced, "earlier"));
    // Several blocks: the stop comes after the first one.
    CAttachesBackgroundWorker worker({newFile(QStringLiteral("a.txt"), noise(200000, 12)),
                                      newFile(QStringLiteral("b.txt"), text(1000, 13))},
                                     m_files, m_backup);
    const Run run = runWorker(worker, true);
    QVERIFY(run.finished);
    // A stop counts as cancelled, not failed, and raises no error.
    QVERIFY(worker.cancelled());
    QVERIFY(!worker.failed());
    QCOMPARE(run.errors, QStringList());
    // One progress value: the worker reported once and then saw the stop.
    QCOMPARE(run.progress.size(), 1);
    QCOMPARE(readFile(replaced), QByteArray("earlier"));
    // Only the restored a.txt; b.txt was never written.
    QCOMPARE(m_files.entryList(QDir::Files), QStringList{QStringLiteral("a.txt")});
    QVERIFY(!m_backup.exists());
    // The entry stays a new file, so a later save copies it again.
    QCOMPARE(worker.entries().first().kind, int(CAttachesModel::NewFile));
}

QTEST_MAIN(TestAttaches)
#include "tst_attaches.moc"
