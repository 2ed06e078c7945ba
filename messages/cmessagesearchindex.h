#pragma once

#include "core/global.h"
#include "core/messagedirtype.h"
#include "messages/messagesearchdb.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

class CMessagesModel;
class QElapsedTimer;
class QModelIndex;
class QThread;
class _CMessageSearchWorker;
struct MessageSearchJob;

// A full-text index of every message the messages model holds, for the operator's search:
// title, text, sender, receivers, attachment names and id. One SQLite FTS5 database per
// secrecy level, "messagesearch.db" beside the level's journal; a level this user may not
// write himself (the security daemon writes it for him), or whose file cannot be opened,
// keeps its index in memory for the run instead.
//
// Life: the index follows the model. Each time the model has loaded (and on start() for a
// model loaded before the index was made) every level's database is opened and checked on a
// worker thread: a missing, foreign (another program's, another version's) or damaged file
// is built anew, a sound one made to agree with the model message by message. Progress
// comes as progress(done, total). Afterwards new, changed and removed messages are written
// on the GUI thread, gathered for a moment so that a burst costs one transaction, in slices
// short enough not to stall the windows. Rows of removed or changed messages leave dead words
// behind; when they grow many, the level is rebuilt in the background.
//
// While a level is being checked or built, its messages are not searched: search() answers
// from the levels that are ready and says ready = false, and readyChanged() tells when all
// are. A level whose index cannot be made at all (logged) is left out and does not hold the
// readiness back. A query is answered on the calling (GUI) thread; at 100,000 messages it
// takes a few milliseconds, tens for a word of one or two letters that most messages hold.
class CMessageSearchIndex : public QObject
{
    Q_OBJECT

public:
    static QString fileName() { return QStringLiteral("messagesearch.db"); }
    static QString filePath(int level);

    using Hit = MessageSearchDb::Hit;
    struct Result
    {
        // The messages holding every word, by level and in the order they were indexed.
        QVector<Hit> hits;
        int count = 0;
        // False while some level is being checked or built: its messages are missing here.
        bool ready = false;
    };

    enum class Storage { None, File, Memory };

    // The index follows the model's signals from now on; the model outlives it.
    explicit CMessageSearchIndex(CMessagesModel *model, QObject *parent = nullptr);
    ~CMessageSearchIndex() override;

    // Checks and fills the index from a model that has already loaded. A model that loads
    // later starts it by itself.
    void start();
    bool isReady() const;

    // The messages matching the operator's raw text. Words are separated by anything but
    // letters and digits; each word matches as a prefix in any of the indexed fields, all
    // words must match, case is ignored and "ё" is "е". No character the operator types is an
    // operator: quotes, *, ^, :, parentheses, -, +, NEAR, AND, OR, NOT are only separators
    // or words. A text without any word (empty, or punctuation alone) matches nothing.
    Result search(const QString &rawText) const;

    // Writes the changes gathered so far now. For tests: at the end of the run the gathered
    // changes are dropped, as the next start catches the index up with the messages anyway.
    void flush();
    // Where a level's index lives once it is ready, the bytes it takes there (the pages of
    // its database), and about the bytes of its rows kept in memory beside it.
    Storage storage(int level) const { return m_levels[level].storage; }
    qint64 storedBytes(int level) const;
    qint64 rowsBytes(int level) const;

signals:
    // The check or build of the levels in hand: documents done of all.
    void progress(int done, int total);
    void readyChanged(bool ready);

private:
    using Key = QPair<QString, bool>; // message id, transit
    enum class State { Waiting, Preparing, Ready, Failed };
    struct Level
    {
        State state = State::Waiting;
        Storage storage = Storage::None;
        int generation = 0;
        int done = 0;
        int total = 0;
        MessageSearchDb::Rows rows;
    };

    void modelReset();
    void rowsInserted(const QModelIndex &parent, int first, int last);
    void rowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void messageUpdated(const QString &messageId);
    void markDirty(const QString &messageId, bool transit, int level);
    void prepare(const QList<int> &levels, bool rebuild);
    MessageSearchJob jobFor(int level, bool rebuild) const;
    void workerProgress(int level, int generation, int done, int total);
    void workerPrepared(int level, int generation, bool inMemory, const QString &error, const MessageSearchDb::Rows &rows);
    void flushSlice(bool all);
    void writeLevel(int level, const QList<Key> &keys, const QElapsedTimer *clock);
    bool openConnection(int level);
    void closeConnection(int level);
    QString connectionName(int level) const;
    QString memoryName(int level) const;
    void emitReadiness(bool wasReady);

    CMessagesModel *m_model;
    int m_instance;
    Level m_levels[Global::secrecyLevelsCount];
    // Messages to write again (or drop), by the level they belong to.
    QHash<Key, int> m_dirty;
    QTimer m_flushTimer;
    QThread *m_thread = nullptr;
    _CMessageSearchWorker *m_worker = nullptr;
};
