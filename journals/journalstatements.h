#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class CNirtaMessage;
class QSqlDatabase;
class QSqlQuery;
struct MessageAbonent;

// The journal database's SQL and status texts, shared by the interface's journals
// manager and the security daemon, which writes the journals of other secrecy levels:
// both must produce the same rows.
namespace Journals {

// The eight table and trigger statements, in the order they are issued.
const QStringList &schemaStatements();
// Indexes for the lookups by message id, receiver and date.
const QStringList &indexStatements();

// Creates tables, triggers and indexes in one transaction. Empty on success, otherwise
// the text to log for the first statement that failed.
QString createJournalSchema(QSqlDatabase &db, int level);

// The date format of the status history entries.
QString entryDateTime(const QDateTime &dateTime);

// One status history entry, with its leading line feed, for inputMessages and
// outputMessages rows ("\n" date TAB status text TAB user field).
QString inputStatusEntry(const QDateTime &dateTime, const QString &statusName, const QString &details,
                         const QString &userName);
QString outputStatusEntry(const QDateTime &dateTime, const QString &statusName, const QString &details,
                          const QString &userName);
// A transitMessages entry ("\n" date TAB status text), which has no user field.
QString transitStatusEntry(const QDateTime &dateTime, const QString &statusName, const QString &details);

// Whether a stored status history already records the status: the status text field of
// some entry is the name, alone or followed by " (details)". A plain substring test would
// take "Удалено отправителем" for "Удалено".
bool statusesContain(const QString &statuses, const QString &statusName);

// Appends a status to every row of the message in "inputMessages" or "outputMessages".
// Any other table is refused. Empty on success, otherwise an error text.
QString journalMessageStatus(QSqlDatabase &db, const QString &table, const QString &messageId,
                             const QString &status, const QString &details, const QString &user,
                             const QDateTime &now);

// Appends a status to one receiver's outputMessages row (receiver: the name key), at
// most once per status except "Отправлено узлу транзита".
QString journalOutputMessageStatus(QSqlDatabase &db, const QString &messageId, const QString &receiver,
                                   const QString &status, const QString &details, const QString &user,
                                   const QDateTime &now);

// The date-times of the rows' status entries and the attachments' text of a row.
QString createdText(const QDateTime &dateTime);
QString attachesText(const CNirtaMessage &message);

// Binds the fields every message row has (":messageId", ":dtCreated", ":title", ":sender",
// ":statusesLast" as created, ":attaches", ":attachesCount", ":messageSize", ":priority",
// ":deadline").
void bindMessageRow(QSqlQuery &query, const CNirtaMessage &message);

// The row of a message taken in by this station ("inputMessages"), and the rows of a message
// held in transit, one per receiver it is forwarded to ("transitMessages"). The interface and
// the transport write the same rows. Empty on success, otherwise the database's error text.
QString insertInputMessage(QSqlDatabase &db, const CNirtaMessage &message, const QDateTime &received);
QString insertTransitMessage(QSqlDatabase &db, const CNirtaMessage &message, const QDateTime &received,
                             const QList<MessageAbonent> &receivers);

} // namespace Journals
