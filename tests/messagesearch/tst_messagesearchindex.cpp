/*
 * Tests the full-text search index of messages. Before each test, every level's message tree and
 * index file are wiped and six messages are written across levels and trees. Most tests then build
 * a CMessageSearchIndex on a fresh CMessagesModel, load the model and wait until the index reports
 * ready. The tests query the index directly, drive the model's newMessage and updateMessage to see
 * the index follow, alter the SQLite file between runs to see it kept, caught up or rebuilt, and
 * take write access away from a level to see that level held in memory. The index is always
 * created before the model loads, and is deleted before the model.
 */
#include "core/access.h"
#include "core/global.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesearchindex.h"
#include "messages/cmessagesmodel.h"
#include "messages/cmessagestatuses.h"
#include "messages/ctransmitinfo.h"
#include "messages/messagesearchdb.h"
#include "tests/support/testinstallation.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <unistd.h>

namespace {

// Describes one message to write. The defaults give an input message at level 0 from Пост-2 to
// Пост-1 with no attachments. The brace lists in writeCorpus fill the fields in declaration order,
// so a field's position matters to them.
struct Spec
{
    // Directory name inside the message's tree; the corpus uses eight-digit names such as
    // 00000001.
    QString dirName;
    QString title;
    QString text;
    QString sender = QStringLiteral("Пост-2");
    QStringList receivers = {QStringLiteral("Пост-1")};
    // Attachment file names only; each becomes a MessageAttach with nothing but fileName set.
    QStringList attachments;
    // Secrecy level, which picks the tree's root directory and, in the tests below, the level
    // whose index holds the message.
    int level = 0;
    // Tree to write into; only Transit adds a transmit-info file.
    MessageDirType type = Input;
};

// Writes a message directory as the transport leaves it; returns the message's id.
QString writeMessage(const Spec &spec)
{
    // Resolves the directory under the tree chosen by type and level; nothing is written until
    // save.
    const QDir dir(CMessageDirsModel::dir(spec.type, spec.level).absoluteFilePath(spec.dirName));
    CNirtaMessage m;
    m.secrecyLevel = spec.level;
    m.sender = MessageAbonent(spec.sender);
    for (const QString &r : spec.receivers)
        m.receivers << MessageAbonent(r);
    for (const QString &name : spec.attachments) {
        MessageAttach attach;
        attach.fileName = name;
        m.attaches << attach;
    }
    m.title = spec.title;
    m.text = spec.text;
    // save returns an error text that is empty on success. On failure an empty id goes back, which
    // the final check in writeCorpus catches.
    if (!m.save(dir).isEmpty())
        return QString();
    CMessageStatuses statuses;
    statuses.messageId = m.id;
    // One received status under the empty-key model, dated at the message's creation, gives the
    // directory the history an arrived input message has.
    statuses.addModel(QString())->addStatus(m.created, CMessageStatusModel::Received);
    statuses.save(dir);
    // Only transit messages get a transmit-info file, built from the message with a null
    // QDateTime.
    if (spec.type == Transit)
        CTransmitInfo(m, QDateTime()).save(dir);
    // The id is read after save, so whatever id save leaves in m is the id the tests search for.
    return m.id;
}

// Collects the hit ids and sorts them, so comparisons ignore the order the index ranks hits in; a
// hit returned twice would stay twice and fail a comparison.
QStringList idsOf(const CMessageSearchIndex::Result &result)
{
    QStringList ids;
    for (const CMessageSearchIndex::Hit &hit : result.hits)
        ids << hit.messageId;
    ids.sort();
    return ids;
}

// Polls isReady while qWaitFor keeps processing events. Returns false if the index is still not
// ready after 30 seconds.
bool waitReady(CMessageSearchIndex *index)
{
    return QTest::qWaitFor([index] { return index->isReady(); }, 30000);
}

// With a negative at, the file is truncated and replaced. With at zero or more, it is opened
// read-write and overwritten from that offset, so the bytes before the offset stay as they were.
// QVERIFY only returns from this helper; it does not stop the calling test.
void writeBytes(const QString &path, const QByteArray &bytes, qint64 at = -1)
{
    QFile f(path);
    QVERIFY(f.open(at < 0 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadWrite));
    if (at >= 0)
        QVERIFY(f.seek(at));
    QVERIFY(f.write(bytes) == bytes.size());
}

} // namespace

