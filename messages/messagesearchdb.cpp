/*
 * Keeps a full-text index of messages in SQLite. The documents table maps each (messageId,
 * transit) pair to an autoincrement rowid, its tree and a fingerprint, and a contentless fts5
 * table, words, holds the text under the same rowid. Removing a document deletes only its
 * documents row, so its words remain as dead rowids. Search drops those because they are missing
 * from Rows, the in-memory copy of documents indexed by rowid. Writer keeps documents, words and
 * Rows in step, and the state table counts dead rows until tooManyDead calls for a clear.
 */
#include "messages/messagesearchdb.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>
#include <limits>

namespace MessageSearchDb {

namespace {

// Puts the statement or label first, then the driver's error text.
QString failed(const QSqlQuery &query, const QString &what)
{
    return QStringLiteral("%1: %2").arg(what, query.lastError().text());
}

// Runs one statement; empty on success.
QString exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    return query.exec(sql) ? QString() : failed(query, sql);
}

// The first column of the first row of a statement; invalid on failure.
QVariant value(QSqlDatabase &db, const QString &sql, QString *error = nullptr)
{
    QSqlQuery query(db);
    // A statement that returns no row counts as a failure, just like one that does not run.
    if (!query.exec(sql) || !query.next()) {
        if (error)
            *error = failed(query, sql);
        return QVariant();
    }
    return query.value(0);
}

} // namespace

void Rows::insert(qint64 rowid, const Hit &hit)
{
    // Rowids are kept as vector positions, so only the range 1 to INT_MAX can be stored; anything
    // else is silently left out.
    if (rowid < 1 || rowid > std::numeric_limits<int>::max())
        return;
    const int at = int(rowid - 1);
    if (at >= m_hits.size()) {
        if (at >= m_hits.capacity())
            m_hits.reserve(qMax(at + 1, m_hits.capacity() + m_hits.capacity() / 2));
        m_hits.resize(at + 1);
    }
    // A slot with a null messageId is empty. Counting only those keeps m_live right when the same
    // rowid is inserted twice.
    if (m_hits.at(at).messageId.isNull())
        ++m_live;
    m_hits[at] = hit;
}

void Rows::remove(qint64 rowid)
{
    // Unknown or already empty rowids are ignored, so m_live never drops for a slot that was not
    // live.
    if (rowid < 1 || rowid > m_hits.size() || m_hits.at(int(rowid - 1)).messageId.isNull())
        return;
    m_hits[int(rowid - 1)] = Hit();
    --m_live;
}

void Rows::clear()
{
    m_hits.clear();
    m_live = 0;
}

qint64 Rows::bytes() const
{
    // Estimates memory as the whole vector's capacity plus, for each live id, a string header and
    // its UTF-16 characters with terminator; "abc" adds sizeof(QArrayData) + 8.
    qint64 total = qint64(m_hits.capacity()) * qint64(sizeof(Hit));
    for (const Hit &hit : m_hits) {
        if (!hit.messageId.isNull())
            total += qint64(sizeof(QArrayData)) + 2 * (hit.messageId.size() + 1);
    }
    return total;
}

QString createSchema(QSqlDatabase &db)
{
    // The unique index allows one row per messageId and transit pair. AUTOINCREMENT keeps a rowid
    // from being reused while dead words still carry it. application_id and user_version are what
    // check reads back.
    const QStringList statements = {
        QStringLiteral("CREATE TABLE documents (id INTEGER PRIMARY KEY AUTOINCREMENT, messageId TEXT NOT NULL, "
                       "transit INTEGER NOT NULL, tree INTEGER NOT NULL, fingerprint INTEGER NOT NULL)"),
        QStringLiteral("CREATE UNIQUE INDEX documents_message ON documents(messageId, transit)"),
        QStringLiteral("CREATE VIRTUAL TABLE words USING fts5(body, content='', detail=none, prefix='1 2', "
                       "tokenize='unicode61 remove_diacritics 2')"),
        QStringLiteral("CREATE TABLE state (name TEXT PRIMARY KEY, value INTEGER NOT NULL)"),
        QStringLiteral("INSERT INTO state (name, value) VALUES ('dead', 0)"),
        QStringLiteral("PRAGMA application_id = %1").arg(applicationId),
        QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion),
    };
    // Stops at the first failing statement and returns its error.
    for (const QString &sql : statements) {
        const QString error = exec(db, sql);
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

QString check(QSqlDatabase &db)
{
    QString error;
    const QVariant id = value(db, QStringLiteral("PRAGMA application_id"), &error);
    // Without a readable application_id the file is not a database the driver can use.
    if (!id.isValid())
        return error;
    if (id.toInt() != applicationId)
        return QStringLiteral("файл не является поисковым индексом сообщений");
    const int version = value(db, QStringLiteral("PRAGMA user_version")).toInt();
    if (version != schemaVersion)
        return QStringLiteral("версия индекса %1 вместо %2").arg(version).arg(schemaVersion);
    // All four names must exist: the three tables and the unique index.
    const int tables = value(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN "
                                                "('documents', 'documents_message', 'words', 'state')"))
                           .toInt();
    if (tables != 4)
        return QStringLiteral("в индексе нет части таблиц");
    const QString quick = value(db, QStringLiteral("PRAGMA quick_check"), &error).toString();
    // quick_check returns "ok" or its first finding; when it cannot run at all, the driver's error
    // is returned instead.
    if (quick != QLatin1String("ok"))
        return quick.isEmpty() ? error : quick;
    // The fts5 integrity-check command checks the words table's own structures, which quick_check
    // does not look into.
    return exec(db, QStringLiteral("INSERT INTO words (words) VALUES ('integrity-check')"));
}

