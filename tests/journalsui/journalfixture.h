/*
 * Test helpers that write journal rows directly through the SQL connections the journals manager
 * opened, one connection per level, looked up by CJournalsManager::connectionName. Message holds
 * default column values that a test overrides field by field. insert maps a Message onto the
 * column set of the chosen table. Every write goes through exec, which prepares the statement,
 * binds the named values and logs the driver error if execution fails. The manager must have
 * opened its databases before any helper runs, or db returns no usable connection.
 */
#pragma once

#include "journals/cjournalsmanager.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

// Rows written straight into the journal databases the journals manager opened, with the
// values a test needs (ids, times, broken texts) rather than what the manager would write.
namespace JournalFixture {

// Both default times fall on 10.12.2026, so a default row lies inside a one-day period of that
// date for every journal kind.
struct Message
{
    QString messageId = QStringLiteral("m");
    QDateTime created = QDateTime(QDate(2026, 12, 10), QTime(9, 0));
    QDateTime received = QDateTime(QDate(2026, 12, 10), QTime(9, 5));
    QString title = QStringLiteral("Заголовок");
    QString sender = QStringLiteral("Центр");
    QString receivers = QStringLiteral("Север");
    // One status line made of a time, the status text and a last field, separated by tabs.
    // statusesLast repeats the status text that the status column shows.
    QString statuses = QStringLiteral("10.12.2026 09:00:00\tСоздано\t ");
    QString statusesLast = QStringLiteral("Создано");
    QString attaches;
    int attachesCount = 0;
    qint64 size = 1024;
    int priority = 1;
    // Left as an invalid QVariant by default, which Qt binds as SQL NULL.
    QVariant deadline;
};

inline QSqlDatabase db(int level)
{
    // Returns the connection the manager registered under this level's name. If that name was
    // never registered, the handle is invalid.
    return QSqlDatabase::database(CJournalsManager::connectionName(level));
}

inline bool exec(int level, const QString &sql, const QVariantMap &values = QVariantMap())
{
    QSqlQuery q(db(level));
    // A prepare failure returns false without logging, unlike an exec failure below.
    if (!q.prepare(sql))
        return false;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        q.bindValue(it.key(), it.value());
    const bool ok = q.exec();
    if (!ok)
        qWarning("%s", qPrintable(q.lastError().text()));
    return ok;
}

// table: inputMessages, outputMessages or transitMessages.
inline bool insert(int level, const QString &table, const Message &m)
{
    // Only the input table has a multi-receiver column. outputMessages is the one table written
    // without dtReceived.
    const bool input = table == QLatin1String("inputMessages");
    const bool received = table != QLatin1String("outputMessages");
    QString columns = QStringLiteral("messageId, dtCreated, title, sender, statuses, statusesLast, attaches, attachesCount, "
                                     "messageSize, priority, deadline");
    QString values = QStringLiteral(":messageId, :dtCreated, :title, :sender, :statuses, :statusesLast, :attaches, "
                                    ":attachesCount, :messageSize, :priority, :deadline");
    QVariantMap bound{{QStringLiteral(":messageId"), m.messageId},     {QStringLiteral(":dtCreated"), m.created},
                      {QStringLiteral(":title"), m.title},             {QStringLiteral(":sender"), m.sender},
                      {QStringLiteral(":statuses"), m.statuses},       {QStringLiteral(":statusesLast"), m.statusesLast},
                      {QStringLiteral(":attaches"), m.attaches},       {QStringLiteral(":attachesCount"), m.attachesCount},
                      {QStringLiteral(":messageSize"), m.size},        {QStringLiteral(":priority"), m.priority},
                      {QStringLiteral(":deadline"), m.deadline},       {QStringLiteral(":receiverName"), m.receivers}};
    if (input) {
        columns += QStringLiteral(", receivers");
    } else {
        // Output and transit rows store the receiver twice: a lower-cased key in receiverFiltered
        // and the name as given in receiver. Columns and placeholders are appended in the same
        // order so that they pair up by position.
        columns += QStringLiteral(", receiverFiltered, receiver");
        bound.insert(QStringLiteral(":nameKey"), m.receivers.toLower());
        values += QStringLiteral(", :nameKey");
    }
    // Appended after the branch so that it pairs with receivers for input rows and with receiver
    // for the others.
    values += QStringLiteral(", :receiverName");
    if (received) {
        columns += QStringLiteral(", dtReceived");
        values += QStringLiteral(", :dtReceived");
        bound.insert(QStringLiteral(":dtReceived"), m.received);
    }
    return exec(level, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columns, values), bound);
}

inline bool insertAction(int level, const QDateTime &time, const QString &action, int typeDetails = 0,
                         const QString &details = QString(), const QString &user = QStringLiteral("operator"))
{
    return exec(level,
                QStringLiteral("INSERT INTO userActions (dt, user, action, typeDetails, details) VALUES (:dt, :user, "
                               ":action, :typeDetails, :details)"),
                {{QStringLiteral(":dt"), time},
                 {QStringLiteral(":user"), user},
                 {QStringLiteral(":action"), action},
                 {QStringLiteral(":typeDetails"), typeDetails},
                 {QStringLiteral(":details"), details}});
}

// Empties every table of the open levels.
inline void clearAll()
{
    // Levels 0 to 3. A level with no registered connection is skipped instead of being written to.
    for (int level = 0; level < 4; ++level) {
        if (!QSqlDatabase::contains(CJournalsManager::connectionName(level)))
            continue;
        // Each exec result is ignored, so a missing table only produces a warning.
        for (const char *table : {"inputMessages", "outputMessages", "transitMessages", "userActions", "lastChange"})
            exec(level, QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    }
}

} // namespace JournalFixture
