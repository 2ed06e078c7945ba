/*
 * Tests SQLite journal schema creation, the formatting and matching of status history entries, and
 * journalMessageStatus, against the Journals functions. Each test opens its own database file in a
 * temporary directory under a connection of its own name, and cleanup closes and removes every
 * connection afterwards. Schema tests check that running creation twice keeps data, and that a
 * failure names the object and leaves earlier objects in place. Update tests insert output rows
 * with one "Создано" entry, then check which rows got a new entry and that unknown table names
 * change nothing.
 */
#include "journals/journalstatements.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

class TestJournalStatements : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void schemaIsIdempotent();
    void schemaFailureStopsAndNamesTheObject();
    void statusEntries_data();
    void statusEntries();
    void statusesContain_data();
    void statusesContain();
    void messageStatusUpdatesOnlyThatMessage();
    void messageStatusRefusesOtherTables_data();
    void messageStatusRefusesOtherTables();

private:
    QSqlDatabase open(const QString &name);
    QStringList objects(QSqlDatabase &db, const QString &type);
    void insertOutput(QSqlDatabase &db, const QString &messageId, const QString &receiver);
    QString column(QSqlDatabase &db, const QString &sql);

    QTemporaryDir m_dir;
    // Every expected entry shows this time as "01.02.2024 03:04:05", day first.
    QDateTime m_time{QDate(2024, 2, 1), QTime(3, 4, 5)};
};

void TestJournalStatements::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")));
}

void TestJournalStatements::cleanup()
{
    // Data-driven tests open the same connection name once per row. Removing connections here
    // avoids re-adding a live name, while the database file stays in m_dir between rows.
    for (const QString &name : QSqlDatabase::connectionNames()) {
        // Passing false fetches the connection without opening it again.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

QSqlDatabase TestJournalStatements::open(const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(m_dir.filePath(name + QStringLiteral(".db")));
    // The result of open is not checked; a failed open shows up in the first statement that
    // follows.
    db.open();
    return db;
}

QStringList TestJournalStatements::objects(QSqlDatabase &db, const QString &type)
{
    QSqlQuery q(db);
    // Skips SQLite's own objects, such as automatic indexes, and sorts by name so lists compare in
    // a fixed order.
    q.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = :type AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    q.bindValue(QStringLiteral(":type"), type);
    q.exec();
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

QString TestJournalStatements::column(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        return QStringLiteral("<none>");
    return q.value(0).toString();
}

void TestJournalStatements::insertOutput(QSqlDatabase &db, const QString &messageId, const QString &receiver)
{
    QSqlQuery q(db);
    // receiverFiltered and receiver share :r. statusesLast starts as the status of the single
    // history entry in :s.
    q.prepare(QStringLiteral("INSERT INTO outputMessages (messageId, receiverFiltered, dtCreated, sender, receiver, statuses, statusesLast, attachesCount, priority) VALUES (:m, :r, :dt, 'me', :r, :s, 'Создано', 0, 0)"));
    q.bindValue(QStringLiteral(":m"), messageId);
    q.bindValue(QStringLiteral(":r"), receiver);
    q.bindValue(QStringLiteral(":dt"), m_time);
    // A history entry is the time, the status and the user, separated by tabs.
    q.bindValue(QStringLiteral(":s"), QStringLiteral("01.02.2024 03:04:05\tСоздано\tme"));
    QVERIFY(q.exec());
}

void TestJournalStatements::schemaIsIdempotent()
{
    QSqlDatabase db = open(QStringLiteral("idempotent"));
    QCOMPARE(Journals::createJournalSchema(db, 0), QString());
    insertOutput(db, QStringLiteral("m1"), QStringLiteral("ivan"));
    // The second run reports no error and keeps the row inserted between the runs.
    QCOMPARE(Journals::createJournalSchema(db, 0), QString());
    QCOMPARE(objects(db, QStringLiteral("table")),
             (QStringList{"inputMessages", "lastChange", "outputMessages", "transitMessages", "userActions"}));
    QCOMPARE(objects(db, QStringLiteral("trigger")),
             (QStringList{"inputMessages_triggerUpdate", "outputMessages_triggerUpdate", "transitMessages_triggerUpdate"}));
    // One index per statement, and no other indexes besides SQLite's own.
    QCOMPARE(objects(db, QStringLiteral("index")).size(), Journals::indexStatements().size());
    QCOMPARE(column(db, QStringLiteral("SELECT COUNT(*) FROM outputMessages")), QStringLiteral("1"));
    // Inserts leave lastChange alone; updates stamp their table.
    QCOMPARE(column(db, QStringLiteral("SELECT COUNT(*) FROM lastChange")), QStringLiteral("0"));
    // The status update fires the table's trigger, which records the table name in lastChange.
    QCOMPARE(Journals::journalMessageStatus(db, QStringLiteral("outputMessages"), QStringLiteral("m1"),
                                            QStringLiteral("Доставлено"), QString(), QStringLiteral("me"), m_time),
             QString());
    QCOMPARE(column(db, QStringLiteral("SELECT name FROM lastChange")), QStringLiteral("outputMessages"));
}

void TestJournalStatements::schemaFailureStopsAndNamesTheObject()
{
    // An index may not share a table's name, IF NOT EXISTS or not.
    QSqlDatabase db = open(QStringLiteral("failing"));
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("CREATE TABLE other (x INT)")));
    QVERIFY(q.exec(QStringLiteral("CREATE INDEX transitMessages ON other(x)")));
    // The 3 is the journal number the error text reports.
    const QString error = Journals::createJournalSchema(db, 3);
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось создать в базе данных 3 журналов таблицу transitMessages: ")),
             qPrintable(error));
    QVERIFY(error.contains(QStringLiteral("transitMessages"), Qt::CaseSensitive));
    db.close();
    // What came before the failure was committed; nothing after it was attempted.
    QVERIFY(db.open());
    // The tables before transitMessages exist; userActions and lastChange, created later, are
    // absent, and so are all triggers.
    QCOMPARE(objects(db, QStringLiteral("table")), (QStringList{"inputMessages", "other", "outputMessages"}));
    QCOMPARE(objects(db, QStringLiteral("trigger")), QStringList());
}

