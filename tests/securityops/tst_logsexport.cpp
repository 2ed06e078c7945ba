/*
 * Tests CLogsExport and its archive format: a 4-byte version header, then framed, qCompress-ed
 * records, each holding an entry name and its bytes. Each test builds source files or raw archive
 * bytes in a scratch directory. It writes an archive either with exportLogs or with the
 * startExport, addFile, addDir, addData, stopExport sequence. It then unpacks the archive with
 * import into a fresh target and compares the files. The TestInstallation member supplies the
 * installation tree and journals that the whole-installation export and the two reports read.
 * cleanup empties the scratch directory after each test, so paths from fresh() never carry over.
 */
#include "formats/datastream.h"
#include "core/global.h"
#include "core/logsexport.h"
#include "journals/journalstatements.h"
#include "tests/support/logsarchiveentry.h"
#include "tests/support/testinstallation.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using LogsArchiveTest::packedEntry;

class TestLogsExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void exportOfAnInstallation();
    void entriesRoundTrip();
    void handBuiltFixture();
    void textOnlyRule_data();
    void textOnlyRule();
    void damagedEntryIsSkipped();
    void wrongVersion();
    void entryNamesStayInsideTarget();
    void newFileOnlyKeepsExistingFile();
    void statisticsAndInstallReports();

private:
    static void writeFile(const QString &path, const QByteArray &content);
    static QByteArray readFile(const QString &path);
    static QByteArray frame(const QByteArray &bytes);
    // The path is not created here; writeFile makes its parents, and cleanup removes whatever was
    // put there.
    QString fresh(const QString &name) const { return m_scratch.filePath(name); }

    // The installation tree read by exportLogs and the reports. cleanup never resets it, so tests
    // that add links or journals to it remove them again themselves.
    TestInstallation m_inst;
    // Holds every archive, source file and unpack target, and is emptied after each test function.
    QTemporaryDir m_scratch;
};

void TestLogsExport::initTestCase()
{
    QVERIFY(m_inst.isValid());
    QVERIFY(m_scratch.isValid());
    m_inst.useInProcess();
}

void TestLogsExport::cleanup()
{
    // Removes the scratch directory and recreates it empty, so the next test function starts clean
    // and QTemporaryDir still has a directory to delete at the end.
    QDir(m_scratch.path()).removeRecursively();
    QDir().mkpath(m_scratch.path());
}

void TestLogsExport::writeFile(const QString &path, const QByteArray &content)
{
    // Parents are made first, so callers can name nested paths such as "settings/..." or "sub/..."
    // directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A short write fails the test here, rather than later as a puzzling content mismatch.
    QCOMPARE(f.write(content), qint64(content.size()));
}

QByteArray TestLogsExport::readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// A QByteArray as a stream writes it: quint32 big-endian length, then the bytes.
QByteArray TestLogsExport::frame(const QByteArray &bytes)
{
    // Example: the 21-byte damaged payload below gets the prefix 00 00 00 15, most significant
    // byte first, as the shifts by 24, 16, 8 and 0 produce.
    const quint32 n = quint32(bytes.size());
    QByteArray out;
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + bytes;
}