// init and cleanup wrap every slot below, so each test starts from a fresh corpus and an unloaded
// model.
class TestMessageSearchIndex : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void search_data();
    void search();
    void shortNumbersAreNoIds();
    void followsTheModel();
    void soundFileIsKeptAndCaughtUp();
    void manyRemovalsRebuildTheLevel();
    void damagedOrForeignFileIsRebuilt_data();
    void damagedOrForeignFileIsRebuilt();
    void levelNotWrittenByTheUserStaysInMemory_data();
    void levelNotWrittenByTheUserStaysInMemory();

private:
    void writeCorpus();
    void startIndex();
    // Ids of the six corpus messages in writeCorpus order; the expected lists in search_data refer
    // to these positions.
    QString m_id[6];
    TestInstallation m_inst;
    CMessagesModel *m_model = nullptr;
    // Created by startIndex or by a test, and deleted in cleanup before the model it was built on.
    CMessageSearchIndex *m_index = nullptr;
};

void TestMessageSearchIndex::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
}

void TestMessageSearchIndex::init()
{
    // Restores the access setting that levelNotWrittenByTheUserStaysInMemory switches off, so
    // every test starts with the user writing level 0.
    Access::set(0, true);
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        QDir(Global::messagesDir(level)).removeRecursively();
        // Each level's index file goes along with its tree. A test that needs an index file from
        // an earlier run makes one itself within the same test.
        QFile::remove(CMessageSearchIndex::filePath(level));
    }
    writeCorpus();
    // The model is only created here; startIndex attaches the index before the model loads.
    m_model = new CMessagesModel;
}

void TestMessageSearchIndex::cleanup()
{
    delete m_index;
    m_index = nullptr;
    delete m_model;
    m_model = nullptr;
}

// Six messages whose words the search table below picks apart.
void TestMessageSearchIndex::writeCorpus()
{
    // Level 0 input: the title holds сводка and смену, the body holds Ёлка with ё, and the
    // attachment name has ё in отчёт.
    m_id[0] = writeMessage({QStringLiteral("00000001"), QStringLiteral("Сводка за смену"),
                            QStringLiteral("Ёлка зелёная у штаба, проверка связи."), QStringLiteral("Пост-2"),
                            {QStringLiteral("Пост-1")}, {QStringLiteral("отчёт_март.docx")}});
    // Level 0 input: Елка spelt with е, English words for the operator rows, sender Склад-7 and a
    // second receiver, Штаб.
    m_id[1] = writeMessage({QStringLiteral("00000002"), QStringLiteral("Заявка на топливо"),
                            QStringLiteral("Елка у склада. Rock and roll near the river."), QStringLiteral("Склад-7"),
                            {QStringLiteral("Пост-1"), QStringLiteral("Штаб")}, {}});
    // Level 1: an upper-case title with a number, and Сводку in the body for the prefix rows.
    m_id[2] = writeMessage({QStringLiteral("00000003"), QStringLiteral("ПРИКАЗ № 12"), QStringLiteral("Сводку передать к 18:00."),
                            QStringLiteral("Штаб"), {QStringLiteral("Пост-1")}, {}, 1});
    // Draft tree: C++, title:colon and a parenthesis give the rows that test query punctuation.
    m_id[3] = writeMessage({QStringLiteral("00000004"), QStringLiteral("Черновик"), QStringLiteral("C++ и title:colon (скобки)"),
                            QStringLiteral("Пост-1"), {QStringLiteral("Пост-2")}, {QStringLiteral("план.pdf")}, 0, Draft});
    // Transit tree, the only message from Пост-5.
    m_id[4] = writeMessage({QStringLiteral("00000005"), QStringLiteral("Transit"), QStringLiteral("Через узел"),
                            QStringLiteral("Пост-5"), {QStringLiteral("Пост-6")}, {}, 0, Transit});
    // Level 2: ё inside сгущёнка, and NOT as a plain word of the body.
    m_id[5] = writeMessage({QStringLiteral("00000006"), QStringLiteral("Мёд и сгущёнка"), QStringLiteral("NOT for sale"),
                            QStringLiteral("Пост-3"), {QStringLiteral("Пост-1")}, {}, 2});
    // An empty id means a save failed, and every expectation below needs all six messages.
    for (const QString &id : m_id)
        QVERIFY(!id.isEmpty());
}