void TestJournalStatements::statusEntries_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("expected");

    // Every entry begins with a line feed, then the time and a tab.
    const QString d = QStringLiteral("\n01.02.2024 03:04:05\t");
    // For input, viewing and saving carry the user, delivery and creation leave a single blank,
    // and deletion puts its details where the user goes.
    QTest::newRow("input viewed by the user") << "input" << "Просмотрено" << "" << d + "Просмотрено\tivan";
    QTest::newRow("input delivered: no user") << "input" << "Доставлено" << "" << d + "Доставлено\t ";
    QTest::newRow("input saved with details") << "input" << "Сохранено" << "/home/x" << d + "Сохранено (/home/x)\tivan";
    QTest::newRow("input deleted: details as user") << "input" << "Удалено" << "автоудаление" << d + "Удалено\tавтоудаление";
    QTest::newRow("input created: no user") << "input" << "Создано" << "" << d + "Создано\t ";
    // For output the user appears on creation and sender deletion; deletion details take the
    // user's place, other details go in parentheses.
    QTest::newRow("output created by the user") << "output" << "Создано" << "" << d + "Создано\tivan";
    QTest::newRow("output viewed: no user") << "output" << "Просмотрено" << "" << d + "Просмотрено\t ";
    QTest::newRow("output deleted by sender") << "output" << "Удалено отправителем" << "" << d + "Удалено отправителем\tivan";
    QTest::newRow("output deleted by sender, details") << "output" << "Удалено отправителем" << "Петров" << d + "Удалено отправителем\tПетров";
    QTest::newRow("output delivered with details") << "output" << "Доставлено" << "abc" << d + "Доставлено (abc)\t ";
    // The tab and line feed in details become spaces, so details cannot add a field or a line to
    // the history.
    QTest::newRow("output details cannot forge entries") << "output" << "Доставлено" << "a\tb\nc" << d + "Доставлено (a b c)\t ";
    // Transit entries have no user field at all.
    QTest::newRow("transit") << "transit" << "Доставлено" << "" << QStringLiteral("\n01.02.2024 03:04:05\tДоставлено");
    QTest::newRow("transit with details") << "transit" << "Удалено узлом транзита" << "x" << QStringLiteral("\n01.02.2024 03:04:05\tУдалено узлом транзита (x)");
}

void TestJournalStatements::statusEntries()
{
    QFETCH(QString, table);
    QFETCH(QString, status);
    QFETCH(QString, details);
    QFETCH(QString, expected);
    const QString user = QStringLiteral("ivan");
    QString entry;
    if (table == QLatin1String("input"))
        entry = Journals::inputStatusEntry(m_time, status, details, user);
    else if (table == QLatin1String("output"))
        entry = Journals::outputStatusEntry(m_time, status, details, user);
    else
        entry = Journals::transitStatusEntry(m_time, status, details);
    QCOMPARE(entry, expected);
}

