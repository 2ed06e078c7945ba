/*
 * Prepares one level's search index on the worker thread: prepare opens the database, fill builds
 * or reconciles it inside one transaction, and readRows collects the live rows that the prepared
 * signal hands back. The level's file is tried first, and a damaged or foreign file is deleted and
 * made anew; the shared in-memory database is used when the file cannot be opened. A job is
 * checked against m_latest before it starts and every reportEvery documents, and a superseded job
 * rolls back and emits nothing. Connections are named by instance and level, tracked in m_open,
 * and stay open between jobs until closeAll.
 */
#include "messages/cmessagesearchworker.h"

#include "core/global.h"
#include "core/log.h"
#include "messages/messagesearchdb.h"
#include "messages/messagesearchtext.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>

namespace {

const QString category = QStringLiteral("CMessageSearchIndex");
// How many documents go between two progress reports and two looks at whether the job was
// superseded.
constexpr int reportEvery = 1000;

// The fingerprint covers both the text and the tree, so reconcile rewrites a message when either
// changes; transit is derived from the tree to match the index's key of id plus transit flag.
MessageSearchDb::Document documentOf(const MessageSearchJob::Entry &entry)
{
    MessageSearchDb::Document document;
    document.messageId = entry.message.id;
    document.transit = entry.tree == Transit;
    document.tree = entry.tree;
    document.text = MessageSearch::documentText(entry.message);
    document.fingerprint = MessageSearch::fingerprint(document.text, entry.tree);
    return document;
}

// The database file and what SQLite keeps beside it.
void removeDatabaseFiles(const QString &path)
{
    // The WAL, shared-memory and rollback journal files go with the database, so none of the
    // removed file's journal is left beside its replacement.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

_CMessageSearchWorker::_CMessageSearchWorker(int instance) : m_instance(instance)
{
    // Registration lets jobs and rows travel through queued connections between the GUI thread and
    // this worker's thread.
    qRegisterMetaType<MessageSearchJob>();
    qRegisterMetaType<MessageSearchDb::Rows>();
}

_CMessageSearchWorker::~_CMessageSearchWorker()
{
    closeAll();
}

QString _CMessageSearchWorker::connectionName(int level) const
{
    return QStringLiteral("messagesearch_worker_%1_%2").arg(m_instance).arg(level);
}

void _CMessageSearchWorker::close(int level)
{
    if (!m_open[level])
        return;
    {
        // The handle lives in its own scope so that it is gone before removeDatabase, which Qt
        // warns about while a handle to the connection still exists.
        QSqlDatabase db = QSqlDatabase::database(connectionName(level), false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName(level));
    m_open[level] = false;
}

void _CMessageSearchWorker::closeAll()
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level)
        close(level);
}

void _CMessageSearchWorker::prepare(const MessageSearchJob &job)
{
    // A job that was superseded before it started does no work and emits nothing.
    if (!current(job))
        return;
    bool inMemory = false;
    bool fresh = false;
    QString error = open(job, &inMemory, &fresh);
    bool cancelled = false;
    MessageSearchDb::Rows rows;
    if (error.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::database(connectionName(job.level), false);
        error = fill(db, job, fresh, &cancelled);
        // Rows are read only after a fill that succeeded and was not cancelled.
        if (error.isEmpty() && !cancelled)
            error = MessageSearchDb::readRows(db, job.level, &rows);
    }
    // A cancelled job stays silent, because the newer generation's job for the level will report
    // instead.
    if (cancelled)
        return;
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось подготовить поисковый индекс сообщений уровня %1. %2").arg(job.level).arg(error));
    // Emitted on failure as well, with error set, so the index can stop waiting on this level.
    emit prepared(job.level, job.generation, inMemory, error, rows);
}

QString _CMessageSearchWorker::open(const MessageSearchJob &job, bool *inMemory, bool *fresh)
{
    if (!job.filePath.isEmpty()) {
        const QString error = openFile(job, fresh);
        if (error.isEmpty())
            return QString();
        // The level's own directory or nowhere: never a less protected place than the
        // messages it holds.
        Global::log(category, QStringLiteral("Поисковый индекс сообщений уровня %1 будет храниться в памяти: не удалось открыть "
                                             "файл %2. %3")
                                  .arg(job.level)
                                  .arg(job.filePath, error));
        // The failed file connection is closed so that the memory connection can take the same
        // connection name.
        close(job.level);
    }
    *inMemory = true;
    return openMemory(job, fresh);
}

// The shared in-memory database lives while a connection to it is open: this one, kept, and
// the index's own between jobs.
QString _CMessageSearchWorker::openMemory(const MessageSearchJob &job, bool *fresh)
{
    // Two attempts: an already open database that fails check is closed on the first, and the
    // second opens it again, now empty, and returns it as fresh for fill to create the schema.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_open[job.level]) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName(job.level));
            // This option lets memoryName be a URI naming a shared in-memory database.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
            db.setDatabaseName(job.memoryName);
            if (!db.open()) {
                const QString error = db.lastError().text();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(connectionName(job.level));
                return error;
            }
            m_open[job.level] = true;
            *fresh = true;
        }
        QSqlDatabase db = QSqlDatabase::database(connectionName(job.level), false);
        // A database that passes check counts as sound even when it was just opened, because
        // another connection kept it alive, so it is reconciled, not rebuilt.
        if (MessageSearchDb::check(db).isEmpty()) {
            *fresh = false;
            return QString();
        }
        if (*fresh)
            return QString();
        // Reopened with no other connection, the database starts empty.
        close(job.level);
    }
    return QString();
}