void TestMessageSearchIndex::startIndex()
{
    // The index is constructed on the model before load, then the test waits first for the model's
    // load and then for the index build; either QVERIFY returns early on timeout.
    m_index = new CMessageSearchIndex(m_model);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    QVERIFY(waitReady(m_index));
}

void TestMessageSearchIndex::search_data()
{
    QTest::addColumn<QString>("text");
    // Positions in m_id that the query must find, in any order; an empty list means no hit.
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("whole word of a title") << "смену" << QList<int>{0};
    QTest::newRow("prefix") << "свод" << QList<int>{0, 2};
    // Only word beginnings match: одка lies inside Сводка and finds nothing.
    QTest::newRow("inside a word is no prefix") << "одка" << QList<int>{};
    QTest::newRow("case") << "СВОДКА" << QList<int>{0};
    QTest::newRow("capital letters indexed") << "приказ" << QList<int>{2};
    // е and ё are folded together, so елка finds Ёлка in m_id[0] and Елка in m_id[1].
    QTest::newRow("е finds ё") << "елка" << QList<int>{0, 1};
    QTest::newRow("ё finds е") << "ёлка" << QList<int>{0, 1};
    QTest::newRow("Ё in the query") << "ЗЕЛЁН" << QList<int>{0};
    QTest::newRow("ё inside a word") << "сгущенка" << QList<int>{5};
    QTest::newRow("sender") << "склад-7" << QList<int>{1};
    // Both words must match, and the number 12 is a word of its own in m_id[2]'s title.
    QTest::newRow("word and number") << "приказ 12" << QList<int>{2};
    QTest::newRow("receiver") << "штаб" << QList<int>{0, 1, 2};
    QTest::newRow("attachment name") << "отчет" << QList<int>{0};
    QTest::newRow("attachment extension") << "pdf" << QList<int>{3};
    // пост-5 is only in the transit message and черновик only in the draft; no message has both,
    // so nothing is found.
    QTest::newRow("draft and transit trees") << "пост-5 черновик" << QList<int>{};
    QTest::newRow("transit") << "через" << QList<int>{4};
    QTest::newRow("all words must match") << "елка склад" << QList<int>{1};
    QTest::newRow("words across fields") << "сводка отчет пост-2" << QList<int>{0};
    QTest::newRow("one word missing") << "сводка топливо" << QList<int>{};
    // пост begins a word in every message's sender or receivers, so all six come back across three
    // levels and three trees.
    QTest::newRow("every level and tree") << "пост" << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("empty") << "" << QList<int>{};
    // Punctuation alone yields no word and therefore no hits.
    QTest::newRow("punctuation only") << " \"*^:()-+ ," << QList<int>{};
    QTest::newRow("lone quote") << "\"" << QList<int>{};
    // An unbalanced quote is dropped rather than breaking the query.
    QTest::newRow("unbalanced quote") << "\"сводка" << QList<int>{0};
    QTest::newRow("star") << "свод*" << QList<int>{0, 2};
    QTest::newRow("caret") << "^сводка" << QList<int>{0};
    // title:colon is text in the draft's body, so the colon is read as part of the query's words,
    // not as a column filter.
    QTest::newRow("column filter is a word") << "title:colon" << QList<int>{3};
    QTest::newRow("column filter of a missing word") << "body:сводка" << QList<int>{};
    QTest::newRow("parentheses") << "(скобки" << QList<int>{3};
    // A leading minus excludes nothing: -топливо still finds the message that contains топливо.
    QTest::newRow("minus") << "-топливо" << QList<int>{1};
    QTest::newRow("plus") << "c++" << QList<int>{3};
    QTest::newRow("AND is a word") << "rock AND roll" << QList<int>{1};
    // OR joins nothing: rock, or and сводка are all required, and no message has all three.
    QTest::newRow("OR is a word") << "rock OR сводка" << QList<int>{};
    QTest::newRow("NOT is a word") << "not sale" << QList<int>{5};
    // m_id[0] has сводка and ёлка but no not, and NOT is required like any other word, so nothing
    // matches.
    QTest::newRow("NOT does not exclude") << "сводка NOT елка" << QList<int>{};
    QTest::newRow("NEAR is a word") << "NEAR(rock river)" << QList<int>{1};
    QTest::newRow("lower-case near") << "near rock" << QList<int>{1};
    // Marker row: ids are known only at run time, so search builds this query itself.
    QTest::newRow("id") << "" << QList<int>{-1};
}

