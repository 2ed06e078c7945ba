/*
 * Exercises the journals manager against real SQLite files of a test installation. Open creates a
 * database per level. Messages, statuses and user actions are then written through the manager and
 * read back with plain SQL over the manager's named connections. QtTest runs the slots in
 * declaration order and they share one set of databases, so later tests rely on rows made earlier,
 * such as out-1 with its two receivers and in-1. Fatal errors go to a handler that collects their
 * texts instead of ending the run, and level 3 is made unopenable to drive that path.
 */
#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "journals/cjournalsmanager.h"
#include "messages/cmessage.h"
#include "tests/support/testinstallation.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

class TestJournalsManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void openCreatesEveryLevelAndIsRepeatable();
    void outgoingMessageRows();
    void incomingMessageRow();
    void statusUpdatesOfAllRows();
    void singleReceiverStatus();
    void transitStatus();
    void userActions_data();
    void userActions();
    void pauseAction_data();
    void pauseAction();
    void levelThatCannotBeOpened();

private:
    CNirtaMessage message(int level, const QString &id, const QStringList &receivers) const;
    QList<QVariantList> rows(int level, const QString &sql) const;
    TestInstallation m_inst;
    // Texts passed to the fatal error handler, in order; the test that expects one clears it
    // first.
    QStringList m_fatals;
};

void TestJournalsManager::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    // The unopenable level of the last test: a directory where the database file should be.
    QVERIFY(QDir().mkpath(m_inst.path(QStringLiteral("data/3/journals_2.2.db"))));
    // The handler is a static hook that captures this, so it is cleared in cleanupTestCase before
    // the test object goes away.
    CJournalsManager::setFatalErrorHandler([this](const QString &text) { m_fatals << text; });
    Access::set(1, true); // actions go to the user's level: make it 1, unlike the others
}

void TestJournalsManager::cleanupTestCase()
{
    // The instance is deleted while the handler is still set, and only then is the hook reset.
    CJournalsManager::deleteInstance();
    CJournalsManager::setFatalErrorHandler(nullptr);
}

// Builds a message of the given level with fixed contents: one attachment of 1536 bytes, size 4096
// and High priority. The tests check these as journalled, e.g. 1536 bytes shows as "1.5 КБайт"
// (1536 / 1024) and High is stored as priority 2. Only id, level and receivers vary, so rows from
// different calls differ only there.
CNirtaMessage TestJournalsManager::message(int level, const QString &id, const QStringList &receivers) const
{
    CNirtaMessage m;
    m.id = id;
    m.secrecyLevel = level;
    m.title = QStringLiteral("Заголовок %1").arg(id);
    // A fixed creation time, so the first status line of every row reads "01.12.2026 09:30:00".
    m.created = QDateTime(QDate(2026, 12, 1), QTime(9, 30, 0));
    m.sender = MessageAbonent(QStringLiteral("Центр"));
    for (const QString &r : receivers)
        m.receivers << MessageAbonent(r);
    MessageAttach a;
    a.fileName = QStringLiteral("отчёт.pdf");
    a.size = 1536;
    a.md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    m.attaches << a;
    m.size = 4096;
    m.priority = CMessage::High;
    return m;
}

// Runs one query on the level's journal connection and returns each row as a list of its column
// values. A failed query gives an empty list, which the callers' size or emptiness checks then
// catch.
QList<QVariantList> TestJournalsManager::rows(int level, const QString &sql) const
{
    QList<QVariantList> result;
    QSqlQuery q(QSqlDatabase::database(CJournalsManager::connectionName(level)));
    if (!q.exec(sql))
        return result;
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i);
        result << row;
    }
    return result;
}

