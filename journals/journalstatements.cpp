/*
 * Builds and runs the SQL behind the journal databases: creating their tables, triggers and
 * indexes, inserting incoming and transit message rows, and appending entries to each row's status
 * history. A history is one text column of lines, each a "dd.MM.yyyy hh:mm:ss" time, a tab, the
 * status text and, for input and output rows, a tab and a user field, while statusesLast holds
 * only the newest status name. The entry builders clean their fields, runUpdate appends the result
 * with SQL concatenation, and statusesContain reads the same format back so repeated output
 * statuses can be skipped. The writing functions return an empty string on success and the error
 * text otherwise.
 */
#include "journals/journalstatements.h"

#include "core/global.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatusmodel.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace Journals {

namespace {

// These names decide whose name fills the user field and where details go; they are compared by
// exact text, so a caller's status name that differs in any character takes the default branch.
const QString statusCreated = QStringLiteral("Создано");
const QString statusViewed = QStringLiteral("Просмотрено");
const QString statusSaved = QStringLiteral("Сохранено");
const QString statusProcessed = QStringLiteral("Обработано");
const QString statusDeleted = QStringLiteral("Удалено");
const QString statusDeletedBySender = QStringLiteral("Удалено отправителем");
// journalOutputMessageStatus never deduplicates this status, unlike every other output status.
const QString statusSentToTransit = QStringLiteral("Отправлено узлу транзита");

// What each schema statement creates, for the log text of a failure.
struct SchemaObject
{
    // Goes into the log text through fromUtf8, while name goes through fromLatin1.
    const char *kind;
    const char *name;
};

// Must keep the order of schemaStatements: createJournalSchema indexes both with one counter, so a
// statement added there needs its entry at the same position here.
const SchemaObject schemaObjects[] = {
    {"таблицу", "inputMessages"},
    {"таблицу", "outputMessages"},
    {"таблицу", "transitMessages"},
    {"таблицу", "userActions"},
    {"таблицу", "lastChange"},
    {"триггер", "inputMessages_triggerUpdate"},
    {"триггер", "outputMessages_triggerUpdate"},
    {"триггер", "transitMessages_triggerUpdate"},
};

// Each pair gives both the index name table_column and its target, e.g. inputMessages_messageId.
struct IndexSpec
{
    const char *table;
    const char *column;
};

// indexStatements and createJournalSchema walk this array in the same order, so the i-th index
// statement pairs with the i-th entry.
const IndexSpec indexSpecs[] = {
    {"inputMessages", "messageId"},
    {"outputMessages", "messageId"},
    {"transitMessages", "messageId"},
    {"outputMessages", "receiverFiltered"},
    {"transitMessages", "receiverFiltered"},
    {"inputMessages", "dtCreated"},
    {"inputMessages", "dtReceived"},
    {"outputMessages", "dtCreated"},
    {"transitMessages", "dtCreated"},
    {"transitMessages", "dtReceived"},
    {"userActions", "dt"},
};

// Tabs and line feeds separate the fields and entries of a status history; inside a
// field they would let a client's text forge further entries.
QString field(const QString &text)
{
    // Replaces each separator with a space rather than removing it, so "a\tb" becomes "a b" and
    // the length stays the same.
    QString clean = text;
    for (QChar &c : clean) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return clean;
}

// Gives "\n<time>\t<status>\t<user>"; for statusProcessed with details "ok" and user "op", the
// middle field becomes the status name followed by " (ok)".
QString entry(const QDateTime &dateTime, const QString &statusName, const QString &details, const QString &userField)
{
    // An empty user becomes a single space, so the third field is never empty, matching the " "
    // that ends an input row's first entry.
    QString user = userField.isEmpty() ? QStringLiteral(" ") : field(userField);
    QString text = field(statusName);
    if (!details.isEmpty()) {
        // For the two deletion statuses the details name who deleted, so they replace the user
        // field instead of being added to the status text.
        if (statusName == statusDeleted || statusName == statusDeletedBySender)
            user = field(details);
        else
            text = QStringLiteral("%1 (%2)").arg(text, field(details));
    }
    // The leading line feed lets the entry be appended directly after the stored history and start
    // its own line.
    return QStringLiteral("\n%1\t%2\t%3").arg(entryDateTime(dateTime), text, user);
}

// Prepare and exec failures give the same text, with the driver's error appended.
QString updateError(const QString &table, const QSqlQuery &query)
{
    return QStringLiteral("Не удалось добавить статус к сообщению в таблицу %1 базы данных журналов. %2")
        .arg(table, query.lastError().text());
}

// Runs one status update with its three bound values (and the extra ones given).
QString runUpdate(QSqlDatabase &db, const QString &table, const QString &sql, const QString &statuses,
                  const QString &statusesLast, const QVariantMap &keys)
{
    // The statement is prepared against the given connection, so the update runs on that journal
    // database.
    QSqlQuery query(db);
    if (!query.prepare(sql))
        return updateError(table, query);
    query.bindValue(QStringLiteral(":statuses"), statuses);
    query.bindValue(QStringLiteral(":statusesLast"), statusesLast);
    // Keys carry their colon, e.g. ":messageId", and bind the WHERE parameters of the given SQL.
    for (auto it = keys.begin(); it != keys.end(); ++it)
        query.bindValue(it.key(), it.value());
    if (!query.exec())
        return updateError(table, query);
    return QString();
}

} // namespace