// A number typed finds a message by its id only from six digits on: "Пост-5" must not find
// every message whose id begins with a 5.
void TestMessageSearchIndex::shortNumbersAreNoIds()
{
    // The draft has no other word beginning with its id's digits, so any hit would come from
    // reading the number as an id.
    startIndex();
    // From two digits on: the draft's own "Пост-1" and "Пост-2" are words "1" and "2".
    for (int digits = 2; digits <= 5; ++digits)
        QCOMPARE(idsOf(m_index->search(QStringLiteral("черновик ") + m_id[3].left(digits))), QStringList());
    // With six digits the prefix is taken as an id and, together with черновик, picks out exactly
    // the draft.
    QCOMPARE(idsOf(m_index->search(QStringLiteral("черновик ") + m_id[3].left(6))), QStringList{m_id[3]});
}

void TestMessageSearchIndex::search()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, expected);
    startIndex();
    // The {-1} marker turns into two checks on m_id[2]: the whole id here, and the id less its
    // last three characters below.
    if (expected == QList<int>{-1}) {
        // A message is found by its id and by the id's beginning (the last digits are
        // random: the beginning tells messages made in the same millisecond apart).
        text = m_id[2].left(m_id[2].size() - 3);
        expected = {2};
        QCOMPARE(idsOf(m_index->search(m_id[2])), QStringList{m_id[2]});
    }
    QStringList ids;
    for (int i : expected)
        ids << m_id[i];
    ids.sort();
    const CMessageSearchIndex::Result result = m_index->search(text);
    // ready must be true, because startIndex waited for the build before any query ran.
    QVERIFY(result.ready);
    QCOMPARE(idsOf(result), ids);
    // count is checked against the expected total as well as the hit ids.
    QCOMPARE(result.count, ids.size());
}

void TestMessageSearchIndex::followsTheModel()
{
    startIndex();
    // Level 0 is written by the user in this test, so its index is kept in the file at
    // filePath(0).
    QCOMPARE(m_index->storage(0), CMessageSearchIndex::Storage::File);
    QVERIFY(QFile::exists(CMessageSearchIndex::filePath(0)));

    // A new message is found.
    const QString fresh = writeMessage({QStringLiteral("00000010"), QStringLiteral("Новая заявка"), QStringLiteral("Гречка"),
                                        QStringLiteral("Пост-9"), {QStringLiteral("Пост-1")}, {}});
    // The model learns of the new directory only through newMessage. flush writes the pending
    // change at once instead of waiting for the index's timer.
    m_model->newMessage(Input, CMessageDirsModel::dir(Input, 0).absoluteFilePath(QStringLiteral("00000010")));
    m_index->flush();
    QCOMPARE(idsOf(m_index->search(QStringLiteral("гречк"))), QStringList{fresh});

    // A changed one is found by its new words only.
    const QDir changedDir(CMessageDirsModel::dir(Input, 0).absoluteFilePath(QStringLiteral("00000002")));
    CNirtaMessage changed;
    QVERIFY(changed.load(changedDir).isEmpty());
    changed.title = QStringLiteral("Заявка на керосин");
    QVERIFY(changed.save(changedDir).isEmpty());
    // updateMessage rereads the directory; the index must drop the words of the old title.
    m_model->updateMessage(m_id[1], false);
    m_index->flush();
    QCOMPARE(idsOf(m_index->search(QStringLiteral("керосин"))), QStringList{m_id[1]});
    QCOMPARE(idsOf(m_index->search(QStringLiteral("топливо"))), QStringList());
    // Words of the unchanged sender and body still find the changed message.
    QCOMPARE(idsOf(m_index->search(QStringLiteral("склад-7 rock"))), QStringList{m_id[1]});

    // A removed one is gone, and so is a message of another level.
    QVERIFY(QDir(CMessageDirsModel::dir(Input, 0).absoluteFilePath(QStringLiteral("00000001"))).removeRecursively());
    // A removal is announced the same way, through updateMessage on a directory that is gone.
    m_model->updateMessage(m_id[0], false);
    QVERIFY(QDir(CMessageDirsModel::dir(Input, 1).absoluteFilePath(QStringLiteral("00000003"))).removeRecursively());
    // m_id[2] is at level 1, so the one flush has to cover more than one level.
    m_model->updateMessage(m_id[2], false);
    m_index->flush();
    // сводк began words in m_id[0]'s title and m_id[2]'s body; with both messages gone, nothing
    // matches.
    QCOMPARE(idsOf(m_index->search(QStringLiteral("сводк"))), QStringList());

    // Without flush: the burst is written by the index's own timer.
    QVERIFY(QDir(CMessageDirsModel::dir(Input, 0).absoluteFilePath(QStringLiteral("00000010"))).removeRecursively());
    m_model->updateMessage(fresh, false);
    // QTRY_COMPARE retries the search for up to its default five seconds, which covers the timer's
    // delay.
    QTRY_COMPARE(idsOf(m_index->search(QStringLiteral("гречк"))), QStringList());
}