void TestJournalsManager::openCreatesEveryLevelAndIsRepeatable()
{
    QVERIFY(CJournalsManager::checkDriver());
    QVERIFY(CJournalsManager::instance()->open());
    // Each of levels 0 to 2 gets its file with a userActions table.
    for (int level = 0; level < 3; ++level) {
        QVERIFY(QFile::exists(Global::journalsFile(level)));
        QCOMPARE(rows(level, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'userActions'")).size(), 1);
    }
    // A second open on an already open manager must still succeed.
    QVERIFY(CJournalsManager::instance()->open());
    QFile log(Global::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The log names the opened levels; level 3, whose path is a directory, is not among them.
    QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Открыты базы данных следующих уровней секретности: 0, 1, 2")));
}

void TestJournalsManager::outgoingMessageRows()
{
    // One outgoing message to two receivers; later tests reuse this out-1.
    CJournalsManager::instance()->addOutputMessage(message(1, QStringLiteral("out-1"), {QStringLiteral("Север-1"), QStringLiteral("Юг")}));
    const auto r = rows(1, QStringLiteral("SELECT receiverFiltered, receiver, statuses, statusesLast, attaches, attachesCount, "
                                          "messageSize, priority, title, sender FROM outputMessages WHERE messageId = 'out-1' ORDER BY id"));
    // One row per receiver, in insertion order.
    QCOMPARE(r.size(), 2);
    // receiverFiltered is the receiver lowercased with the hyphen dropped: "Север-1" becomes
    // "север1", the key singleReceiverStatus later matches on.
    QCOMPARE(r.at(0).at(0).toString(), QStringLiteral("север1"));
    QCOMPARE(r.at(1).at(1).toString(), QStringLiteral("Юг"));
    // Status history is tab-separated date, status and user; an outgoing row carries the current
    // user's name.
    QCOMPARE(r.at(0).at(2).toString(), QStringLiteral("01.12.2026 09:30:00\tСоздано\t") + Global::userName());
    QCOMPARE(r.at(0).at(3).toString(), QStringLiteral("Создано"));
    // Attachments are stored as name, size text and md5, one per line, each ending in a line feed.
    QCOMPARE(r.at(0).at(4).toString(), QStringLiteral("отчёт.pdf\t1.5 КБайт\t0123456789abcdef0123456789abcdef\n"));
    QCOMPARE(r.at(0).at(5).toInt(), 1);
    QCOMPARE(r.at(0).at(6).toLongLong(), 4096);
    QCOMPARE(r.at(0).at(7).toInt(), 2);
    QCOMPARE(r.at(0).at(9).toString(), QStringLiteral("Центр"));
    // An insert leaves lastChange alone.
    QCOMPARE(rows(1, QStringLiteral("SELECT * FROM lastChange")).size(), 0);
}

void TestJournalsManager::incomingMessageRow()
{
    const CNirtaMessage m = message(1, QStringLiteral("in-1"), {QStringLiteral("Я"), QStringLiteral("Другой")});
    CJournalsManager::instance()->addInputMessage(m, QDateTime(QDate(2026, 12, 2), QTime(8, 0)));
    const auto r = rows(1, QStringLiteral("SELECT receivers, statuses, dtReceived FROM inputMessages WHERE messageId = 'in-1'"));
    QCOMPARE(r.size(), 1);
    // Receivers of an incoming message are joined with "; " into a single row rather than one row
    // per receiver.
    QCOMPARE(r.at(0).at(0).toString(), QStringLiteral("Я; Другой"));
    // The created status of an incoming row has a single space as its user.
    QCOMPARE(r.at(0).at(1).toString(), QStringLiteral("01.12.2026 09:30:00\tСоздано\t "));
}

void TestJournalsManager::statusUpdatesOfAllRows()
{
    // The spy counts wasUpdate signals from here on; one call for a batch gives one signal
    // carrying the direction.
    QSignalSpy updated(CJournalsManager::instance(), &CJournalsManager::wasUpdate);
    const CNirtaMessage out = message(1, QStringLiteral("out-1"), {});
    const QDateTime t(QDate(2026, 12, 3), QTime(10, 0, 5));
    // Addressed by message, so every row of out-1, one per receiver, gets the new status.
    CJournalsManager::instance()->addOutputMessageStatus({&out}, t, CMessageStatusModel::DeletedBySender, QStringLiteral("причина"));
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.first().first().value<MessageDirType>(), Output);
    const auto r = rows(1, QStringLiteral("SELECT statuses, statusesLast FROM outputMessages WHERE messageId = 'out-1'"));
    for (const QVariantList &row : r) {
        // With details, "Удалено отправителем" puts them in the user field.
        QVERIFY2(row.at(0).toString().endsWith(QStringLiteral("\n03.12.2026 10:00:05\tУдалено отправителем\tпричина")),
                 qPrintable(row.at(0).toString()));
        QCOMPARE(row.at(1).toString(), QStringLiteral("Удалено отправителем"));
    }
    // Unlike the insert earlier, a status change writes one lastChange row.
    QCOMPARE(rows(1, QStringLiteral("SELECT name FROM lastChange")).size(), 1);

    const CNirtaMessage in = message(1, QStringLiteral("in-1"), {});
    // Viewed without details records the user's name; Received with details appends them to the
    // status in parentheses and leaves a space as the user.
    CJournalsManager::instance()->addInputMessageStatus({&in}, t, CMessageStatusModel::Viewed, QString());
    CJournalsManager::instance()->addInputMessageStatus({&in}, t, CMessageStatusModel::Received, QStringLiteral("канал 1"));
    const QString statuses = rows(1, QStringLiteral("SELECT statuses FROM inputMessages WHERE messageId = 'in-1'")).at(0).at(0).toString();
    QVERIFY(statuses.contains(QStringLiteral("\n03.12.2026 10:00:05\tПросмотрено\t") + Global::userName()));
    QVERIFY(statuses.endsWith(QStringLiteral("\n03.12.2026 10:00:05\tПолучено (канал 1)\t ")));
}

void TestJournalsManager::singleReceiverStatus()
{
    const QDateTime t(QDate(2026, 12, 4), QTime(11, 0));
    auto *j = CJournalsManager::instance();
    // Each status is sent twice for the same receiver: Delivered is appended only once,
    // SentToTransit every time, so repeats are dropped for some statuses and not others.
    for (int i = 0; i < 2; ++i) {
        // Addressed by message id, level and filtered receiver, so only that single row changes.
        j->addOutputMessageStatus(QStringLiteral("out-1"), 1, QStringLiteral("север1"), t, CMessageStatusModel::Delivered, QString());
        j->addOutputMessageStatus(QStringLiteral("out-1"), 1, QStringLiteral("север1"), t, CMessageStatusModel::SentToTransit, QString());
    }
    const auto r = rows(1, QStringLiteral("SELECT statuses FROM outputMessages WHERE messageId = 'out-1' AND receiverFiltered = 'север1'"));
    const QString statuses = r.at(0).at(0).toString();
    QCOMPARE(statuses.count(QStringLiteral("\tДоставлено\t")), 1);
    QCOMPARE(statuses.count(QStringLiteral("\tОтправлено узлу транзита\t")), 2);
    // The other receiver's row is untouched.
    QVERIFY(!rows(1, QStringLiteral("SELECT statuses FROM outputMessages WHERE receiverFiltered = 'юг'")).at(0).at(0).toString().contains(QStringLiteral("Доставлено")));
}

void TestJournalsManager::transitStatus()
{
    // The transit row is written directly on level 2, with one created status and no user field.
    QSqlQuery q(QSqlDatabase::database(CJournalsManager::connectionName(2)));
    QVERIFY(q.exec(QStringLiteral("INSERT INTO transitMessages (messageId, receiverFiltered, dtCreated, dtReceived, sender, receiver, "
                                  "statuses, statusesLast, attachesCount, priority) VALUES ('tr-1', 'юг', '2026-12-01', '2026-12-01', "
                                  "'а', 'Юг', '01.12.2026 00:00:00\tСоздано', 'Создано', 0, 1)")));
    const CNirtaMessage tr = message(2, QStringLiteral("tr-1"), {});
    CJournalsManager::instance()->addTransitMessageStatus({&tr}, QDateTime(QDate(2026, 12, 5), QTime(1, 2, 3)),
                                                          CMessageStatusModel::Delivered, QStringLiteral("узел"));
    // Transit history lines hold only date and status; the details follow the status in
    // parentheses.
    QCOMPARE(rows(2, QStringLiteral("SELECT statuses FROM transitMessages")).at(0).at(0).toString(),
             QStringLiteral("01.12.2026 00:00:00\tСоздано\n05.12.2026 01:02:03\tДоставлено (узел)"));
}

// Each row gives a message count, a direction, a status and the action text expected in
// userActions.
void TestJournalsManager::userActions_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("dirType");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("action");
    // After a count the noun and participle change: 3 takes "черновика", 11 the plural
    // "черновиков", while counts ending in 1 except 11 take the singular, as the 21 row shows.
    QTest::newRow("three drafts deleted") << 3 << int(Draft) << int(CMessageStatusModel::Deleted) << QStringLiteral("Удалено 3 черновика");
    QTest::newRow("one input deleted") << 1 << int(Input) << int(CMessageStatusModel::Deleted) << QStringLiteral("Удалено 1 входящее сообщение");
    QTest::newRow("five transit deleted") << 5 << int(Transit) << int(CMessageStatusModel::Deleted) << QStringLiteral("Удалено 5 транзитных сообщений");
    QTest::newRow("deleted by sender") << 2 << int(Output) << int(CMessageStatusModel::DeletedBySender) << QStringLiteral("Удалено 2 исходящих сообщения отправителем");
    QTest::newRow("created") << 1 << int(Output) << int(CMessageStatusModel::Created) << QStringLiteral("Создано исходящее сообщение");
    QTest::newRow("saved") << 1 << int(Input) << int(CMessageStatusModel::Saved) << QStringLiteral("Сохранено входящее сообщение (в папку)");
    // The participle takes the gender of the tree's word, and its number after a count.
    QTest::newRow("draft created") << 1 << int(Draft) << int(CMessageStatusModel::Created) << QStringLiteral("Создан черновик");
    QTest::newRow("draft saved") << 1 << int(Draft) << int(CMessageStatusModel::Saved) << QStringLiteral("Сохранен черновик (в папку)");
    QTest::newRow("one draft deleted") << 1 << int(Draft) << int(CMessageStatusModel::Deleted) << QStringLiteral("Удален 1 черновик");
    QTest::newRow("21 drafts deleted") << 21 << int(Draft) << int(CMessageStatusModel::Deleted) << QStringLiteral("Удален 21 черновик");
    QTest::newRow("11 drafts deleted") << 11 << int(Draft) << int(CMessageStatusModel::Deleted) << QStringLiteral("Удалено 11 черновиков");
    // Any other status gets the general "status changed" text with the status name in quotes.
    QTest::newRow("other") << 1 << int(Input) << int(CMessageStatusModel::Processed) << QStringLiteral("Изменен статус сообщения на 'Обработано'");
}

void TestJournalsManager::userActions()
{
    QFETCH(int, count);
    QFETCH(int, dirType);
    QFETCH(int, status);
    QFETCH(QString, action);
    // Names are indexed by level, so level 1 messages show "Конфиденциально" in the details.
    CJournalsManager::instance()->setSecrecyNames({QStringLiteral("Не секретно"), QStringLiteral("Конфиденциально")});
    QList<CNirtaMessage> messages;
    for (int i = 0; i < count; ++i)
        messages << message(1, QStringLiteral("m%1").arg(i), {});
    // Pointers are taken only after the list is filled, so no later append can move the messages
    // they point at.
    QList<const CNirtaMessage *> pointers;
    for (const CNirtaMessage &m : messages)
        pointers << &m;
    CJournalsManager::instance()->addActionWithMessages(pointers, MessageDirType(dirType), QDateTime::currentDateTime(),
                                                        CMessageStatusModel::Status(status), QStringLiteral("в папку"));
    // The latest userActions row by id is the one this call just wrote.
    const auto r = rows(1, QStringLiteral("SELECT action, typeDetails, details, user FROM userActions ORDER BY id DESC LIMIT 1"));
    QVERIFY(!r.isEmpty());
    QCOMPARE(r.at(0).at(0).toString(), action);
    QCOMPARE(r.at(0).at(1).toInt(), 1);
    const QStringList lines = r.at(0).at(2).toString().split(QLatin1Char('\n'));
    // One details line per message: creation date, secrecy name, id and title, separated by tabs.
    QCOMPARE(lines.size(), count);
    QCOMPARE(lines.first(), QStringLiteral("01.12.2026 09:30:00\tКонфиденциально\tm0\tЗаголовок m0"));
    QCOMPARE(r.at(0).at(3).toString(), Global::userName());
}

// Each row gives a direction, whether the message is paused or resumed, and the expected text,
// whose participle agrees with the noun.
void TestJournalsManager::pauseAction_data()
{
    QTest::addColumn<int>("dirType");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("action");
    QTest::newRow("output paused") << int(Output) << true << QStringLiteral("Исходящее сообщение поставлено на паузу");
    QTest::newRow("transit resumed") << int(Transit) << false << QStringLiteral("Транзитное сообщение снято с паузы");
    QTest::newRow("draft paused") << int(Draft) << true << QStringLiteral("Черновик поставлен на паузу");
    QTest::newRow("draft resumed") << int(Draft) << false << QStringLiteral("Черновик снят с паузы");
}

void TestJournalsManager::pauseAction()
{
    QFETCH(int, dirType);
    QFETCH(bool, paused);
    QFETCH(QString, action);
    const CNirtaMessage m = message(1, QStringLiteral("p"), {});
    CJournalsManager::instance()->addUserActionMessagePause(&m, MessageDirType(dirType), QDateTime::currentDateTime(), paused);
    const auto r = rows(1, QStringLiteral("SELECT action FROM userActions ORDER BY id DESC LIMIT 1"));
    QVERIFY(!r.isEmpty());
    QCOMPARE(r.at(0).at(0).toString(), action);
}

void TestJournalsManager::levelThatCannotBeOpened()
{
    QStringList &fatal = m_fatals;
    fatal.clear();
    // Level 3 has no database: its journalling fails through the fatal path, level 1 works.
    CJournalsManager::instance()->addInputMessage(message(3, QStringLiteral("in-3"), {}), QDateTime::currentDateTime());
    // The failure reaches the handler exactly once, with the text about the incoming journal.
    QCOMPARE(fatal.count(), 1);
    QCOMPARE(fatal.first(), QStringLiteral("Не удалось записать информацию о входящем сообщении в журнал"));
    // A plain user action goes to the user's level 1, so it adds no fatal text.
    CJournalsManager::instance()->addUserAction(QDateTime::currentDateTime(), QStringLiteral("оператор"), QStringLiteral("Запуск программы"), QString());
    QCOMPARE(fatal.count(), 1);
    const CNirtaMessage m = message(1, QStringLiteral("x"), {});
    // After level 3 failed, level 1 still records a pause action.
    CJournalsManager::instance()->addUserActionMessagePause(&m, Output, QDateTime::currentDateTime(), true);
    const auto r = rows(1, QStringLiteral("SELECT action FROM userActions ORDER BY id DESC LIMIT 1"));
    QVERIFY(!r.isEmpty());
    QCOMPARE(r.at(0).at(0).toString(), QStringLiteral("Исходящее сообщение поставлено на паузу"));
}

QTEST_MAIN(TestJournalsManager)
#include "tst_journalsmanager.moc"
