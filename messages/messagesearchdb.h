#pragma once

#include "core/messagedirtype.h"

#include <QHash>
#include <QMetaType>
#include <QList>
#include <QSqlQuery>
#include <QVector>
#include <QString>

class QSqlDatabase;

// One secrecy level's message search database: its schema, its checks, the writes that keep
// it current and the query. The words are a contentless FTS5 table without positions (only
// which documents hold which words: the smallest index that answers "all these words as
// prefixes"), with indexes of every word's first one and two letters, so that a short prefix
// is one lookup rather than a merge of every word it begins; beside it a table of documents
// maps each of its rows to a message. A
// contentless table cannot take a row out without the row's old text, which is not kept:
// a changed or removed message's row is dropped from the documents table only, and its words
// stay behind, dead, until the level is rebuilt once they are too many.
namespace MessageSearchDb {

// Stored in the file's header, so that a file of another program or of another version of
// this one is never read as ours.
constexpr int applicationId = 0x4e53584d;
constexpr int schemaVersion = 1;

struct Document
{
    QString messageId;
    bool transit = false;
    MessageDirType tree = Input;
    QString text; // folded (MessageSearch::documentText)
    qint64 fingerprint = 0;
};

struct Hit
{
    QString messageId;
    MessageDirType tree = Input; // Transit tells a transit message from another of that id
    int secrecyLevel = 0;
};
// The level's live documents by their rowid in the words table. Kept in memory beside the
// database so that a query reads only the rowids of its matches: looking each one up in the
// documents table costs more than the match itself. The rowids are dense (a rebuild numbers
// from 1 again, and dead ones are kept few), so they index a vector, which the matches,
// coming in rowid order, walk along.
class Rows
{
public:
    void insert(qint64 rowid, const Hit &hit);
    void remove(qint64 rowid);
    const Hit *find(qint64 rowid) const
    {
        return rowid >= 1 && rowid <= m_hits.size() && !m_hits.at(int(rowid - 1)).messageId.isNull() ? &m_hits.at(int(rowid - 1))
                                                                                                        : nullptr;
    }
    int size() const { return m_live; }
    void clear();
    // About the bytes the rows take, their ids' texts included.
    qint64 bytes() const;
    // Whether rowids up to maxRowid are too sparse for live rows to be kept this way (a
    // file numbered by someone else): the level is rebuilt instead.
    static bool tooSparse(qint64 maxRowid, qint64 live) { return maxRowid > 2 * live + 1000; }

private:
    QVector<Hit> m_hits;
    int m_live = 0;
};

// Tables and header fields of an empty database, in the open transaction. Empty on success.
QString createSchema(QSqlDatabase &db);
// Empty when the database is ours, of this version, and sound (SQLite's quick check and the
// FTS5 index's own check); otherwise why it is not.
QString check(QSqlDatabase &db);
// What the file holds: every document's rowid and fingerprint by (message id, transit).
struct Stored
{
    qint64 rowid = 0;
    qint64 fingerprint = 0;
};
using Key = QPair<QString, bool>;
QString readStored(QSqlDatabase &db, QHash<Key, Stored> *stored);
QString readRows(QSqlDatabase &db, int level, Rows *rows);
// Empties both tables (a rebuild), forgets the dead rows and numbers from 1 again.
QString clear(QSqlDatabase &db);
// The rows whose words are still in the index but no longer belong to a message.
qint64 deadCount(QSqlDatabase &db);
qint64 liveCount(QSqlDatabase &db);
qint64 maxRowid(QSqlDatabase &db);
// Whether the dead rows are many enough to rebuild the level for.
bool tooManyDead(qint64 dead, qint64 live);
// Merges the index's segments into one after a rebuild: smaller, and faster to query.
QString optimize(QSqlDatabase &db);

// The writes of one transaction, with their statements prepared once.
class Writer
{
public:
    // rows: the level's rows in memory, kept in step with what this writer does (null: none
    // kept). Written to only as the statements succeed; the caller drops them when the
    // transaction fails.
    Writer(QSqlDatabase &db, int level, Rows *rows = nullptr);
    // Adds the document, or replaces a stored one of the same message whose fingerprint
    // differs; a stored one with the same fingerprint stays. Empty on success.
    QString put(const Document &document);
    // Adds a document known not to be stored (a rebuild).
    QString add(const Document &document);
    // Drops the message's document if there is one.
    QString remove(const QString &messageId, bool transit);
    QString removeRow(qint64 rowid);
    // Records the rows made dead by this writer; *dropped tells whether there were any.
    // Empty on success.
    QString finish(bool *dropped = nullptr);

private:
    QString prepare(QSqlQuery &query, const QString &sql);
    QString error(const QSqlQuery &query) const;

    QSqlDatabase &m_db;
    int m_level;
    Rows *m_rows;
    QSqlQuery m_find;
    QSqlQuery m_insertDocument;
    QSqlQuery m_insertWords;
    QSqlQuery m_removeRow;
    QString m_prepareError;
    qint64 m_dead = 0;
};

// Appends the level's messages holding every word of the FTS5 expression; rows: the level's
// rows in memory. Empty on success; *damaged tells a failure that a rebuild mends (the file
// is corrupt) from any other.
QString search(QSqlDatabase &db, const QString &expression, const Rows &rows, QVector<Hit> *hits, bool *damaged);

} // namespace MessageSearchDb

Q_DECLARE_METATYPE(MessageSearchDb::Rows)