QString readStored(QSqlDatabase &db, QHash<Key, Stored> *stored)
{
    QSqlQuery query(db);
    // Forward-only keeps the driver from caching every row of a possibly large table.
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT messageId, transit, id, fingerprint FROM documents")))
        return failed(query, QStringLiteral("SELECT documents"));
    // Each row gives the key messageId and transit, and the stored rowid and fingerprint that put
    // compares against.
    while (query.next())
        stored->insert({query.value(0).toString(), query.value(1).toBool()},
                       {query.value(2).toLongLong(), query.value(3).toLongLong()});
    return QString();
}

QString readRows(QSqlDatabase &db, int level, Rows *rows)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, messageId, tree FROM documents")))
        return failed(query, QStringLiteral("SELECT documents"));
    // Every row gets the level passed in, because rows do not store one.
    while (query.next())
        rows->insert(query.value(0).toLongLong(), {query.value(1).toString(), MessageDirType(query.value(2).toInt()), level});
    return QString();
}

QString clear(QSqlDatabase &db)
{
    // fts5's delete-all empties the contentless words table. Resetting sqlite_sequence and the
    // dead count then lets rowids start at 1 again, with no dead rows left.
    for (const QString &sql : {QStringLiteral("INSERT INTO words (words) VALUES ('delete-all')"),
                               QStringLiteral("DELETE FROM documents"),
                               QStringLiteral("DELETE FROM sqlite_sequence WHERE name = 'documents'"),
                               QStringLiteral("UPDATE state SET value = 0 WHERE name = 'dead'")}) {
        const QString error = exec(db, sql);
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

qint64 deadCount(QSqlDatabase &db)
{
    // Each of these counts reads 0 when its query fails; max(id) on an empty table is NULL and
    // also reads 0.
    return value(db, QStringLiteral("SELECT value FROM state WHERE name = 'dead'")).toLongLong();
}

qint64 liveCount(QSqlDatabase &db)
{
    return value(db, QStringLiteral("SELECT count(*) FROM documents")).toLongLong();
}

qint64 maxRowid(QSqlDatabase &db)
{
    return value(db, QStringLiteral("SELECT max(id) FROM documents")).toLongLong();
}

// With 600 dead and 2000 live, 2400 > 2000 gives true; with 3000 live it gives false.
bool tooManyDead(qint64 dead, qint64 live)
{
    // Dead rows cost space and query time in proportion: a quarter more is the most we carry,
    // and a few hundred are not worth a rebuild whatever the level's size.
    return dead > 500 && dead * 4 > live;
}

QString optimize(QSqlDatabase &db)
{
    // fts5's optimize merges the table's index segments into one.
    return exec(db, QStringLiteral("INSERT INTO words (words) VALUES ('optimize')"));
}

// --- Writer -------------------------------------------------------------------------------

Writer::Writer(QSqlDatabase &db, int level, Rows *rows)
    : m_db(db), m_level(level), m_rows(rows), m_find(db), m_insertDocument(db), m_insertWords(db), m_removeRow(db)
{
    // The four statements are prepared once. The first failure stops the rest, and every later
    // call returns that error.
    m_prepareError = prepare(m_find, QStringLiteral("SELECT id, fingerprint FROM documents WHERE messageId = ? AND transit = ?"));
    if (m_prepareError.isEmpty())
        m_prepareError = prepare(m_insertDocument, QStringLiteral("INSERT INTO documents (messageId, transit, tree, fingerprint) "
                                                                  "VALUES (?, ?, ?, ?)"));
    if (m_prepareError.isEmpty())
        m_prepareError = prepare(m_insertWords, QStringLiteral("INSERT INTO words (rowid, body) VALUES (?, ?)"));
    if (m_prepareError.isEmpty())
        m_prepareError = prepare(m_removeRow, QStringLiteral("DELETE FROM documents WHERE id = ?"));
}

QString Writer::prepare(QSqlQuery &query, const QString &sql)
{
    return query.prepare(sql) ? QString() : failed(query, sql);
}

QString Writer::error(const QSqlQuery &query) const
{
    return failed(query, query.lastQuery());
}

QString Writer::put(const Document &document)
{
    if (!m_prepareError.isEmpty())
        return m_prepareError;
    m_find.bindValue(0, document.messageId);
    m_find.bindValue(1, int(document.transit));
    if (!m_find.exec())
        return error(m_find);
    // An unchanged fingerprint means the indexed text is current. A changed one replaces the row,
    // because contentless fts5 text cannot be updated in place.
    if (m_find.next()) {
        const qint64 rowid = m_find.value(0).toLongLong();
        const bool same = m_find.value(1).toLongLong() == document.fingerprint;
        // Resetting the lookup before removeRow or add releases its result before other statements
        // run.
        m_find.finish();
        if (same)
            return QString();
        const QString removed = removeRow(rowid);
        if (!removed.isEmpty())
            return removed;
    } else {
        m_find.finish();
    }
    return add(document);
}

QString Writer::add(const Document &document)
{
    if (!m_prepareError.isEmpty())
        return m_prepareError;
    m_insertDocument.bindValue(0, document.messageId);
    m_insertDocument.bindValue(1, int(document.transit));
    m_insertDocument.bindValue(2, int(document.tree));
    m_insertDocument.bindValue(3, document.fingerprint);
    // The words row takes the documents rowid, so a match rowid leads straight to its document.
    if (!m_insertDocument.exec())
        return error(m_insertDocument);
    const qint64 rowid = m_insertDocument.lastInsertId().toLongLong();
    m_insertWords.bindValue(0, rowid);
    m_insertWords.bindValue(1, document.text);
    if (!m_insertWords.exec())
        return error(m_insertWords);
    // Rows is updated only after both inserts succeed.
    if (m_rows)
        m_rows->insert(rowid, {document.messageId, document.tree, m_level});
    return QString();
}

QString Writer::remove(const QString &messageId, bool transit)
{
    if (!m_prepareError.isEmpty())
        return m_prepareError;
    m_find.bindValue(0, messageId);
    m_find.bindValue(1, int(transit));
    if (!m_find.exec())
        return error(m_find);
    // A document that is not indexed is no error; nothing changes.
    const qint64 rowid = m_find.next() ? m_find.value(0).toLongLong() : 0;
    m_find.finish();
    return rowid > 0 ? removeRow(rowid) : QString();
}

QString Writer::removeRow(qint64 rowid)
{
    if (!m_prepareError.isEmpty())
        return m_prepareError;
    m_removeRow.bindValue(0, rowid);
    if (!m_removeRow.exec())
        return error(m_removeRow);
    // Only removals that really happened are counted; qMax keeps an unknown count of -1 from
    // lowering the total.
    m_dead += qMax(0, m_removeRow.numRowsAffected());
    if (m_rows)
        m_rows->remove(rowid);
    return QString();
}

QString Writer::finish(bool *dropped)
{
    if (dropped)
        *dropped = m_dead > 0;
    // With nothing removed, the state table is not touched.
    if (m_dead == 0)
        return QString();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE state SET value = value + ? WHERE name = 'dead'"));
    query.bindValue(0, m_dead);
    if (!query.exec())
        return error(query);
    // The counter is cleared only after the update succeeds, so a failed finish keeps it for a
    // later call.
    m_dead = 0;
    return QString();
}

// --- Query --------------------------------------------------------------------------------

QString search(QSqlDatabase &db, const QString &expression, const Rows &rows, QVector<Hit> *hits, bool *damaged)
{
    // SQLITE_CORRUPT and SQLITE_NOTADB, whatever their extended codes.
    const auto isDamage = [](const QSqlQuery &q) {
        // Masking keeps the primary result code: SQLITE_CORRUPT_VTAB, 267, gives 267 & 0xff = 11.
        const int code = q.lastError().nativeErrorCode().toInt() & 0xff;
        return code == 11 || code == 26;
    };
    *damaged = false;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The matches' rowids as one text: a row per match would cost the driver more than the
    // search itself. Rowids missing from rows are dead ones.
    if (!query.prepare(QStringLiteral("SELECT group_concat(rowid) FROM words WHERE words MATCH ?")))
        return failed(query, QStringLiteral("MATCH"));
    query.bindValue(0, expression);
    if (!query.exec() || !query.next()) {
        *damaged = isDamage(query);
        return failed(query, QStringLiteral("MATCH"));
    }
    const QString all = query.value(0).toString();
    // Each rowid takes at least one digit plus a comma, so a text of n characters holds at most n
    // / 2 + 1 matches; there are never more than rows has.
    hits->reserve(hits->size() + qMin(rows.size(), all.size() / 2 + 1));
    qint64 rowid = 0;
    // The digits build each rowid until a comma, then that rowid is looked up: "3,17" yields 3 at
    // the comma and 17 after the loop.
    for (const QChar c : all) {
        if (c == QLatin1Char(',')) {
            if (const Hit *hit = rows.find(rowid))
                hits->append(*hit);
            rowid = 0;
        } else {
            rowid = rowid * 10 + c.digitValue();
        }
    }
    // No matches gives NULL and so an empty text, which must not look up rowid 0.
    if (!all.isEmpty()) {
        if (const Hit *hit = rows.find(rowid))
            hits->append(*hit);
    }
    return QString();
}

} // namespace MessageSearchDb