// Tables come before the triggers that write into lastChange; the triggers fire only on UPDATE, so
// inserting a row leaves lastChange unchanged.
const QStringList &schemaStatements()
{
    // Built once on first call and shared by later calls.
    static const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS inputMessages ( id INTEGER PRIMARY KEY AUTOINCREMENT, messageId TEXT NOT NULL, dtCreated DATETIME NOT NULL, dtReceived DATETIME NOT NULL, title TEXT, sender TEXT NOT NULL, receivers TEXT NOT NULL, statuses TEXT NOT NULL, statusesLast TEXT NOT NULL, attaches TEXT, attachesCount INT NOT NULL, messageSize BIGINT, priority INT NOT NULL, deadline DATETIME)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS outputMessages ( id INTEGER PRIMARY KEY AUTOINCREMENT, messageId TEXT NOT NULL, receiverFiltered TEXT NOT NULL, dtCreated DATETIME NOT NULL, title TEXT, sender TEXT NOT NULL, receiver TEXT NOT NULL, statuses TEXT NOT NULL, statusesLast TEXT NOT NULL, attaches TEXT, attachesCount INT NOT NULL, messageSize BIGINT, priority INT NOT NULL, deadline DATETIME)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS transitMessages ( id INTEGER PRIMARY KEY AUTOINCREMENT, messageId TEXT NOT NULL, receiverFiltered TEXT NOT NULL, dtCreated DATETIME NOT NULL, dtReceived DATETIME NOT NULL, title TEXT, sender TEXT NOT NULL, receiver TEXT NOT NULL, statuses TEXT NOT NULL, statusesLast TEXT NOT NULL, attaches TEXT, attachesCount INT NOT NULL, messageSize BIGINT, priority INT NOT NULL, deadline DATETIME)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS userActions ( id INTEGER PRIMARY KEY AUTOINCREMENT, dt DATETIME NOT NULL, user TEXT NOT NULL, action TEXT NOT NULL, typeDetails INTEGER NOT NULL, details TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS lastChange ( name TEXT NOT NULL PRIMARY KEY, value DATETIME)"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS inputMessages_triggerUpdate AFTER UPDATE ON inputMessages BEGIN INSERT OR REPLACE INTO lastChange(name, value) VALUES (  'inputMessages',  datetime('now') ); END;"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS outputMessages_triggerUpdate AFTER UPDATE ON outputMessages BEGIN INSERT OR REPLACE INTO lastChange(name, value) VALUES (  'outputMessages',  datetime('now') ); END;"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS transitMessages_triggerUpdate AFTER UPDATE ON transitMessages BEGIN INSERT OR REPLACE INTO lastChange(name, value) VALUES (  'transitMessages',  datetime('now') ); END;"),
    };
    return statements;
}

const QStringList &indexStatements()
{
    // For {"outputMessages", "receiverFiltered"} this yields "CREATE INDEX IF NOT EXISTS
    // outputMessages_receiverFiltered ON outputMessages(receiverFiltered)".
    static const QStringList statements = [] {
        QStringList list;
        for (const IndexSpec &index : indexSpecs) {
            const QString table = QString::fromLatin1(index.table);
            const QString column = QString::fromLatin1(index.column);
            list << QStringLiteral("CREATE INDEX IF NOT EXISTS %1_%2 ON %1(%2)").arg(table, column);
        }
        return list;
    }();
    return statements;
}

