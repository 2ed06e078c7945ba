// The message record and message.info: the byte layout against fixtures written by hand,
// save and load with every error they report, damaged and hostile files, directory names,
// identifiers and the trees' directories.
#include "core/global.h"
#include "messages/cmessage.h"
#include "messages/cmessagedirsmodel.h"
#include "core/messagedirtype.h"
#include "tests/messages/handbytes.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/testinstallation.h"

#include <QtTest>

#include <sys/stat.h>

using namespace Hand;

namespace {

// The two checksums differ, so a reader that swapped md5 and stored md5 would fail the comparison;
// neither value is checked as a real digest.
const QString md5Text = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString storedMd5Text = QStringLiteral("fedcba9876543210fedcba9876543210");
// Its first 15 characters are what fixtureCreated gives in the zzzssmmhhyyMMdd form: 123, 05, 04,
// 03, 24, 05, 15 make 123050403240515. The 25 characters match the length save generates.
const QString fixtureId = QStringLiteral("1230504032405150000000042");

// The two creation times are separate stored fields, 03:04:05.123 local and 00:04:05.123 UTC.
// Nothing ties one to the other, so the fixture does not depend on the machine's time zone.
QDateTime fixtureCreated() { return QDateTime(QDate(2024, 5, 15), QTime(3, 4, 5, 123), Qt::LocalTime); }
QDateTime fixtureCreatedUtc() { return QDateTime(QDate(2024, 5, 15), QTime(0, 4, 5, 123), Qt::UTC); }
QDateTime fixtureDeadline() { return QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::LocalTime); }

// Fields 1 to 9 of the message file.
QByteArray head(qint32 version = 4)
{
    // In order: file version, message type 1 (the CNirtaMessage default), identifier, secrecy
    // level 2, priority 2 (High, as priorityName shows), created, created as UTC, then the
    // sender's name and name key. dateTime's last argument is 0 for the local field and 1 for the
    // UTC one, matching fixtureCreated and fixtureCreatedUtc.
    return i32(version) + i32(1) + str(fixtureId) + i32(2) + i8(2)
           + dateTime(QDate(2024, 5, 15), QTime(3, 4, 5, 123), 0) + dateTime(QDate(2024, 5, 15), QTime(0, 4, 5, 123), 1)
           + str(QStringLiteral("Узел 1")) + str(QStringLiteral("узел1"));
}

QByteArray receiversAndAttaches()
{
    // A receiver count of 2, then each receiver's name and name key. Then an attachment count of
    // 1, then file name, md5, stored md5, size and stored size, in the order fixtureMessage fills
    // them.
    return i32(2) + str(QStringLiteral("Штаб")) + str(QStringLiteral("штаб")) + str(QStringLiteral("Group-7"))
           + str(QStringLiteral("group7")) + i32(1) + str(QStringLiteral("отчёт.pdf")) + str(md5Text)
           + str(storedMd5Text) + i64(123456) + i64(65432);
}

QByteArray nirtaPart(qint32 version = 1)
{
    // The type-specific part: its own version 1, the title, a text with an embedded newline, and
    // the deadline as a local time.
    return i32(version) + str(QStringLiteral("Заголовок")) + str(QStringLiteral("Текст\nвторая строка"))
           + dateTime(QDate(2024, 6, 1), QTime(12, 0), 0);
}

QByteArray fixtureContent()
{
    // The whole uncompressed message.info content; tests compress it, cut it or swap parts of it
    // to build damaged files.
    return head() + receiversAndAttaches() + nirtaPart();
}