// A sound file from an earlier run is kept; what changed meanwhile on disk is caught up.
void TestMessageSearchIndex::soundFileIsKeptAndCaughtUp()
{
    startIndex();
    // Deleting the index releases the file built by the first run before the test opens it.
    delete m_index;
    m_index = nullptr;
    const QString path = CMessageSearchIndex::filePath(0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("marker"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        // A row the index itself never writes, in its state table, tells a reused file apart from
        // a rebuilt one.
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("INSERT INTO state (name, value) VALUES ('marker', 42)")));
        db.close();
    }
    // The QSqlDatabase handle went out of scope with the block above, so the connection is no
    // longer in use when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("marker"));

    // While no index runs, m_id[0] disappears and a new message appears on disk, without any model
    // being told.
    QVERIFY(QDir(CMessageDirsModel::dir(Input, 0).absoluteFilePath(QStringLiteral("00000001"))).removeRecursively());
    const QString later = writeMessage({QStringLiteral("00000011"), QStringLiteral("Пока вас не было"), QStringLiteral("Текст"),
                                        QStringLiteral("Пост-2"), {QStringLiteral("Пост-1")}, {}});
    delete m_model;
    // A new model and index over the same disk, as at the next program start.
    m_model = new CMessagesModel;
    m_index = new CMessageSearchIndex(m_model);
    // The spy is attached before load, so it records every progress signal of the catch-up.
    QSignalSpy progress(m_index, &CMessageSearchIndex::progress);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    QVERIFY(waitReady(m_index));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("marker"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery marker(db);
        QVERIFY(marker.exec(QStringLiteral("SELECT value FROM state WHERE name = 'marker'")) && marker.next());
        // The marker survived, so the file was opened as it was, not rebuilt.
        QCOMPARE(marker.value(0).toInt(), 42);
        marker.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("marker"));
    QCOMPARE(idsOf(m_index->search(QStringLiteral("вас было"))), QStringList{later});
    QCOMPARE(idsOf(m_index->search(QStringLiteral("сводка"))), QStringList());
    QVERIFY(!progress.isEmpty());
    // The last progress signal carries equal first and second arguments: the catch-up ran to its
    // end.
    QCOMPARE(progress.last().at(0), progress.last().at(1));
}

// Removed messages leave their words behind; once they outweigh the live ones, the level is
// built anew in the background, and searched as before.
void TestMessageSearchIndex::manyRemovalsRebuildTheLevel()
{
    QStringList ids;
    for (int i = 0; i < 800; ++i) {
        // 800 extra level-0 messages named from 00000100 (i = 0) to 00000899, clear of the
        // corpus's 00000001 to 00000006.
        ids << writeMessage({QStringLiteral("%1").arg(100 + i, 8, 10, QLatin1Char('0')), QStringLiteral("Донесение %1").arg(i),
                             QStringLiteral("Текст"), QStringLiteral("Пост-2"), {QStringLiteral("Пост-1")}, {}});
    }
    startIndex();
    // The spy is attached after startIndex, so it counts only the readiness changes of the
    // rebuild.
    QSignalSpy ready(m_index, &CMessageSearchIndex::readyChanged);
    // Removing 700 of the 800 leaves 700 dead entries against 104 live ones at level 0: the 100
    // survivors plus four corpus messages.
    for (int i = 0; i < 700; ++i) {
        QVERIFY(QDir(CMessageDirsModel::dir(Input, 0).absoluteFilePath(QStringLiteral("%1").arg(100 + i, 8, 10, QLatin1Char('0'))))
                    .removeRecursively());
        m_model->updateMessage(ids.at(i), false);
    }
    m_index->flush();
    // Right after the flush the level is being rebuilt, and the index reports that it is not
    // ready.
    QVERIFY(!m_index->isReady());
    QVERIFY(waitReady(m_index));
    // Two readiness changes: to not ready when the rebuild starts, and back to ready when it ends.
    QCOMPARE(ready.size(), 2);
    const QStringList found = idsOf(m_index->search(QStringLiteral("донесение")));
    // The survivors are i = 700 to 799, so ids.at(750) is found and ids.at(10) is not.
    QCOMPARE(found.size(), 100);
    QVERIFY(found.contains(ids.at(750)));
    QVERIFY(!found.contains(ids.at(10)));

    // The index is deleted so the file can be opened and read as it lies on disk.
    delete m_index;
    m_index = nullptr;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dead"));
    db.setDatabaseName(CMessageSearchIndex::filePath(0));
    QVERIFY(db.open());
    QCOMPARE(MessageSearchDb::deadCount(db), 0);
    QCOMPARE(MessageSearchDb::liveCount(db), 104);
    // No dead rows are left, and 104 live rows with a highest rowid of 104 means the rowids run
    // from 1 to 104 without gaps.
    QCOMPARE(MessageSearchDb::maxRowid(db), 104);
    db.close();
    // Dropping the last handle lets removeDatabase find the connection unused.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("dead"));
}