// IF NOT EXISTS in every statement makes a run on an existing database leave its objects in place;
// the first failure ends both loops, and its text names the level and the object that failed.
QString createJournalSchema(QSqlDatabase &db, int level)
{
    db.transaction();
    QString error;
    const QStringList &schema = schemaStatements();
    // The empty-error condition also keeps the index loop below from starting after a schema
    // failure.
    for (int i = 0; i < schema.size() && error.isEmpty(); ++i) {
        QSqlQuery query(db);
        if (!query.exec(schema.at(i))) {
            error = QStringLiteral("Не удалось создать в базе данных %1 журналов %2 %3: %4")
                        .arg(QString::number(level), QString::fromUtf8(schemaObjects[i].kind),
                             QString::fromLatin1(schemaObjects[i].name), query.lastError().text());
        }
    }
    const QStringList &indexes = indexStatements();
    for (int i = 0; i < indexes.size() && error.isEmpty(); ++i) {
        QSqlQuery query(db);
        if (!query.exec(indexes.at(i))) {
            error = QStringLiteral("Не удалось создать в базе данных %1 журналов индекс %2_%3: %4")
                        .arg(QString::number(level), QString::fromLatin1(indexSpecs[i].table),
                             QString::fromLatin1(indexSpecs[i].column), query.lastError().text());
        }
    }
    db.commit();
    return error;
}

// The same format is parsed when journalOutputMessageStatus checks a whole prewritten entry, so
// the two must change together.
QString entryDateTime(const QDateTime &dateTime)
{
    return dateTime.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// Only the viewed, saved, processed and deleted statuses record the user; any other gets the
// single-space user field.
QString inputStatusEntry(const QDateTime &dateTime, const QString &statusName, const QString &details,
                         const QString &userName)
{
    const bool byUser = statusName == statusViewed || statusName == statusSaved || statusName == statusProcessed
                        || statusName == statusDeleted;
    return entry(dateTime, statusName, details, byUser ? userName : QStringLiteral(" "));
}

// On output rows only the created and sender-deleted statuses record the user.
QString outputStatusEntry(const QDateTime &dateTime, const QString &statusName, const QString &details,
                          const QString &userName)
{
    const bool byUser = statusName == statusCreated || statusName == statusDeletedBySender;
    return entry(dateTime, statusName, details, byUser ? userName : QStringLiteral(" "));
}

// Transit entries have just two fields, time and status, with details appended in parentheses.
QString transitStatusEntry(const QDateTime &dateTime, const QString &statusName, const QString &details)
{
    QString text = QStringLiteral("\n%1\t%2").arg(entryDateTime(dateTime), field(statusName));
    if (!details.isEmpty())
        text += QStringLiteral(" (%1)").arg(field(details));
    return text;
}

// A status counts when the second field equals it or starts with it plus " (", so "A (x)" matches
// A; lines with fewer than two tab fields, such as the empty piece before the first line feed, are
// skipped.
bool statusesContain(const QString &statuses, const QString &statusName)
{
    const QString withDetails = statusName + QStringLiteral(" (");
    for (const QStringRef &line : statuses.splitRef(QLatin1Char('\n'))) {
        const QVector<QStringRef> fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 2)
            continue;
        const QStringRef text = fields.at(1);
        if (text == statusName || text.startsWith(withDetails))
            return true;
    }
    return false;
}

// Accepts only the input and output table names; any other name returns an error without touching
// the database. The update hits every row with that messageId, so on the output table every
// receiver's row gets the entry.
QString journalMessageStatus(QSqlDatabase &db, const QString &table, const QString &messageId,
                             const QString &status, const QString &details, const QString &user,
                             const QDateTime &now)
{
    QString entryText;
    QString sql;
    if (table == QLatin1String("inputMessages")) {
        entryText = inputStatusEntry(now, status, details, user);
        sql = QStringLiteral("UPDATE inputMessages SET statuses = statuses || :statuses, statusesLast = :statusesLast WHERE messageId == :messageId");
    } else if (table == QLatin1String("outputMessages")) {
        entryText = outputStatusEntry(now, status, details, user);
        sql = QStringLiteral("UPDATE outputMessages SET statuses = statuses || :statuses, statusesLast = :statusesLast WHERE messageId = :messageId");
    } else {
        return QStringLiteral("Неизвестная таблица журнала '%1'").arg(table);
    }
    return runUpdate(db, table, sql, entryText, status, {{QStringLiteral(":messageId"), messageId}});
}