CNirtaMessage fixtureMessage()
{
    // Holds field for field what fixtureContent encodes, so writing it must give exactly those
    // bytes and reading those bytes must give it back.
    CNirtaMessage m;
    m.id = fixtureId;
    m.secrecyLevel = 2;
    m.priority = CMessage::High;
    m.created = fixtureCreated();
    m.createdUtc = fixtureCreatedUtc();
    m.sender = MessageAbonent(QStringLiteral("Узел 1"), QStringLiteral("узел1"));
    m.receivers = {MessageAbonent(QStringLiteral("Штаб"), QStringLiteral("штаб")),
                   MessageAbonent(QStringLiteral("Group-7"), QStringLiteral("group7"))};
    MessageAttach attach;
    attach.fileName = QStringLiteral("отчёт.pdf");
    attach.md5 = md5Text;
    attach.storedMd5 = storedMd5Text;
    attach.size = 123456;
    attach.storedSize = 65432;
    m.attaches = {attach};
    m.title = QStringLiteral("Заголовок");
    m.text = QStringLiteral("Текст\nвторая строка");
    m.deadline = fixtureDeadline();
    return m;
}

// A failing QCOMPARE returns only from this helper; the test is still marked failed, but the
// caller's later checks run.
void compareMessages(const CNirtaMessage &a, const CNirtaMessage &b)
{
    QCOMPARE(a.messageType, b.messageType);
    QCOMPARE(a.id, b.id);
    QCOMPARE(a.secrecyLevel, b.secrecyLevel);
    QCOMPARE(a.priority, b.priority);
    QCOMPARE(a.created, b.created);
    QCOMPARE(a.createdUtc, b.createdUtc);
    QCOMPARE(a.sender, b.sender);
    QCOMPARE(a.receivers, b.receivers);
    QCOMPARE(a.attaches, b.attaches);
    QCOMPARE(a.title, b.title);
    QCOMPARE(a.text, b.text);
    QCOMPARE(a.deadline, b.deadline);
}

// Truncate lets a rerun overwrite an earlier file; the result is false on a failed open or a short
// write.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace


class TestMessageFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void priorityNames();
    void dirTypesAndTreeDirectories_data();
    void dirTypesAndTreeDirectories();
    void fixtureReads();
    void writerMatchesFixture();
    void emptyMessageWritesZeroCounts();
    void saveAndLoadRoundTrip();
    void saveKeepsIdAndRenewsCreated();
    void loadErrors_data();
    void loadErrors();
    void everyTruncationIsAnError();
    void fifoIsNotOpened();
    void hostileSizesDoNotOverflow();
    void saveErrors();
    void abonentNameKey();
    void dirNames();
    void dirNamesStopAtEightDigits();
    void tempDirNames();

private:
    QString messageDir(const QString &name);
    // The temporary installation that holds every path these tests create.
    TestInstallation m_inst;
};

void TestMessageFile::initTestCase()
{
    // A failed check in initTestCase stops the whole run, so no later test builds paths from an
    // unusable installation.
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
}

QString TestMessageFile::messageDir(const QString &name)
{
    // Each test, or each data row, gets its own directory under data/0/messages/output, so cases
    // never see each other's files.
    return m_inst.path(QStringLiteral("data/0/messages/output/") + name);
}

void TestMessageFile::priorityNames()
{
    QCOMPARE(CMessage::priorityNames(),
             QStringList({QStringLiteral("Низкий"), QStringLiteral("Нормальный"), QStringLiteral("Высокий")}));
    // Values just past either end of the three named priorities give an empty name rather than
    // failing.
    QCOMPARE(CMessage::priorityName(CMessage::Priority(3)), QString());
    QCOMPARE(CMessage::priorityName(CMessage::Priority(-1)), QString());
    // The int overload follows the same rule: 2 is High, 1000 is empty.
    QCOMPARE(CMessage::priorityName(2), QStringLiteral("Высокий"));
    QCOMPARE(CMessage::priorityName(1000), QString());
    QCOMPARE(CNirtaMessage().priority, int(CMessage::Normal));
    QCOMPARE(CNirtaMessage().messageType, 1);
}