void TestLogsExport::exportOfAnInstallation()
{
    // Settings, a level-0 state file and logs on levels 0 and 3, all of which the
    // whole-installation export is expected to carry into the archive.
    writeFile(m_inst.path(QStringLiteral("settings/generalSettings.ini")), "[General]\nx=1\n");
    writeFile(m_inst.path(QStringLiteral("settings/secrecy.conf")), QByteArray("\x00\x01\x02", 3));
    writeFile(m_inst.path(QStringLiteral("data/0/abonents.states")), "states");
    writeFile(m_inst.path(QStringLiteral("data/0/log/nirta_user_2024.01.01.log")), "level 0 log\r\n");
    writeFile(m_inst.path(QStringLiteral("data/3/log/other.log")), "level 3 log\r\n");
    writeFile(fresh(QStringLiteral("secret")), "outside");
    // A link in a log directory must not carry a file from elsewhere into the archive.
    QVERIFY(QFile::link(fresh(QStringLiteral("secret")), m_inst.path(QStringLiteral("data/0/log/link.log"))));

    const QString archive = fresh(QStringLiteral("export.bin"));
    // An empty string means success. The first four bytes are the version header 1, the same value
    // the wrongVersion test expects.
    QCOMPARE(CLogsExport::exportLogs(archive), QString());
    QCOMPARE(readFile(archive).left(4), QByteArray("\x00\x00\x00\x01", 4));

    CLogsExport importer;
    const QString target = fresh(QStringLiteral("unpacked"));
    QCOMPARE(importer.import(archive, QDir(target)), QString());
    const QDir t(target);
    QCOMPARE(readFile(t.filePath(QStringLiteral("settings/generalSettings.ini"))), QByteArray("[General]\nx=1\n"));
    QCOMPARE(readFile(t.filePath(QStringLiteral("settings/secrecy.conf"))), QByteArray("\x00\x01\x02", 3));
    QCOMPARE(readFile(t.filePath(QStringLiteral("data/0/abonents.states"))), QByteArray("states"));
    QCOMPARE(readFile(t.filePath(QStringLiteral("data/0/log/nirta_user_2024.01.01.log"))), QByteArray("level 0 log\r\n"));
    QCOMPARE(readFile(t.filePath(QStringLiteral("data/3/log/other.log"))), QByteArray("level 3 log\r\n"));
    // The symbolic link was neither followed nor stored, so the outside file's content never
    // reaches the target.
    QVERIFY(!QFileInfo::exists(t.filePath(QStringLiteral("data/0/log/link.log"))));
    // The export writes apps64.txt and no apps32.txt; the content is checked only below, where
    // dpkg-query exists.
    QVERIFY(QFileInfo::exists(t.filePath(QStringLiteral("apps64.txt"))));
    QVERIFY(!QFileInfo::exists(t.filePath(QStringLiteral("apps32.txt"))));
    // With no message rows in the journals, the statistics still begin with an inputMessages line
    // that counts zero messages and zero bytes.
    QVERIFY(readFile(t.filePath(QStringLiteral("statistics.txt"))).startsWith("inputMessages: 0 0 байт\n"));
    QCOMPARE(QString::fromUtf8(readFile(t.filePath(QStringLiteral("install.txt")))),
             QStringLiteral("Секретность   Дата установки        Пользователь\n"));
    if (!QStandardPaths::findExecutable(QStringLiteral("dpkg-query")).isEmpty())
        QVERIFY(readFile(t.filePath(QStringLiteral("apps64.txt"))).contains("\t- "));
    // The installation is not reset by cleanup, so the link is removed to keep it out of later
    // exports.
    QFile::remove(m_inst.path(QStringLiteral("data/0/log/link.log")));
}

void TestLogsExport::entriesRoundTrip()
{
    const QString dir = fresh(QStringLiteral("source"));
    writeFile(dir + QStringLiteral("/a.txt"), "first");
    writeFile(dir + QStringLiteral("/sub/Журнал.log"), "второй");
    writeFile(dir + QStringLiteral("/sub/empty.log"), QByteArray());
    const QString archive = fresh(QStringLiteral("roundtrip.bin"));

    CLogsExport exporter;
    // Entries are written in call order: one file under an explicit name, a whole directory,
    // in-memory data, and a file that does not exist.
    exporter.startExport(archive);
    exporter.addFile(QStringLiteral("named/Файл.txt"), dir + QStringLiteral("/a.txt"), true);
    exporter.addDir(QDir(dir));
    exporter.addData(QStringLiteral("report.txt"), QByteArray());
    exporter.addFile(QStringLiteral("missing.txt"), dir + QStringLiteral("/missing.txt"), false);
    exporter.stopExport();
    // The failed addFile does not end the export. The error is kept, stopExport still closes the
    // archive, and the import below finds every earlier entry.
    QVERIFY(exporter.hasError());
    QVERIFY(exporter.errorText().startsWith(QStringLiteral("Не удалось открыть файл '%1/missing.txt' для чтения. ").arg(dir)));

    CLogsExport importer;
    const QString target = fresh(QStringLiteral("out"));
    QCOMPARE(importer.import(archive, QDir(target)), QString());
    // The directory adder names entries by the absolute path without its leading "/".
    const QString inTarget = target + QLatin1Char('/') + QDir(dir).absolutePath().mid(1);
    QCOMPARE(readFile(target + QStringLiteral("/named/Файл.txt")), QByteArray("first"));
    QCOMPARE(readFile(inTarget + QStringLiteral("/a.txt")), QByteArray("first"));
    QCOMPARE(readFile(inTarget + QStringLiteral("/sub/Журнал.log")), QByteArray("второй"));
    // The empty file was left out by addDir, while addData with empty bytes still produced
    // report.txt, compared as empty on the next line.
    QVERIFY(!QFileInfo::exists(inTarget + QStringLiteral("/sub/empty.log")));
    QCOMPARE(readFile(target + QStringLiteral("/report.txt")), QByteArray());
}