// Appends to the row of one receiver, skipping a status that row already holds, except the transit
// hand-over.
QString journalOutputMessageStatus(QSqlDatabase &db, const QString &messageId, const QString &receiver,
                                   const QString &status, const QString &details, const QString &user,
                                   const QDateTime &now)
{
    const QString table = QStringLiteral("outputMessages");
    QString entryText;
    QString statusName = status;
    // A leading line feed marks a whole entry written by the caller rather than a bare status
    // name.
    if (status.startsWith(QLatin1Char('\n'))) {
        // The interface may hand a whole entry ("\n<time>\t<status>\t<user>", as it writes a
        // passed deadline): it is kept as written once it has exactly that shape.
        const QStringList fields = status.mid(1).split(QLatin1Char('\t'));
        // "\n<time>\t<status>\t<user>" passes: one line feed, three fields, no carriage return, a
        // time in the entry format and a non-empty status. The rejected text goes through field so
        // it cannot break the log line.
        if (fields.size() != 3 || status.count(QLatin1Char('\n')) != 1 || status.contains(QLatin1Char('\r'))
            || !QDateTime::fromString(fields.at(0), QStringLiteral("dd.MM.yyyy hh:mm:ss")).isValid()
            || fields.at(1).isEmpty())
            return QStringLiteral("Неверная запись статуса исходящего сообщения '%1'").arg(field(status));
        entryText = status;
        // The status inside the entry is what statusesLast and the duplicate check use.
        statusName = fields.at(1);
    } else {
        entryText = outputStatusEntry(now, status, details, user);
    }
    const QVariantMap byReceiver = {{QStringLiteral(":messageId"), messageId}, {QStringLiteral(":receiver"), receiver}};
    const QString updateByReceiver = QStringLiteral("UPDATE outputMessages SET statuses = statuses || :statuses, statusesLast = :statusesLast WHERE messageId = :messageId AND receiverFiltered = :receiver");
    // Every hand-over to a transit node is worth recording, however often it happens.
    if (statusName == statusSentToTransit)
        return runUpdate(db, table, updateByReceiver, entryText, statusName, byReceiver);

    // Reads the current history of this receiver's row to decide whether the status is already
    // there.
    QSqlQuery select(db);
    bool found = false;
    if (select.prepare(QStringLiteral("SELECT id, statuses FROM outputMessages WHERE messageId = :messageId AND receiverFiltered = :receiver"))) {
        select.bindValue(QStringLiteral(":messageId"), messageId);
        select.bindValue(QStringLiteral(":receiver"), receiver);
        found = select.exec() && select.next();
    }
    // With no row found, or a failed select, the plain update still runs; if no row matches it
    // changes nothing and returns an empty string.
    if (!found)
        return runUpdate(db, table, updateByReceiver, entryText, statusName, byReceiver);
    // A status already in the history writes nothing and counts as success, so repeated reports
    // leave one entry.
    if (statusesContain(select.value(1).toString(), statusName))
        return QString();
    const qint64 id = select.value(0).toLongLong();
    // Releases the select's result before the update runs on the same connection.
    select.finish();
    // Targets the row found by its primary key rather than repeating the receiver match.
    return runUpdate(db, table,
                     QStringLiteral("UPDATE outputMessages SET statuses = statuses || :statuses, statusesLast = :statusesLast WHERE id = :id"),
                     entryText, statusName, {{QStringLiteral(":id"), id}});
}