void TestMessageFile::dirTypesAndTreeDirectories_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("icon");
    // Types 0 to 4 each map to a folder of data/2, where 2 is the number passed to dir below; only
    // incomplete and transit have a tooltip.
    QTest::newRow("incomplete") << 0 << "data/2/messages/incomplete" << "Принимаемые"
                                << "Еще не полностью принятые входящие сообщения (включая транзитные)"
                                << ":/images/incomplete.png";
    QTest::newRow("input") << 1 << "data/2/messages/input" << "Входящие" << "" << ":/images/input.png";
    QTest::newRow("output") << 2 << "data/2/messages/output" << "Исходящие" << "" << ":/images/output.png";
    QTest::newRow("draft") << 3 << "data/2/messages/draft" << "Черновики" << "" << ":/images/draft.png";
    QTest::newRow("transit") << 4 << "data/2/messages/transit" << "Транзитные" << "Транзитные исходящие сообщения"
                             << ":/images/transit.png";
    // Types outside 0 to 4, above or below, resolve to the installation's plain messages directory
    // and have no name, tooltip or icon.
    QTest::newRow("unknown") << 5 << "messages" << "" << "" << "";
    QTest::newRow("negative") << -1 << "messages" << "" << "" << "";
}

void TestMessageFile::dirTypesAndTreeDirectories()
{
    QFETCH(int, type);
    QFETCH(QString, relative);
    QCOMPARE(CMessageDirsModel::dir(MessageDirType(type), 2).absolutePath(), QDir(m_inst.path(relative)).absolutePath());
    QTEST(messageDirTypeName(type), "name");
    QTEST(messageDirTypeToolTip(type), "toolTip");
    QTEST(messageDirTypeIconPath(type), "icon");
}

void TestMessageFile::fixtureReads()
{
    // The file on disk is the compressed content, so its size, not the content's, enters the
    // expected m.size below.
    const QByteArray file = qCompress(fixtureContent());
    const QString dir = messageDir(QStringLiteral("fixture"));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeFile(dir + QStringLiteral("/message.info"), file));

    CNirtaMessage m(7);
    // A stale receiver, so the test shows that load replaces the list instead of appending to it.
    m.receivers = {MessageAbonent(QStringLiteral("старый"))};
    QCOMPARE(m.load(QDir(dir)), QString());
    compareMessages(m, fixtureMessage());
    // load records the absolute path it read from.
    QCOMPARE(m.filePath, QDir(dir).absoluteFilePath(QStringLiteral("message.info")));
    // Without the stored file: size is the file's length plus the recorded stored sizes.
    QCOMPARE(m.size, qint64(file.size()) + 65432);
}

void TestMessageFile::writerMatchesFixture()
{
    // Writer and fixture must agree byte for byte, qCompress output included, so any change to
    // field order or encoding breaks this test and fixtureReads together.
    QCOMPARE(fixtureMessage().toFileData(), qCompress(fixtureContent()));
}

void TestMessageFile::emptyMessageWritesZeroCounts()
{
    CNirtaMessage m;
    m.created = fixtureCreated();
    m.createdUtc = fixtureCreatedUtc();
    // A default message writes version 4, type 1, an empty id, secrecy 0 and priority 1 (Normal).
    // Then come the creation times and an empty sender name and key. Then zero receivers, zero
    // attachments and part version 1, followed by an empty title and text and a null deadline.
    // Only the creation times are set, so the expected bytes can name them.
    const QByteArray content = i32(4) + i32(1) + str(QString()) + i32(0) + i8(1)
                               + dateTime(QDate(2024, 5, 15), QTime(3, 4, 5, 123), 0)
                               + dateTime(QDate(2024, 5, 15), QTime(0, 4, 5, 123), 1) + str(QString()) + str(QString())
                               + i32(0) + i32(0) + i32(1) + str(QString()) + str(QString()) + nullDateTime();
    QCOMPARE(m.toFileData(), qCompress(content));

    CNirtaMessage back;
    // This stale receiver must be gone after a zero receiver count is read.
    back.receivers = {MessageAbonent(QStringLiteral("x"))};
    QCOMPARE(back.fromFileData(qCompress(content), QStringLiteral("f")), QString());
    compareMessages(back, m);
    // A null deadline comes back null, not as some default date.
    QVERIFY(back.deadline.isNull());
}