void TestLogsExport::handBuiltFixture()
{
    // Record: QString "a/б.txt" as UTF-16BE with its byte length, QByteArray "hi".
    const QByteArray record = QByteArray::fromHex("0000000e"
                                                  "0061002f0431002e007400780074"
                                                  "00000002"
                                                  "6869");
    // Version header, then one frame around the compressed record; frame supplies the same length
    // prefix a stream writes before a QByteArray.
    const QByteArray fixture = QByteArray::fromHex("00000001") + frame(qCompress(record));
    const QString archive = fresh(QStringLiteral("fixture.bin"));
    writeFile(archive, fixture);

    CLogsExport importer;
    const QString target = fresh(QStringLiteral("fixture"));
    QCOMPARE(importer.import(archive, QDir(target)), QString());
    QCOMPARE(readFile(target + QStringLiteral("/a/б.txt")), QByteArray("hi"));

    // The writer produces exactly these bytes for the same entry.
    writeFile(fresh(QStringLiteral("hi.txt")), "hi");
    const QString written = fresh(QStringLiteral("written.bin"));
    CLogsExport exporter;
    exporter.startExport(written);
    exporter.addFile(QStringLiteral("a/б.txt"), fresh(QStringLiteral("hi.txt")), false);
    exporter.stopExport();
    QCOMPARE(exporter.errorText(), QString());
    // Byte equality binds the writer to the hand-built layout, so any change to the header, the
    // record encoding or the framing fails here.
    QCOMPARE(readFile(written), fixture);
}

void TestLogsExport::textOnlyRule_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("textOnly");
    QTest::addColumn<bool>("kept");

    // 2 MiB of 0x01 bytes; with the loop below, 255 of the first 512 bytes become printable.
    QByteArray binary(2 * 1024 * 1024, '\x01');
    for (int i = 0; i < 255; ++i)
        binary[i * 2] = 'a'; // 255 of the first 512 bytes printable: still fewer than half
    QByteArray half = binary;
    // Index 511 is odd and so still 0x01. Setting it gives 256 of 512 printable bytes, exactly
    // half, which the rule keeps.
    half[511] = 'a';
    QTest::newRow("2 MB binary, text only") << binary << true << false;
    QTest::newRow("2 MB binary, any file") << binary << false << true;
    QTest::newRow("2 MB, exactly half printable") << half << true << true;
    QTest::newRow("2 MB text") << QByteArray(2 * 1024 * 1024, 'x') << true << true;
    // A 1 MiB file of non-printable bytes is kept even with text only set, so the printable check
    // applies only to larger files. These rows do not fix where between 1 MiB and 2 MiB the limit
    // lies.
    QTest::newRow("small binary") << QByteArray(1048576, '\x01') << true << true;
}

void TestLogsExport::textOnlyRule()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, textOnly);
    QFETCH(bool, kept);
    writeFile(fresh(QStringLiteral("big.log")), content);
    const QString archive = fresh(QStringLiteral("big.bin"));
    CLogsExport exporter;
    exporter.startExport(archive);
    exporter.addFile(QStringLiteral("big.log"), fresh(QStringLiteral("big.log")), textOnly);
    exporter.stopExport();
    // Dropping a file under the text rule is not an error: errorText stays empty whether or not
    // the entry was written.
    QCOMPARE(exporter.errorText(), QString());

    CLogsExport importer;
    QCOMPARE(importer.import(archive, QDir(fresh(QStringLiteral("big")))), QString());
    // A dropped file is absent after import, not stored empty.
    QCOMPARE(QFileInfo::exists(fresh(QStringLiteral("big/big.log"))), kept);
    if (kept)
        QVERIFY(readFile(fresh(QStringLiteral("big/big.log"))) == content);
}