// Opens the level's file, checked; a missing, foreign or damaged one is made anew.
QString _CMessageSearchWorker::openFile(const MessageSearchJob &job, bool *fresh)
{
    const QFileInfo info(job.filePath);
    QString reason;
    // A symlink or anything that is not a regular file is replaced rather than followed.
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        reason = QStringLiteral("на месте файла индекса не обычный файл");
    else if (!info.exists())
        reason = QStringLiteral("файла индекса нет");
    // An existing file is opened and checked on the first attempt; if check gives a reason, the
    // second attempt deletes it and starts from a new empty file. A missing file is created on the
    // first attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!reason.isEmpty()) {
            close(job.level);
            // Only a file that was already there is logged as rebuilt; a missing one is created
            // without a log entry.
            if (info.exists() || info.isSymLink())
                Global::log(category, QStringLiteral("Поисковый индекс сообщений уровня %1 будет построен заново: %2")
                                          .arg(job.level)
                                          .arg(reason));
            removeDatabaseFiles(job.filePath);
            QFile file;
            // A creation error is returned to open, which then falls back to memory.
            const QString error = Global::openNewFile(job.filePath, true, &file);
            if (!error.isEmpty())
                return error;
            file.close();
            *fresh = true;
        }
        if (!m_open[job.level]) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName(job.level));
            db.setDatabaseName(job.filePath);
            if (!db.open()) {
                const QString error = db.lastError().text();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(connectionName(job.level));
                return error;
            }
            m_open[job.level] = true;
        }
        // A file created just now is empty, so there is nothing to check; fill creates the schema.
        if (*fresh)
            return QString();
        QSqlDatabase db = QSqlDatabase::database(connectionName(job.level), false);
        reason = MessageSearchDb::check(db);
        if (reason.isEmpty())
            return QString();
    }
    return reason;
}