void TestMessageFile::saveAndLoadRoundTrip()
{
    CNirtaMessage m = fixtureMessage();
    // With an empty identifier, save generates one.
    m.id.clear();
    // A body far larger than the fixture's, so compression runs on real volume.
    m.text = QString(100000, QChar(0x416)); // a long body
    // Neither new nor new/deeper exists yet, so save must create the whole chain.
    const QDir dir(messageDir(QStringLiteral("new/deeper/00000001")));
    QCOMPARE(m.save(dir), QString());
    QCOMPARE(m.filePath, dir.absoluteFilePath(QStringLiteral("message.info")));
    // As in fixtureReads, size is the written file's length plus the attachment's stored size of
    // 65432.
    QCOMPARE(m.size, QFileInfo(m.filePath).size() + 65432);

    // The identifier: the save time as zzzssmmhhyyMMdd, then ten random digits.
    QCOMPARE(m.id.size(), 25);
    // With fixtureCreated this prefix would be 123050403240515: milliseconds first, then seconds,
    // minutes, hours, year, month and day.
    QCOMPARE(m.id.left(15), m.created.toString(QStringLiteral("zzzssmmhhyyMMdd")));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{25}$")).match(m.id).hasMatch());
    // createdUtc is derived from created at save time and carries an explicit UTC spec.
    QCOMPARE(m.createdUtc, m.created.toUTC());
    QCOMPARE(m.createdUtc.timeSpec(), Qt::UTC);

    CNirtaMessage back;
    QCOMPARE(back.load(dir), QString());
    compareMessages(back, m);
    QCOMPARE(back.size, m.size);
}

void TestMessageFile::saveKeepsIdAndRenewsCreated()
{
    CNirtaMessage m;
    // save keeps a non-empty id, but not created.
    m.id = QStringLiteral("given");
    m.created = fixtureCreated();
    const QDir dir(messageDir(QStringLiteral("keep")));
    QCOMPARE(m.save(dir), QString());
    QCOMPARE(m.id, QStringLiteral("given"));
    // save stamps created with the current time and drops the value set above.
    QVERIFY(m.created != fixtureCreated());
    const QDateTime first = m.created;
    // created keeps milliseconds, so a few milliseconds of sleep make the second stamp strictly
    // later.
    QTest::qSleep(5);
    QCOMPARE(m.save(dir), QString());
    QCOMPARE(m.id, QStringLiteral("given"));
    QVERIFY(m.created > first);
}