void TestJournalStatements::statusesContain_data()
{
    QTest::addColumn<QString>("statuses");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("contained");

    // Three entries: the first has no leading line feed, and the last has details and a blank
    // user.
    const QString history = QStringLiteral("01.02.2024 03:04:05\tСоздано\tme\n01.02.2024 03:05:00\tУдалено отправителем\tme"
                                           "\n01.02.2024 03:06:00\tДоставлено (канал 2)\t ");
    QTest::newRow("first entry has no line feed") << history << "Создано" << true;
    QTest::newRow("with details") << history << "Доставлено" << true;
    // The test expects a status to match only as the whole status field, so a prefix of a longer
    // status does not count.
    QTest::newRow("longer name is another status") << history << "Удалено" << false;
    QTest::newRow("exact longer name") << history << "Удалено отправителем" << true;
    // Text inside parentheses and in the user field is not taken as a status.
    QTest::newRow("name inside details") << history << "канал" << false;
    QTest::newRow("user field") << history << "me" << false;
    QTest::newRow("empty history") << QString() << "Создано" << false;
}

void TestJournalStatements::statusesContain()
{
    QFETCH(QString, statuses);
    QFETCH(QString, status);
    QFETCH(bool, contained);
    QCOMPARE(Journals::statusesContain(statuses, status), contained);
}

void TestJournalStatements::messageStatusUpdatesOnlyThatMessage()
{
    QSqlDatabase db = open(QStringLiteral("update"));
    QCOMPARE(Journals::createJournalSchema(db, 0), QString());
    // A quote in the id shows the value is bound, not pasted into the statement.
    const QString id = QStringLiteral("m'1");
    insertOutput(db, id, QStringLiteral("ivan"));
    insertOutput(db, id, QStringLiteral("petr"));
    insertOutput(db, QStringLiteral("m2"), QStringLiteral("ivan"));
    QCOMPARE(Journals::journalMessageStatus(db, QStringLiteral("outputMessages"), id, QStringLiteral("Удалено отправителем"),
                                            QString(), QStringLiteral("me"), m_time),
             QString());
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("SELECT messageId, statuses, statusesLast FROM outputMessages ORDER BY id")));
    const QString created = QStringLiteral("01.02.2024 03:04:05\tСоздано\tme");
    const QString appended = created + QStringLiteral("\n01.02.2024 03:04:05\tУдалено отправителем\tme");
    // Rows come back in insertion order: both rows with the quoted id receive the entry, and m2
    // keeps only its creation.
    for (const QString &expected : {appended, appended, created}) {
        QVERIFY(q.next());
        QCOMPARE(q.value(1).toString(), expected);
        // statusesLast follows the appended status on updated rows and stays "Создано" on the
        // untouched one.
        QCOMPARE(q.value(2).toString(), expected == created ? QStringLiteral("Создано") : QStringLiteral("Удалено отправителем"));
    }
}

void TestJournalStatements::messageStatusRefusesOtherTables_data()
{
    QTest::addColumn<QString>("table");
    QTest::newRow("transit") << "transitMessages";
    QTest::newRow("user actions") << "userActions";
    // Table names outside the accepted set are refused before any statement runs, including
    // statement fragments and a differently cased name.
    QTest::newRow("injection") << "outputMessages SET statusesLast = 'x'; --";
    QTest::newRow("case") << "OUTPUTMESSAGES";
}

void TestJournalStatements::messageStatusRefusesOtherTables()
{
    QFETCH(QString, table);
    QSqlDatabase db = open(QStringLiteral("refuse"));
    QCOMPARE(Journals::createJournalSchema(db, 0), QString());
    insertOutput(db, QStringLiteral("m1"), QStringLiteral("ivan"));
    QCOMPARE(Journals::journalMessageStatus(db, table, QStringLiteral("m1"), QStringLiteral("Доставлено"), QString(),
                                            QStringLiteral("me"), m_time),
             QStringLiteral("Неизвестная таблица журнала '%1'").arg(table));
    // The inserted row keeps its original last status.
    QCOMPARE(column(db, QStringLiteral("SELECT statusesLast FROM outputMessages")), QStringLiteral("Создано"));
}

QTEST_GUILESS_MAIN(TestJournalStatements)
#include "tst_journalstatements.moc"