void TestLogsExport::damagedEntryIsSkipped()
{
    const QByteArray first = packedEntry(QStringLiteral("one.txt"), "1");
    // A 21-byte frame whose payload is not valid compressed data, placed between two good entries.
    const QByteArray damaged = frame(QByteArray("\x00\x00\x00\x10not a zlib stream", 21));
    const QByteArray last = packedEntry(QStringLiteral("two.txt"), "2");
    const QString archive = fresh(QStringLiteral("damaged.bin"));
    writeFile(archive, QByteArray::fromHex("00000001") + first + damaged + last);

    CLogsExport importer;
    const QString target = fresh(QStringLiteral("damaged"));
    // The position just after the damaged frame: 4 header bytes, the whole first entry, and the
    // whole damaged frame. Import resumes there, which is why two.txt is still unpacked.
    const int next = 4 + first.size() + damaged.size();
    // QTest fails the test if this qUncompress warning is not emitted, and swallows it when it is.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^qUncompress")));
    QCOMPARE(importer.import(archive, QDir(target)), QStringLiteral("Данные повреждены, следующая позиция %1\n").arg(next));
    QCOMPARE(readFile(target + QStringLiteral("/one.txt")), QByteArray("1"));
    QCOMPARE(readFile(target + QStringLiteral("/two.txt")), QByteArray("2"));

    // A cut last entry ends the import with the same complaint.
    writeFile(archive, QByteArray::fromHex("00000001") + first + last.left(last.size() - 3));
    CLogsExport cut;
    QCOMPARE(cut.import(archive, QDir(fresh(QStringLiteral("cut")))),
             QStringLiteral("Данные повреждены, следующая позиция %1\n").arg(4 + first.size() + last.size() - 3));
    QCOMPARE(readFile(fresh(QStringLiteral("cut/one.txt"))), QByteArray("1"));
}

void TestLogsExport::wrongVersion()
{
    const QString archive = fresh(QStringLiteral("v2.bin"));
    // A header of 2 followed by an otherwise well-formed entry.
    writeFile(archive, QByteArray::fromHex("00000002") + packedEntry(QStringLiteral("x"), "x"));
    CLogsExport importer;
    QCOMPARE(importer.import(archive, QDir(fresh(QStringLiteral("v2")))),
             QStringLiteral("Версия файла '2' не совпадает с ожидаемой '1'\n"));
    // A wrong version stops the import before any entry is written.
    QVERIFY(!QFileInfo::exists(fresh(QStringLiteral("v2/x"))));
}

void TestLogsExport::entryNamesStayInsideTarget()
{
    const QString archive = fresh(QStringLiteral("escape.bin"));
    // A name that climbs out with "..", an absolute name, then an ordinary one.
    writeFile(archive, QByteArray::fromHex("00000001") + packedEntry(QStringLiteral("../escaped.txt"), "x")
                           + packedEntry(QStringLiteral("/abs.txt"), "x") + packedEntry(QStringLiteral("ok.txt"), "ok"));
    CLogsExport importer;
    // The target is nested under "inner", so a one-level escape would land at inner/escaped.txt,
    // which is checked below.
    const QString errors = importer.import(archive, QDir(fresh(QStringLiteral("inner/target"))));
    // Each refused name adds one line to the returned text, and the import goes on to the next
    // entry.
    QCOMPARE(errors, QStringLiteral("Недопустимое имя записи '../escaped.txt'\nНедопустимое имя записи '/abs.txt'\n"));
    QVERIFY(!QFileInfo::exists(fresh(QStringLiteral("inner/escaped.txt"))));
    QCOMPARE(readFile(fresh(QStringLiteral("inner/target/ok.txt"))), QByteArray("ok"));
}

void TestLogsExport::newFileOnlyKeepsExistingFile()
{
    const QString existing = fresh(QStringLiteral("existing.bin"));
    writeFile(existing, "keep me");
    // With the new-file flag set, an existing file makes the open fail and keeps its content.
    const QString error = CLogsExport::exportLogs(existing, true);
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось открыть файл '%1' для записи. ").arg(existing)), qPrintable(error));
    QCOMPARE(readFile(existing), QByteArray("keep me"));

    const QString link = fresh(QStringLiteral("dangling.bin"));
    // A dangling link must also be refused, and its missing target must not be created through it.
    QVERIFY(QFile::link(fresh(QStringLiteral("created-through-link")), link));
    QVERIFY(!CLogsExport::exportLogs(link, true).isEmpty());
    QVERIFY(!QFileInfo::exists(fresh(QStringLiteral("created-through-link"))));
}