void TestMessageFile::loadErrors_data()
{
    QTest::addColumn<bool>("makeDir");
    QTest::addColumn<bool>("makeFile");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error"); // %F: the file's path

    // Only the damaged-content and version messages name the file; the directory, missing, empty
    // and decode messages do not.
    const QString corrupt = QStringLiteral("Файл сообщения поврежден %F");
    // Columns: whether to make the directory, whether to make the file, the file's bytes, and the
    // expected error.
    QTest::newRow("no directory") << false << false << QByteArray() << "Не удалось зайти в каталог сообщения";
    QTest::newRow("no file") << true << false << QByteArray() << "Файл сообщения не существует";
    QTest::newRow("empty file") << true << true << QByteArray() << "Файл сообщения пуст";
    QTest::newRow("not a frame") << true << true << QByteArray("not compressed at all")
                                 << "Не удалось расшифровать сообщение";
    // Announces 100 decompressed bytes, but what follows is not a zlib stream.
    QTest::newRow("broken zlib") << true << true << (i32(100) + QByteArray(40, 'z'))
                                 << "Не удалось расшифровать сообщение";
    // Qt would allocate the announced two gigabytes before looking at the stream.
    QTest::newRow("announces 2 GB") << true << true << (i32(0x7ffffff0) + qCompress(QByteArray(64, 'a')).mid(4))
                                    << "Не удалось расшифровать сообщение";
    // An announced size of 10, smaller than the real content, must fail to decode rather than
    // yield a silently shortened message.
    QTest::newRow("announces less than it holds")
        << true << true << (i32(10) + qCompress(fixtureContent()).mid(4)) << "Не удалось расшифровать сообщение";
    // Only file version 4 is read; older and newer versions both fail, and the text gives the
    // found and expected numbers.
    QTest::newRow("version 3") << true << true << qCompress(head(3) + receiversAndAttaches() + nirtaPart())
                               << "Не удалось прочесть сообщение %F из-за разности версий - 3 отличается от ожидаемой 4";
    QTest::newRow("version 5") << true << true << qCompress(head(5) + receiversAndAttaches() + nirtaPart())
                               << "Не удалось прочесть сообщение %F из-за разности версий - 5 отличается от ожидаемой 4";
    // The part has its own version and its own message, which names the file.
    QTest::newRow("part version 2")
        << true << true << qCompress(head() + receiversAndAttaches() + nirtaPart(2))
        << "Не удалось прочесть данные сообщения %F: версия данных 2 отличается от ожидаемой 1";
    // Frames that decompress but whose content ends early are reported as corrupt, not as decode
    // failures.
    QTest::newRow("truncated stream") << true << true << qCompress(fixtureContent().chopped(3)) << corrupt;
    QTest::newRow("truncated before part") << true << true << qCompress(head() + receiversAndAttaches()) << corrupt;
    // A receiver count far beyond the data that follows must end in the corrupt message, not in an
    // attempt to build that many receivers.
    QTest::newRow("2 G receivers") << true << true << qCompress(head() + i32(2000000000) + QByteArray(60, '\0'))
                                   << corrupt;
    // A negative receiver count is refused the same way.
    QTest::newRow("negative receivers") << true << true << qCompress(head() + i32(-1) + i32(0) + nirtaPart())
                                        << corrupt;
    // The same for an attachment count far beyond the data.
    QTest::newRow("2 G attachments") << true << true << qCompress(head() + i32(0) + i32(2000000000) + nirtaPart())
                                     << corrupt;
    // Right after version and type, a string whose declared length of 3 is odd is refused as
    // corrupt.
    QTest::newRow("odd string length") << true << true
                                       << qCompress(i32(4) + i32(1) + i32(3) + QByteArray("abc") + QByteArray(80, '\0'))
                                       << corrupt;
    // A time zone would make Qt open a zone file named in the message.
    QTest::newRow("time zone date-time")
        << true << true
        << qCompress(i32(4) + i32(1) + str(fixtureId) + i32(0) + i8(1) + i64(2460000) + i32(0) + i8(3)
                     + QByteArray("\0\0\0\x0d../../etc/x", 17) + QByteArray(200, '\0'))
        << corrupt;
}

void TestMessageFile::loadErrors()
{
    QFETCH(bool, makeDir);
    QFETCH(bool, makeFile);
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    // Each data row writes into a directory named after its tag.
    const QString dir = messageDir(QStringLiteral("errors/") + QString::fromLatin1(QTest::currentDataTag()));
    if (makeDir)
        QVERIFY(QDir().mkpath(dir));
    const QString path = QDir(dir).absoluteFilePath(QStringLiteral("message.info"));
    if (makeFile)
        QVERIFY(writeFile(path, file));
    CNirtaMessage m;
    // error holds %F placeholders; replace puts the real path in before the comparison.
    QCOMPARE(m.load(QDir(dir)), error.replace(QStringLiteral("%F"), path));
    if (makeFile)
        QCOMPARE(m.size >= file.size(), true);
}

void TestMessageFile::everyTruncationIsAnError()
{
    const QByteArray content = fixtureContent();
    const QByteArray file = qCompress(content);
    // Every strict prefix of the compressed file, from zero bytes up, must give some error; which
    // one depends on where the cut falls.
    for (int n = 0; n < file.size(); ++n) {
        CNirtaMessage m;
        QVERIFY2(!m.fromFileData(file.left(n), QStringLiteral("f")).isEmpty(), qPrintable(QString::number(n)));
    }
    // Cut inside the stream and compressed again: the frame is sound, the content is not.
    for (int n = 1; n < content.size(); ++n) {
        // Every content prefix from one byte up must give exactly the corrupt message.
        CNirtaMessage m;
        QCOMPARE(m.fromFileData(qCompress(content.left(n)), QStringLiteral("f")), QStringLiteral("Файл сообщения поврежден f"));
    }
    CNirtaMessage m;
    // Compressing nothing gives a frame with no content, which is reported as a decode failure,
    // not as corruption.
    QCOMPARE(m.fromFileData(qCompress(QByteArray()), QStringLiteral("f")), QStringLiteral("Не удалось расшифровать сообщение"));
}