void TestMessageSearchIndex::damagedOrForeignFileIsRebuilt_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("another program's database") << "foreign";
    QTest::newRow("another version") << "version";
    QTest::newRow("damaged pages") << "damaged";
    QTest::newRow("empty file") << "empty";
}

void TestMessageSearchIndex::damagedOrForeignFileIsRebuilt()
{
    QFETCH(QString, kind);
    const QString path = CMessageSearchIndex::filePath(0);
    if (kind == QLatin1String("garbage")) {
        // Several thousand bytes of text that do not begin with the SQLite header.
        writeBytes(path, QByteArray("это не база данных").repeated(300));
    } else if (kind == QLatin1String("empty")) {
        writeBytes(path, QByteArray());
    } else if (kind == QLatin1String("foreign")) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        // A valid SQLite file that holds only a table of its own shape.
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE documents (x)")));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
    } else {
        // The version and damaged rows need a real index file first, built from the corpus.
        startIndex();
        delete m_index;
        m_index = nullptr;
        if (kind == QLatin1String("version")) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("version"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            // user_version one above schemaVersion marks the file as written under a different
            // schema.
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = %1").arg(MessageSearchDb::schemaVersion + 1)));
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("version"));
        } else {
            // Past the header: the pages of the tables and the words.
            const qint64 size = QFileInfo(path).size();
            // More than two 4096-byte pages: overwriting from offset 4096 keeps the first page and
            // fills everything after it with one constant byte. For a 12288-byte file, that is
            // 8192 bytes written at 4096.
            QVERIFY(size > 8192);
            writeBytes(path, QByteArray(int(size - 4096), '\xa5'), 4096);
        }
        delete m_model;
        // The earlier model was loaded by startIndex; a new one is loaded below, as in the rows
        // that skip startIndex.
        m_model = new CMessagesModel;
    }
    m_index = new CMessageSearchIndex(m_model);
    QSignalSpy progress(m_index, &CMessageSearchIndex::progress);
    QSignalSpy ready(m_index, &CMessageSearchIndex::readyChanged);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    QVERIFY(waitReady(m_index));

    QCOMPARE(m_index->storage(0), CMessageSearchIndex::Storage::File);
    QCOMPARE(idsOf(m_index->search(QStringLiteral("сводка"))), QStringList{m_id[0]});
    // Six hits for пост shows that every level and tree was reindexed into the new files.
    QCOMPARE(m_index->search(QStringLiteral("пост")).count, 6);
    // Progress up to every message of every level, then ready.
    QVERIFY(!progress.isEmpty());
    // Progress ends at 6 of 6, the corpus's message count across all levels.
    QCOMPARE(progress.last().at(0).toInt(), 6);
    QCOMPARE(progress.last().at(1).toInt(), 6);
    // A bad file is replaced during the first build, and readiness changes only once, to true.
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.first().at(0).toBool(), true);

    // The new file is ours and sound.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    db.setDatabaseName(path);
    QVERIFY(db.open());
    // check returns an empty error text when the file has the index's own layout and is sound.
    QCOMPARE(MessageSearchDb::check(db), QString());
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

