#pragma once

#include "messages/cmessage.h"
#include "core/global.h"
#include "core/messagedirtype.h"
#include "messages/messagesearchdb.h"

#include <QAtomicInt>
#include <QMetaType>
#include <QObject>
#include <QVector>

class QSqlDatabase;

// What a level's index is made to agree with: the messages of the level as the model held
// them when the job was handed over.
struct MessageSearchJob
{
    struct Entry
    {
        CNirtaMessage message;
        MessageDirType tree = Input;
    };
    int level = 0;
    int generation = 0;
    QString filePath;   // empty: the index lives in memory
    QString memoryName; // the shared in-memory database used instead of the file
    bool rebuild = false; // start from empty even when the stored index is sound
    QVector<Entry> entries;
};
Q_DECLARE_METATYPE(MessageSearchJob)

// The message search index's work that may take long: opening and checking a level's
// database, rebuilding it when it is missing, foreign or damaged, and making it agree with
// the model. Lives on a thread of its own; the index hands it jobs and hears of their
// progress and end. A job handed over again for the same level (a newer generation)
// supersedes the running one, which rolls back.
class _CMessageSearchWorker : public QObject
{
    Q_OBJECT

public:
    // instance tells this index's connections from those of another in the same process.
    explicit _CMessageSearchWorker(int instance);
    ~_CMessageSearchWorker() override;

    // Thread-safe: the generation a level's job must carry to go on.
    void supersede(int level, int generation) { m_latest[level].storeRelease(generation); }

public slots:
    void prepare(const MessageSearchJob &job);
    void closeAll();

signals:
    void progress(int level, int generation, int done, int total);
    // inMemory: the level's index is the shared in-memory database (the file could not be
    // used); error: empty on success; rows: the level's live documents.
    void prepared(int level, int generation, bool inMemory, const QString &error, const MessageSearchDb::Rows &rows);

private:
    bool current(const MessageSearchJob &job) const { return m_latest[job.level].loadAcquire() == job.generation; }
    QString open(const MessageSearchJob &job, bool *inMemory, bool *fresh);
    QString openFile(const MessageSearchJob &job, bool *fresh);
    QString openMemory(const MessageSearchJob &job, bool *fresh);
    void close(int level);
    QString fill(QSqlDatabase &db, const MessageSearchJob &job, bool fresh, bool *cancelled);
    QString rebuild(QSqlDatabase &db, const MessageSearchJob &job, bool clearFirst, bool *cancelled);
    QString reconcile(QSqlDatabase &db, const MessageSearchJob &job, bool *cancelled);
    QString connectionName(int level) const;

    int m_instance;
    QAtomicInt m_latest[Global::secrecyLevelsCount];
    bool m_open[Global::secrecyLevelsCount] = {};
};
