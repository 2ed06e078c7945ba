/*
 * Keeps a SQLite search index of the messages model for each secrecy level. Each level is checked
 * or rebuilt by a worker on its own thread, and the worker reports back with the level's
 * generation number. Reports from a superseded job are dropped; otherwise the GUI thread opens its
 * own connection and marks the level Ready or Failed. After the load, inserted, removed and
 * updated messages are gathered by id and transit flag and written on the GUI thread in
 * time-limited slices. A failed write or a damaged index sends the level back to the worker for a
 * rebuild. search() reads only the levels that are Ready.
 */
#include "messages/cmessagesearchindex.h"

#include "core/access.h"
#include "core/log.h"
#include "messages/cmessagesearchworker.h"
#include "messages/cmessagesmodel.h"
#include "messages/messagesearchtext.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace {

const QString category = QStringLiteral("CMessageSearchIndex");
// A burst of arrivals is gathered this long into one transaction.
constexpr int gatherMs = 100;
// The longest a slice of writes holds the GUI thread; the rest waits for the next slice.
constexpr int sliceMs = 20;

// Counts the objects made in this process, so each object gets its own connection and in-memory
// database names. fetchAndAdd returns the value before the increment, so the first object is 0.
QAtomicInt g_instances;

} // namespace

QString CMessageSearchIndex::filePath(int level)
{
    return Global::dataDir(level).absoluteFilePath(fileName());
}

CMessageSearchIndex::CMessageSearchIndex(CMessagesModel *model, QObject *parent)
    : QObject(parent), m_model(model), m_instance(g_instances.fetchAndAddRelaxed(1))
{
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("messagesearch"));
    // The worker has no parent, because it moves to the thread. The destructor deletes it after
    // the thread has stopped.
    m_worker = new _CMessageSearchWorker(m_instance);
    m_worker->moveToThread(m_thread);
    connect(m_worker, &_CMessageSearchWorker::progress, this, &CMessageSearchIndex::workerProgress);
    connect(m_worker, &_CMessageSearchWorker::prepared, this, &CMessageSearchIndex::workerPrepared);
    m_thread->start(QThread::LowPriority);

    m_flushTimer.setSingleShot(true);
    // A timer shot writes one time-limited slice. flush() writes everything at once.
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { flushSlice(false); });
    connect(model, &QAbstractItemModel::modelReset, this, &CMessageSearchIndex::modelReset);
    connect(model, &QAbstractItemModel::rowsInserted, this, &CMessageSearchIndex::rowsInserted);
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &CMessageSearchIndex::rowsAboutToBeRemoved);
    connect(model, &CMessagesModel::messageUpdated, this, &CMessageSearchIndex::messageUpdated);
    // The first preparation waits until the model has finished loading.
    connect(model, &CMessagesModel::loaded, this, &CMessageSearchIndex::start);
}

CMessageSearchIndex::~CMessageSearchIndex()
{
    // What is still gathered is not written: the next start makes the index agree with the
    // messages anyway, and the program should not wait for it on its way out.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        // Raising each level's generation and telling the worker means that replies from jobs
        // still running no longer match and are ignored.
        m_worker->supersede(level, ++m_levels[level].generation);
        closeConnection(level);
    }
    // Blocks until the worker has closed its connections on its own thread. Only then is the
    // thread stopped and the worker deleted.
    QMetaObject::invokeMethod(m_worker, &_CMessageSearchWorker::closeAll, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
}

void CMessageSearchIndex::start()
{
    QList<int> levels;
    for (int level = 0; level < Global::secrecyLevelsCount; ++level)
        levels << level;
    prepare(levels, false);
}

bool CMessageSearchIndex::isReady() const
{
    for (const Level &level : m_levels) {
        // A Failed level does not hold readiness back. The index is ready when no level is still
        // Waiting or Preparing.
        if (level.state == State::Waiting || level.state == State::Preparing)
            return false;
    }
    return true;
}

// --- Following the model ----------------------------------------------------------------

void CMessageSearchIndex::modelReset()
{
    const bool wasReady = isReady();
    // Gathered changes are dropped, and every level goes back to Waiting without a connection
    // until it is prepared again.
    m_dirty.clear();
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        Level &l = m_levels[level];
        m_worker->supersede(level, ++l.generation);
        closeConnection(level);
        l.state = State::Waiting;
        l.rows.clear();
    }
    emitReadiness(wasReady);
}