void TestMessageSearchIndex::levelNotWrittenByTheUserStaysInMemory_data()
{
    QTest::addColumn<bool>("daemonWrites");
    // The controller settled that the security daemon writes the other levels.
    QTest::newRow("daemon's level") << true;
    // The user is thought to write every level, but the level's directory refuses him.
    QTest::newRow("unwritable directory") << false;
}

void TestMessageSearchIndex::levelNotWrittenByTheUserStaysInMemory()
{
    QFETCH(bool, daemonWrites);
    // Only the unwritable-directory row, run as root, forks a child; the daemon row never needs
    // another user.
    if (!daemonWrites && ::geteuid() == 0) {
        // Root writes everywhere: the test user runs this case in a process of its own.
        if (QProcess::execute(QStringLiteral("id"), {QStringLiteral("nirtatest")}) != 0)
            QSKIP("the unprivileged user nirtatest does not exist (scripts/install-deps creates it)");
        // A world-writable sticky directory becomes TMPDIR and HOME for the child, giving the
        // other user a place for its own files.
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("1777"), tmp.path()}) == 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("HOME"), tmp.path());
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // runuser starts this same test binary as that user, restricted to this function and data
        // tag through QTest's function:tag argument.
        process.start(QStringLiteral("runuser"),
                      {QStringLiteral("-u"), QStringLiteral("nirtatest"), QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                       QStringLiteral("levelNotWrittenByTheUserStaysInMemory:unwritable directory")});
        QVERIFY(process.waitForFinished(60000));
        const QString output = QString::fromUtf8(process.readAll());
        // The child must exit normally with code 0, and its output must show this very row passed;
        // a skipped row exits with 0 but prints SKIP, not PASS.
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : TestMessageSearchIndex::levelNotWrittenByTheUserStaysInMemory(unwritable "
                                                "directory)")),
                 qPrintable(output));
        return;
    }
    const QString level1 = Global::dataDir(1).absolutePath();
    if (daemonWrites) {
        // The daemon row keeps the directory writable but switches off the access setting, so the
        // user is no longer taken to write that level.
        Access::set(0, false);
    } else {
        // Owner read and execute only: the level's data directory can be entered and listed but
        // not written.
        QVERIFY(QFile::setPermissions(level1, QFile::ReadOwner | QFile::ExeOwner));
    }
    // Runs on every exit, a failed QVERIFY included, so the next test's init can clear level 1
    // again.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(level1, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Access::set(0, true);
    });
    startIndex();

    QCOMPARE(m_index->storage(0), CMessageSearchIndex::Storage::File);
    // Level 1 is searched from memory, and no index file is created for it.
    QCOMPARE(m_index->storage(1), CMessageSearchIndex::Storage::Memory);
    QVERIFY(!QFile::exists(CMessageSearchIndex::filePath(1)));
    QCOMPARE(idsOf(m_index->search(QStringLiteral("приказ"))), QStringList{m_id[2]});
    const CMessageSearchIndex::Result result = m_index->search(QStringLiteral("сводк"));
    // сводк finds m_id[0] at level 0 and m_id[2] at level 1, and each hit must report the level of
    // its own message.
    QCOMPARE(result.count, 2);
    for (const CMessageSearchIndex::Hit &hit : result.hits)
        QCOMPARE(hit.secrecyLevel, hit.messageId == m_id[2] ? 1 : 0);

    // A message arriving at that level is found too (written here as the daemon would).
    QVERIFY(QFile::setPermissions(level1, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Access::set(0, true);
    const QString fresh = writeMessage({QStringLiteral("00000012"), QStringLiteral("Вторая сводка"), QStringLiteral("Текст"),
                                        QStringLiteral("Штаб"), {QStringLiteral("Пост-1")}, {}, 1});
    m_model->newMessage(Input, CMessageDirsModel::dir(Input, 1).absoluteFilePath(QStringLiteral("00000012")));
    m_index->flush();
    QCOMPARE(idsOf(m_index->search(QStringLiteral("вторая"))), QStringList{fresh});
    // Restoring access does not move level 1 to a file: it stays in memory and its file is still
    // absent.
    QCOMPARE(m_index->storage(1), CMessageSearchIndex::Storage::Memory);
    QVERIFY(!QFile::exists(CMessageSearchIndex::filePath(1)));
}

// The guiless main is enough, as nothing in these tests draws or needs a GUI application.
QTEST_GUILESS_MAIN(TestMessageSearchIndex)
#include "tst_messagesearchindex.moc"