void TestMessageFile::fifoIsNotOpened()
{
    // Opening a FIFO for reading would wait for a writer for ever.
    const QString dir = messageDir(QStringLiteral("fifo"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/message.info");
    // mkfifo returns 0 on success; the FIFO sits where message.info is expected.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    CNirtaMessage m;
    // The type check comes before any open; the error ends with the reason "not a regular file".
    QCOMPARE(m.load(QDir(dir)), QStringLiteral("Не удалось открыть файл сообщения для чтения %1 - not a regular file").arg(path));
}

void TestMessageFile::hostileSizesDoNotOverflow()
{
    const qint64 max = std::numeric_limits<qint64>::max();
    // An attachment with size 0 and a stored size equal to the largest qint64.
    const QByteArray attach = str(QStringLiteral("a")) + str(QString()) + str(QString()) + i64(0) + i64(max);
    // No receivers and two such attachments: adding their stored sizes to the file length would
    // overflow qint64.
    const QByteArray content = head() + i32(0) + i32(2) + attach + attach + nirtaPart();
    CNirtaMessage m;
    QCOMPARE(m.fromFileData(qCompress(content), QStringLiteral("f")), QString());
    // The sum stops at the largest value instead of wrapping to a negative size.
    QCOMPARE(m.size, max);
}

void TestMessageFile::saveErrors()
{
    // The directory cannot be created: a file stands where its parent should be.
    QVERIFY(writeFile(messageDir(QStringLiteral("blocker")), "x"));
    CNirtaMessage m;
    const QDir blocked(messageDir(QStringLiteral("blocker/00000001")));
    // The error names the directory that could not be made.
    QCOMPARE(m.save(blocked), QStringLiteral("Не удалось создать каталог сообщения %1").arg(blocked.absolutePath()));

    // message.info cannot be opened: it is a directory.
    const QDir dirWithDir(messageDir(QStringLiteral("infoIsDir")));
    const QString infoDir = dirWithDir.absoluteFilePath(QStringLiteral("message.info"));
    QVERIFY(QDir().mkpath(infoDir));
    // Only the start is fixed; the reason after it comes from the failed open.
    QVERIFY(m.save(dirWithDir).startsWith(QStringLiteral("Не удалось открыть файл сообщения для записи %1 - ").arg(infoDir)));
    // The failed save leaves the directory standing in place of message.info.
    QVERIFY(QFileInfo(infoDir).isDir());

    // The write fails (a file size limit stands for a full disk); the partial file is removed.
    const QDir fullDir(messageDir(QStringLiteral("full")));
    QVERIFY(QDir().mkpath(fullDir.absolutePath()));
    const QString full = fullDir.absoluteFilePath(QStringLiteral("message.info"));
    QString error;
    {
        // This FileSizeLimit shadows the path string of the same name inside the block. The limit
        // ends with the block, before the checks below use the path again.
        FileSizeLimit full(8);
        QVERIFY(full.isActive());
        error = m.save(fullDir);
    }
    // The message names the file and gives a further reason after it.
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось записать файл сообщения в отведенное время. %1. ").arg(full)),
             qPrintable(error));
    QVERIFY(error.endsWith(QLatin1Char('.')));
    QVERIFY(!QFileInfo::exists(full));
}

void TestMessageFile::abonentNameKey()
{
    const MessageAbonent a(QStringLiteral("Узел-связи №5 (Main)"));
    QCOMPARE(a.name, QStringLiteral("Узел-связи №5 (Main)"));
    // Lowercased, with the space, hyphen, number sign and parentheses dropped, "Узел-связи №5
    // (Main)" becomes "узелсвязи5main".
    QCOMPARE(a.nameKey, QStringLiteral("узелсвязи5main"));
}

void TestMessageFile::dirNames()
{
    // Directory naming keeps per-tree state between calls; resetting it gives this test a clean
    // start.
    CMessage::resetDirNamingForTesting();
    const QDir tree(m_inst.path(QStringLiteral("data/1/messages/output")));
    QVERIFY(QDir().mkpath(tree.absoluteFilePath(QStringLiteral("00000007"))));
    QVERIFY(QDir().mkpath(tree.absoluteFilePath(QStringLiteral("abc"))));
    QVERIFY(QDir().mkpath(tree.absoluteFilePath(QStringLiteral("0000001"))));
    QVERIFY(QDir().mkpath(tree.absoluteFilePath(QStringLiteral("000000099"))));
    // Only eight-digit names count. abc, the seven-digit 0000001 and the nine-digit 000000099 are
    // ignored, so the highest is 00000007 and the next is 00000008.
    QCOMPARE(CMessage::newDirName(tree), QStringLiteral("00000008"));
    // Remembered for the tree: the next is handed out even before 00000008 exists.
    QCOMPARE(CMessage::newDirName(tree), QStringLiteral("00000009"));

    // Another program fills the next hundred names after the remembered 00000007: nothing.
    const QDir crowded(m_inst.path(QStringLiteral("data/1/messages/draft")));
    QVERIFY(QDir().mkpath(crowded.absoluteFilePath(QStringLiteral("00000006"))));
    // 00000006 is the highest here, so 00000007 is handed out and remembered for this tree.
    QCOMPARE(CMessage::newDirName(crowded), QStringLiteral("00000007"));
    // Creates 00000007 through 00000107, 101 directories.
    for (int i = 7; i <= 107; ++i)
        QVERIFY(QDir().mkpath(crowded.absoluteFilePath(QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')))));
    // Every name from 00000008 to 00000107, the hundred after the remembered one, is taken, so the
    // result is empty, and it stays empty on a second call.
    QCOMPARE(CMessage::newDirName(crowded), QString());
    QCOMPARE(CMessage::newDirName(crowded), QString());
    // One name freed within reach is found.
    QVERIFY(QDir(crowded.absoluteFilePath(QStringLiteral("00000050"))).removeRecursively());
    // The search checks the disk, so the freed 00000050 is found even though it lies below names
    // already seen.
    QCOMPARE(CMessage::newDirName(crowded), QStringLiteral("00000050"));

    // A tree that does not exist yet starts at 1.
    QCOMPARE(CMessage::newDirName(QDir(m_inst.path(QStringLiteral("data/3/messages/output")))),
             QStringLiteral("00000001"));
}

void TestMessageFile::dirNamesStopAtEightDigits()
{
    CMessage::resetDirNamingForTesting();
    const QDir tree(m_inst.path(QStringLiteral("data/2/messages/draft")));
    QVERIFY(QDir().mkpath(tree.absoluteFilePath(QStringLiteral("99999998"))));
    // 99999999 is the last eight-digit name; after it, newDirName returns empty.
    QCOMPARE(CMessage::newDirName(tree), QStringLiteral("99999999"));
    // A nine-digit name would be skipped by whoever lists the tree.
    QCOMPARE(CMessage::newDirName(tree), QString());
}

void TestMessageFile::tempDirNames()
{
    const QDir tree(m_inst.path(QStringLiteral("data/0/messages/draft")));
    // The leading underscore keeps a temporary name from ever being one of the eight-digit message
    // names.
    const QString name = CMessage::newTempDirName(tree);
    QVERIFY(QRegularExpression(QStringLiteral("^_[0-9]+$")).match(name).hasMatch());
    // The call only returns a name; it does not create the directory.
    QVERIFY(!QFileInfo::exists(tree.absoluteFilePath(name)));
}

QTEST_GUILESS_MAIN(TestMessageFile)
#include "tst_messagefile.moc"