void TestLogsExport::statisticsAndInstallReports()
{
    // Rows are dated relative to now, so the ten-year window gives the same counts whenever the
    // test runs.
    const QDateTime now = QDateTime::currentDateTime();
    struct Row
    {
        const char *table;
        qint64 size;
        QDateTime when;
    };
    const QList<Row> rows = {
        {"inputMessages", 100, now.addDays(-1)},
        {"inputMessages", 2000, now.addYears(-9)},
        {"inputMessages", 5000, now.addYears(-11)}, // older than ten years: not counted
        {"outputMessages", 3 * 1048576, now.addSecs(-60)},
        {"transitMessages", 10, now.addSecs(-60)},
    };
    {
        // The level-1 journal is created in the installation, where statisticsReport and
        // installReport look for journals.
        QDir().mkpath(m_inst.path(QStringLiteral("data/1")));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(Global::journalsFile(1));
        QVERIFY(db.open());
        QCOMPARE(Journals::createJournalSchema(db, 1), QString());
        for (const Row &row : rows) {
            QSqlQuery q(db);
            const QString table = QString::fromLatin1(row.table);
            const bool input = table == QLatin1String("inputMessages");
            const bool output = table == QLatin1String("outputMessages");
            // Each table has its own required columns, so each gets its own INSERT; only :dt and
            // :size vary between rows.
            const QString sql = input ? QStringLiteral("INSERT INTO inputMessages (messageId, dtCreated, dtReceived, sender, receivers, statuses, statusesLast, attachesCount, messageSize, priority) VALUES ('m', :dt, :dt, 's', 'r', 'x', 'x', 0, :size, 0)")
                              : output ? QStringLiteral("INSERT INTO outputMessages (messageId, receiverFiltered, dtCreated, sender, receiver, statuses, statusesLast, attachesCount, messageSize, priority) VALUES ('m', 'r', :dt, 's', 'r', 'x', 'x', 0, :size, 0)")
                                       : QStringLiteral("INSERT INTO transitMessages (messageId, receiverFiltered, dtCreated, dtReceived, sender, receiver, statuses, statusesLast, attachesCount, messageSize, priority) VALUES ('m', 'r', :dt, :dt, 's', 'r', 'x', 'x', 0, :size, 0)");
            QVERIFY(q.prepare(sql));
            q.bindValue(QStringLiteral(":dt"), row.when);
            q.bindValue(QStringLiteral(":size"), row.size);
            QVERIFY(q.exec());
        }
        QSqlQuery q(db);
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO userActions (dt, user, action, typeDetails) VALUES (:dt, 'admin', 'Установка программы', 0)")));
        // A fixed installation time makes the report line below exact.
        q.bindValue(QStringLiteral(":dt"), QDateTime(QDate(2023, 5, 6), QTime(7, 8, 9)));
        QVERIFY(q.exec());
        db.close();
    }
    // The connection is removed only after the QSqlDatabase handle above has gone out of scope; Qt
    // warns about removing a connection that is still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    // A second level with an empty journal is listed with zeros.
    {
        QDir().mkpath(m_inst.path(QStringLiteral("data/2")));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("empty"));
        db.setDatabaseName(Global::journalsFile(2));
        QVERIFY(db.open());
        QCOMPARE(Journals::createJournalSchema(db, 2), QString());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("empty"));

    // One line per level with count and size, then the table total. For inputMessages, level 1
    // counts 2 rows of 100 + 2000 = 2100 bytes, because the 11-year-old row is left out. Level 2
    // is listed with zeros.
    const QString expected = QStringLiteral("   1: 2 %1\n   2: 0 0 байт\ninputMessages: 2 %1\n"
                                            "   1: 1 3.0 МБайт\n   2: 0 0 байт\noutputMessages: 1 3.0 МБайт\n"
                                            "   1: 1 10 байт\n   2: 0 0 байт\ntransitMessages: 1 10 байт\n")
                                 .arg(Global::sizeText(2100));
    QCOMPARE(QString::fromUtf8(CLogsExport::statisticsReport()), expected);
    QCOMPARE(QString::fromUtf8(CLogsExport::installReport()),
             QStringLiteral("Секретность   Дата установки        Пользователь\n"
                            "     1        06.05.2023 07:08:09   admin\n"));
    // The export's connections are gone afterwards.
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("journals_export_1")));
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("journals_export_2")));

    // These journals are in the shared installation and would otherwise be counted by later
    // exports.
    QFile::remove(Global::journalsFile(1));
    QFile::remove(Global::journalsFile(2));
}

QTEST_GUILESS_MAIN(TestLogsExport)
#include "tst_logsexport.moc"