QString _CMessageSearchWorker::fill(QSqlDatabase &db, const MessageSearchJob &job, bool fresh, bool *cancelled)
{
    QSqlQuery pragma(db);
    // The index is rebuilt from the messages whenever it is in doubt: losing the last
    // commits to a power cut costs a rebuild, never the messages, so the file is not synced
    // at every commit.
    pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    pragma.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // Everything runs in one transaction, so a failed or superseded job leaves the database as it
    // was. A new file that is rolled back stays without a schema, and the next check rebuilds it.
    if (!db.transaction())
        return db.lastError().text();
    QString error;
    if (fresh)
        error = MessageSearchDb::createSchema(db);
    if (error.isEmpty())
        error = fresh || job.rebuild ? rebuild(db, job, !fresh, cancelled) : reconcile(db, job, cancelled);
    if (error.isEmpty() && !*cancelled && db.commit())
        return QString();
    // A commit failure supplies the error text; a cancellation rolls back and returns an empty
    // error.
    if (error.isEmpty() && !*cancelled)
        error = db.lastError().text();
    db.rollback();
    return error;
}

QString _CMessageSearchWorker::rebuild(QSqlDatabase &db, const MessageSearchJob &job, bool clearFirst, bool *cancelled)
{
    QString error = clearFirst ? MessageSearchDb::clear(db) : QString();
    MessageSearchDb::Writer writer(db, job.level);
    const int total = job.entries.size();
    for (int i = 0; i < total && error.isEmpty(); ++i) {
        // Progress and supersession are checked at i = 0, 1000, 2000 and so on: 2500 entries give
        // three reports and then the final total.
        if (i % reportEvery == 0) {
            if (!current(job)) {
                *cancelled = true;
                return QString();
            }
            emit progress(job.level, job.generation, i, total);
        }
        error = writer.add(documentOf(job.entries.at(i)));
    }
    if (error.isEmpty())
        error = MessageSearchDb::optimize(db);
    emit progress(job.level, job.generation, total, total);
    return error;
}

// Makes a sound stored index agree with the messages: what is new or changed is written,
// what is gone is dropped. When that leaves too many dead rows, the level is rebuilt.
QString _CMessageSearchWorker::reconcile(QSqlDatabase &db, const MessageSearchJob &job, bool *cancelled)
{
    // Each stored row's fingerprint and rowid, by message id and transit flag; every entry left
    // here after the loop has no message in the job.
    QHash<MessageSearchDb::Key, MessageSearchDb::Stored> stored;
    QString error = MessageSearchDb::readStored(db, &stored);
    MessageSearchDb::Writer writer(db, job.level);
    const int total = job.entries.size();
    for (int i = 0; i < total && error.isEmpty(); ++i) {
        if (i % reportEvery == 0) {
            if (!current(job)) {
                *cancelled = true;
                return QString();
            }
            emit progress(job.level, job.generation, i, total);
        }
        const MessageSearchDb::Document document = documentOf(job.entries.at(i));
        const auto found = stored.constFind({document.messageId, document.transit});
        // Unchanged: taken out of stored so that it is not removed at the end.
        if (found != stored.constEnd() && found->fingerprint == document.fingerprint) {
            stored.erase(found);
            continue;
        }
        // Changed: the old row is removed before the new document is added.
        if (found != stored.constEnd()) {
            error = writer.removeRow(found->rowid);
            stored.erase(found);
        }
        if (error.isEmpty())
            error = writer.add(document);
    }
    for (auto it = stored.constBegin(); it != stored.constEnd() && error.isEmpty(); ++it)
        error = writer.removeRow(it->rowid);
    if (error.isEmpty())
        error = writer.finish();
    if (!error.isEmpty())
        return error;
    emit progress(job.level, job.generation, total, total);
    // The dead-row and sparseness tests run after the writes; a full rebuild then happens in the
    // same transaction, and its progress starts again from zero.
    const qint64 live = MessageSearchDb::liveCount(db);
    if (MessageSearchDb::tooManyDead(MessageSearchDb::deadCount(db), live)
        || MessageSearchDb::Rows::tooSparse(MessageSearchDb::maxRowid(db), live))
        return rebuild(db, job, true, cancelled);
    return QString();
}