// Same format as entryDateTime; gives the time of the first history entry of inserted rows.
QString createdText(const QDateTime &dateTime)
{
    return dateTime.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// One line per attachment: file name, size text and md5 separated by tabs and ending in a line
// feed; no attachments give an empty string.
QString attachesText(const CNirtaMessage &message)
{
    QString text;
    for (const MessageAttach &attach : message.attaches)
        text += QStringLiteral("%1\t%2\t%3\n").arg(attach.fileName, Global::sizeText(attach.size), attach.md5);
    return text;
}

// Binds the columns shared by input and transit rows; statusesLast starts as the created status
// name, and callers bind the table-specific columns.
void bindMessageRow(QSqlQuery &query, const CNirtaMessage &message)
{
    query.bindValue(QStringLiteral(":messageId"), message.id);
    query.bindValue(QStringLiteral(":dtCreated"), message.created);
    query.bindValue(QStringLiteral(":title"), message.title);
    query.bindValue(QStringLiteral(":sender"), message.sender.name);
    query.bindValue(QStringLiteral(":statusesLast"), CMessageStatusModel::statusName(CMessageStatusModel::Created));
    query.bindValue(QStringLiteral(":attaches"), attachesText(message));
    query.bindValue(QStringLiteral(":attachesCount"), message.attaches.size());
    query.bindValue(QStringLiteral(":messageSize"), message.size);
    query.bindValue(QStringLiteral(":priority"), message.priority);
    query.bindValue(QStringLiteral(":deadline"), message.deadline);
}

// Inserts one row per message; the receivers' names are joined, so receivers A and B are stored as
// "A; B".
QString insertInputMessage(QSqlDatabase &db, const CNirtaMessage &message, const QDateTime &received)
{
    if (!db.isOpen())
        return QStringLiteral("нет соединения");
    QStringList receivers;
    for (const MessageAbonent &receiver : message.receivers)
        receivers << receiver.name;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral(
            "INSERT INTO inputMessages (messageId, dtCreated, dtReceived, title, sender, receivers, statuses, statusesLast, "
            "attaches, attachesCount, messageSize, priority, deadline) VALUES (:messageId, :dtCreated, :dtReceived, :title, "
            ":sender, :receivers, :statuses, :statusesLast, :attaches, :attachesCount, :messageSize, :priority, :deadline)")))
        return q.lastError().text();
    bindMessageRow(q, message);
    q.bindValue(QStringLiteral(":dtReceived"), received);
    q.bindValue(QStringLiteral(":receivers"), receivers.join(QStringLiteral("; ")));
    // The first entry has no leading line feed and uses the message's creation time, not the
    // receive time; its trailing tab and space give it the same three fields later entries have.
    q.bindValue(QStringLiteral(":statuses"), QStringLiteral("%1\t%2\t ").arg(createdText(message.created),
                                                                           CMessageStatusModel::statusName(CMessageStatusModel::Created)));
    return q.exec() ? QString() : q.lastError().text();
}

// Inserts one row per receiver inside one transaction, so either all rows are written or, on any
// failure, none; an empty receiver list writes no rows.
QString insertTransitMessage(QSqlDatabase &db, const CNirtaMessage &message, const QDateTime &received,
                             const QList<MessageAbonent> &receivers)
{
    if (!db.isOpen())
        return QStringLiteral("нет соединения");
    if (!db.transaction())
        return db.lastError().text();
    const QString created = CMessageStatusModel::statusName(CMessageStatusModel::Created);
    QString error;
    for (const MessageAbonent &receiver : receivers) {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral(
                "INSERT INTO transitMessages (messageId, receiverFiltered, dtCreated, dtReceived, title, sender, receiver, "
                "statuses, statusesLast, attaches, attachesCount, messageSize, priority, deadline) VALUES (:messageId, "
                ":receiverFiltered, :dtCreated, :dtReceived, :title, :sender, :receiver, :statuses, :statusesLast, :attaches, "
                ":attachesCount, :messageSize, :priority, :deadline)"))) {
            error = q.lastError().text();
            break;
        }
        bindMessageRow(q, message);
        // receiverFiltered takes the receiver's nameKey, while receiver keeps the display name.
        q.bindValue(QStringLiteral(":receiverFiltered"), receiver.nameKey);
        q.bindValue(QStringLiteral(":dtReceived"), received);
        q.bindValue(QStringLiteral(":receiver"), receiver.name);
        // Two fields only, the shape transitStatusEntry appends later.
        q.bindValue(QStringLiteral(":statuses"), QStringLiteral("%1\t%2").arg(createdText(message.created), created));
        if (!q.exec()) {
            error = q.lastError().text();
            break;
        }
    }
    // A failed commit is reported with the connection's error text and rolled back.
    if (error.isEmpty() && db.commit())
        return QString();
    if (error.isEmpty())
        error = db.lastError().text();
    // Reached after a prepare, exec or commit failure, so rows inserted earlier in the loop are
    // discarded.
    db.rollback();
    return error;
}

} // namespace Journals