void CMessageSearchIndex::rowsInserted(const QModelIndex &parent, int first, int last)
{
    // Rows of a load in progress are taken together once it has ended.
    if (parent.isValid() || m_model->isLoading())
        return;
    for (int row = first; row <= last; ++row) {
        const CMessagesModel::MessageNode *node = m_model->messages().at(row);
        markDirty(node->message.id, node->isTransit(), node->message.secrecyLevel);
    }
}

void CMessageSearchIndex::rowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || m_model->isLoading())
        return;
    // The rows are marked before they go, while their nodes can still be read. The later write
    // finds no node and removes the document.
    for (int row = first; row <= last; ++row) {
        const CMessagesModel::MessageNode *node = m_model->messages().at(row);
        markDirty(node->message.id, node->isTransit(), node->message.secrecyLevel);
    }
}

void CMessageSearchIndex::messageUpdated(const QString &messageId)
{
    if (m_model->isLoading())
        return;
    // Most updates are new statuses: the write compares fingerprints and leaves those alone.
    for (const bool transit : {false, true}) {
        // The id is looked up among both non-transit and transit messages, since the same id can
        // exist as both.
        if (const CMessagesModel::MessageNode *node = m_model->find(messageId, transit))
            markDirty(messageId, transit, node->message.secrecyLevel);
    }
}

void CMessageSearchIndex::markDirty(const QString &messageId, bool transit, int level)
{
    if (level < 0 || level >= Global::secrecyLevelsCount)
        return;
    // A message marked again keeps a single entry, because the key is the id plus the transit
    // flag. The running timer is not restarted, so a burst is written at most gatherMs after its
    // first change.
    m_dirty.insert({messageId, transit}, level);
    if (!m_flushTimer.isActive())
        m_flushTimer.start(gatherMs);
}

// --- Checks and builds on the worker ------------------------------------------------------

void CMessageSearchIndex::prepare(const QList<int> &levels, bool rebuild)
{
    const bool wasReady = isReady();
    // Indexed by level. Only the jobs of the requested levels are filled in and sent.
    QVector<MessageSearchJob> jobs(Global::secrecyLevelsCount);
    for (const int level : levels) {
        Level &l = m_levels[level];
        closeConnection(level);
        l.state = State::Preparing;
        l.rows.clear();
        jobs[level] = jobFor(level, rebuild);
        // The new generation goes into the job and to the worker, so the older job's progress and
        // result for this level are dropped when they arrive.
        l.generation = jobs[level].generation = l.generation + 1;
        m_worker->supersede(level, l.generation);
    }
    // The job holds the level's messages as they are now: what was gathered for the level
    // before is in it.
    for (auto it = m_dirty.begin(); it != m_dirty.end();) {
        if (levels.contains(it.value()))
            it = m_dirty.erase(it);
        else
            ++it;
    }
    // A message whose level is out of range is left out of every job.
    for (const CMessagesModel::MessageNode *node : m_model->messages()) {
        const int level = node->message.secrecyLevel;
        if (level >= 0 && level < Global::secrecyLevelsCount && levels.contains(level))
            jobs[level].entries.append({node->message, node->dirType});
    }
    for (const int level : levels) {
        m_levels[level].done = 0;
        m_levels[level].total = jobs[level].entries.size();
        // Each job is copied into the lambda and runs on the worker's thread.
        QMetaObject::invokeMethod(m_worker, [worker = m_worker, job = jobs[level]] { worker->prepare(job); }, Qt::QueuedConnection);
    }
    emitReadiness(wasReady);
}

MessageSearchJob CMessageSearchIndex::jobFor(int level, bool rebuild) const
{
    MessageSearchJob job;
    job.level = level;
    job.rebuild = rebuild;
    job.memoryName = memoryName(level);
    // Files beside the journal of the levels this user writes himself; the daemon's levels
    // stay in memory.
    if (Access::writesLevel(level) && Global::dataDir(level).exists())
        job.filePath = filePath(level);
    return job;
}

void CMessageSearchIndex::workerProgress(int level, int generation, int done, int total)
{
    Level &l = m_levels[level];
    // Reports carrying an older generation, or for a level that is no longer Preparing, are
    // ignored.
    if (generation != l.generation || l.state != State::Preparing)
        return;
    l.done = done;
    l.total = total;
    // Progress is summed over all levels. Example: level 0 at 50 of 100 and level 1 at 0 of 300
    // report 50 of 400.
    int allDone = 0;
    int allTotal = 0;
    for (const Level &each : m_levels) {
        allDone += each.done;
        allTotal += each.total;
    }
    emit progress(allDone, allTotal);
}

void CMessageSearchIndex::workerPrepared(int level, int generation, bool inMemory, const QString &error,
                                         const MessageSearchDb::Rows &rows)
{
    Level &l = m_levels[level];
    if (generation != l.generation || l.state != State::Preparing)
        return;
    const bool wasReady = isReady();
    l.storage = inMemory ? Storage::Memory : Storage::File;
    l.rows = rows;
    // The level is Ready only if the worker reported no error and the GUI connection opens.
    // Otherwise it keeps no storage and no rows, and its gathered changes are dropped at the next
    // flush.
    l.state = error.isEmpty() && openConnection(level) ? State::Ready : State::Failed;
    if (l.state == State::Failed) {
        l.storage = Storage::None;
        l.rows.clear();
    }
    // Changes gathered while the level was being prepared are written soon after it becomes Ready.
    if (!m_dirty.isEmpty() && !m_flushTimer.isActive())
        m_flushTimer.start(0);
    emitReadiness(wasReady);
}

void CMessageSearchIndex::emitReadiness(bool wasReady)
{
    const bool ready = isReady();
    if (ready != wasReady)
        emit readyChanged(ready);
}

// --- The GUI thread's connections ---------------------------------------------------------

QString CMessageSearchIndex::connectionName(int level) const
{
    return QStringLiteral("messagesearch_%1_%2").arg(m_instance).arg(level);
}

QString CMessageSearchIndex::memoryName(int level) const
{
    // A shared-cache URI, so that the worker's connection and the GUI thread's connection open the
    // same in-memory database. openConnection sets the URI option for it.
    return QStringLiteral("file:nirta-messagesearch-%1-%2?mode=memory&cache=shared").arg(m_instance).arg(level);
}

bool CMessageSearchIndex::openConnection(int level)
{
    const QString name = connectionName(level);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (m_levels[level].storage == Storage::Memory) {
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        db.setDatabaseName(memoryName(level));
    } else {
        db.setDatabaseName(filePath(level));
    }
    if (!db.open()) {
        Global::log(category, QStringLiteral("Не удалось открыть поисковый индекс сообщений уровня %1. %2")
                                  .arg(level)
                                  .arg(db.lastError().text()));
        // The handle is emptied before removeDatabase, which expects no live QSqlDatabase copies
        // of the connection.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return false;
    }
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    return true;
}

void CMessageSearchIndex::closeConnection(int level)
{
    const QString name = connectionName(level);
    if (!QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// --- Live writes --------------------------------------------------------------------------

void CMessageSearchIndex::flush()
{
    m_flushTimer.stop();
    flushSlice(true);
}

void CMessageSearchIndex::flushSlice(bool all)
{
    QElapsedTimer clock;
    clock.start();
    // Gathered keys are grouped by level. A Failed level drops its keys, a Ready level is written
    // while the slice has time left (or always when all is set), and other levels keep their keys.
    QHash<int, QList<Key>> byLevel;
    for (auto it = m_dirty.constBegin(); it != m_dirty.constEnd(); ++it)
        byLevel[it.value()] << it.key();
    for (auto it = byLevel.constBegin(); it != byLevel.constEnd(); ++it) {
        const int level = it.key();
        if (m_levels[level].state == State::Failed) {
            for (const Key &key : it.value())
                m_dirty.remove(key);
        } else if (m_levels[level].state == State::Ready && (all || clock.elapsed() < sliceMs)) {
            writeLevel(level, it.value(), all ? nullptr : &clock);
        }
    }
    // What a slice left, and what waits for a level being prepared, is written later.
    bool writable = false;
    // The timer is re-armed at once only if some gathered key belongs to a Ready level. Keys of a
    // level still being prepared wait for workerPrepared to start the timer.
    for (auto it = m_dirty.constBegin(); it != m_dirty.constEnd() && !writable; ++it)
        writable = m_levels[it.value()].state == State::Ready;
    if (writable)
        m_flushTimer.start(0);
}

// Writes the level's gathered messages in one transaction, until the slice's time is up.
void CMessageSearchIndex::writeLevel(int level, const QList<Key> &keys, const QElapsedTimer *clock)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName(level), false);
    QString error = db.transaction() ? QString() : db.lastError().text();
    bool dropped = false;
    {
        MessageSearchDb::Writer writer(db, level, &m_levels[level].rows);
        for (int i = 0; i < keys.size() && error.isEmpty(); ++i) {
            // At least one key is written per slice, so that a slow write still makes progress.
            if (clock && i > 0 && clock->elapsed() >= sliceMs)
                break;
            const Key &key = keys.at(i);
            const CMessagesModel::MessageNode *node = m_model->find(key.first, key.second);
            // A node that is gone, or that is now of another level, has its document removed from
            // this level.
            if (node && node->message.secrecyLevel == level) {
                MessageSearchDb::Document document;
                document.messageId = key.first;
                document.transit = key.second;
                document.tree = node->dirType;
                document.text = MessageSearch::documentText(node->message);
                document.fingerprint = MessageSearch::fingerprint(document.text, node->dirType);
                error = writer.put(document);
            } else {
                error = writer.remove(key.first, key.second);
            }
            // The key leaves the gathered set even when its write failed. The rebuild below covers
            // it.
            m_dirty.remove(key);
        }
        if (error.isEmpty())
            error = writer.finish(&dropped);
    }
    if (error.isEmpty() && db.commit()) {
        // After a commit that dropped rows, the level is rebuilt if tooManyDead judges the dead
        // count too high against the live rows.
        if (dropped && MessageSearchDb::tooManyDead(MessageSearchDb::deadCount(db), m_levels[level].rows.size()))
            prepare({level}, true);
        return;
    }
    if (error.isEmpty())
        error = db.lastError().text();
    // Any failure rolls the transaction back and rebuilds the level from the model.
    db.rollback();
    Global::log(category, QStringLiteral("Не удалось записать изменения в поисковый индекс сообщений уровня %1, он будет построен "
                                         "заново. %2")
                              .arg(level)
                              .arg(error));
    prepare({level}, true);
}

qint64 CMessageSearchIndex::storedBytes(int level) const
{
    if (m_levels[level].state != State::Ready)
        return 0;
    QSqlQuery query(QSqlDatabase::database(connectionName(level), false));
    // Example: 1000 pages of 4096 bytes report 4096000. A level that is not Ready, or a query that
    // fails, reports 0.
    if (!query.exec(QStringLiteral("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()")) || !query.next())
        return 0;
    return query.value(0).toLongLong();
}

qint64 CMessageSearchIndex::rowsBytes(int level) const
{
    return m_levels[level].rows.bytes();
}

// --- Queries ------------------------------------------------------------------------------

CMessageSearchIndex::Result CMessageSearchIndex::search(const QString &rawText) const
{
    Result result;
    result.ready = isReady();
    const QString expression = MessageSearch::queryExpression(rawText);
    // An empty expression gives an empty result that still tells whether every level is ready.
    if (expression.isEmpty())
        return result;
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (m_levels[level].state != State::Ready)
            continue;
        QSqlDatabase db = QSqlDatabase::database(connectionName(level), false);
        bool damaged = false;
        const QString error = MessageSearchDb::search(db, expression, m_levels[level].rows, &result.hits, &damaged);
        if (error.isEmpty())
            continue;
        Global::log(category, QStringLiteral("Не удалось выполнить поиск в индексе сообщений уровня %1. %2").arg(level).arg(error));
        // A plain error only skips the level. A damaged index also schedules a rebuild.
        if (!damaged)
            continue;
        auto *self = const_cast<CMessageSearchIndex *>(this);
        // Queued rather than called directly, so that prepare(), which changes the levels, runs
        // after this const search has returned.
        QMetaObject::invokeMethod(self, [self, level] { self->prepare({level}, true); }, Qt::QueuedConnection);
    }
    result.count = result.hits.size();
    return result;
}
