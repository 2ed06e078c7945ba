#pragma once

#include "messages/cmessageexpiry.h"
#include "messages/cmessagenodes.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QTimer>
#include <functional>

class CAbonentsModel;
class CAutoDeletionMessages;
class CMessageDirsModel;
class CSecrecyModel;
class CWaitingReasons;
class _CMessagesLoader;

// Every message of every tree and secrecy level, as a two-level model: one row per message,
// one child row per receiver of an output or transit message. Kept in step with the disk
// through the transport daemon's notifications. The directories are read by
// CMessageDirReader on the loader's threads; deadlines and automatic deletion are
// CMessageExpiry's job. What the operator does to messages (pause, statuses, removal) is
// CMessagesActions's: the model shows the result.
class CMessagesModel : public QAbstractItemModel, public CMessageNodes, private CMessageExpiry::Host
{
    Q_OBJECT

public:
    enum Column {
        CreatedColumn = 0,
        ReceivedColumn,
        SecrecyColumn,
        TitleColumn,
        SenderColumn,
        ReceiversColumn,
        ProgressColumn,
        StatusColumn,
        AttachesColumn,
        SizeColumn,
        PriorityColumn,
        DeadlineColumn,
        IdColumn,
        PathColumn,
        ColumnsCount
    };
    enum Role {
        NodeRole = Qt::UserRole + 1, // const Node* as quintptr
        MessageIdRole,               // QString, of the message (also on receiver rows)
        DirTypeRole,                 // int MessageDirType
        SecrecyRole,                 // int
        IsMessageRole,               // bool: a message row, not a receiver row
        SortRole,                    // the value the filter sorts by
        UnviewedRole,                // bool: an input message not yet viewed
    };
    // How often the views are told of progress reports.
    static constexpr int progressRefreshMs = 100;

    explicit CMessagesModel(QObject *parent = nullptr);
    ~CMessagesModel() override;

    // Collaborators, none owned. Shown beside the messages: the trees with their counts.
    void setDirsModel(CMessageDirsModel *dirsModel) { m_dirsModel = dirsModel; }
    // The address book the senders and receivers are checked against.
    void setAbonentsModel(const CAbonentsModel *abonents) { m_abonents = abonents; }
    void setAutoDeletion(const CAutoDeletionMessages *rules) { m_expiry.setAutoDeletion(rules); }
    // The secrecy levels: their names, and how many levels are loaded.
    void setSecrecyModel(const CSecrecyModel *secrecy) { m_secrecy = secrecy; }
    // Why copies still wait, for the status tool tips; none shows no reasons.
    void setWaitingReasons(const CWaitingReasons *waiting) { m_waiting = waiting; }

    // --- Item model -------------------------------------------------------------------------
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // --- Lookups ----------------------------------------------------------------------------
    static const Node *node(const QModelIndex &index);
    static MessageNode *messageNode(const QModelIndex &index);
    QModelIndex indexOf(const MessageNode *node, int column = 0) const;
    // An input, output, draft or incomplete message; a transit one when transit is set.
    MessageNode *find(const QString &messageId, bool transit) const;
    // Either kind, the non-transit one first.
    MessageNode *find(const QString &messageId) const;
    const QList<MessageNode *> &messages() const override { return m_nodes; }

    int unviewedCount() const { return m_unviewed; }
    int unprocessedCount() const { return m_unprocessed; }
    int untransmittedOutputCount() const { return m_untransmittedOutput; }
    int untransmittedTransitCount() const { return m_untransmittedTransit; }

    // --- Operations -------------------------------------------------------------------------
    // Rebuilds every node from disk. The files are read on a worker thread; the rows arrive
    // in batches and loaded() follows the last one.
    void load();
    bool isLoading() const { return m_loader != nullptr; }
    // Runs the event loop until the load has ended; false when it had not after timeoutMs.
    bool waitForLoaded(int timeoutMs = 600000);
    void lockMessage(const MessageNode *node);
    void lockMessage(const QModelIndex &index);
    void lockMessage(const QString &messageId);
    void unlockMessage(const MessageNode *node);
    void unlockMessage(const QModelIndex &index);
    void unlockMessage(const QString &messageId);
    bool isLocked(const MessageNode *node) const override { return m_locked.contains(node); }
    bool isLocked(const QString &messageId) const;
    void autoDeleteMessage(MessageNode *node) { m_expiry.autoDeleteMessage(node); }
    bool isQueuedForAutoDeletion(const MessageNode *node) const { return m_expiry.isQueued(node); }
    // Deadlines and automatic deletion; the messages actions carry out what they decide.
    CMessageExpiry &expiry() { return m_expiry; }
    void checkForAbonentsError();
    // The secrecy levels were renamed: the rows show the new names.
    void secrecyNamesChanged();

    // --- Updates by the messages actions ------------------------------------------------------
    // The message was paused or resumed: its rows show it.
    void setPausedState(const MessageNode *node, bool paused);
    // Changes a node under the counters of unviewed and unprocessed messages.
    void changeCounted(const MessageNode *node, const std::function<void()> &change);
    // A node changed: the counters, the rows and an open view of it follow.
    void messageChanged(const MessageNode *node);
    // The directory is about to go: an open view of the message closes.
    void announceDeleting(const MessageNode *node);
    // The directory is gone: the node goes too.
    void removeNode(MessageNode *node);
    void warn(const QString &title, const QString &text, const QString &messageId = QString()) const;
    void statusesChanged(const MessageNode *node) override;

signals:
    void messageUpdated(QString messageId);
    void messageDeleting(QString messageId);
    void statisticsChanged(int unviewed, int uncomputed, int unsendedOutput, int unsendedTransit);
    // A message deleted automatically, for the notification engine.
    void messageAutoDeleted(QString messageId, int secrecyLevel, int dirType);
    // A deadline passed: for the notifications panel.
    void inputDeadline(QString text, QString messageId);
    void outputDeadline(QString text, QString messageId);
    // A problem with a message (a directory that could not be read, removed, paused): for
    // the notifications panel.
    void warning(QString title, QString text, QString messageId);
    void loaded();

public slots:
    void newMessage(int dirType, const QDir &messageDir);
    void updateMessage(const QString &messageId, bool transit);
    void updateMessage(const QString &messageId);
    void messageProgress(const QString &messageId, const QStringList &filteredAbonentNames, int progress, bool transit);
    void clearActiveTransmitStates();
    // Checks the deadlines now, without waiting for the periodic check.
    void checkDeadline() { m_expiry.checkDeadline(); }

private:
    void nodesLoaded(int generation, const QList<MessageNode *> &nodes, const QList<Report> &reports);
    void loaderFinished();
    void stopLoader();
    void addNode(MessageNode *node);
    void reportDuplicate(const MessageNode *first, const MessageNode *node) const;
    void checkAbonents(MessageNode *node) const;
    void dropNode(MessageNode *node);
    void renumber(int fromRow);
    void count(const MessageNode *node, int sign);
    void emitStatistics();
    void announce(const MessageNode *node, int firstColumn = 0, int lastColumn = ColumnsCount - 1);
    void flushProgress();
    void warn(const QList<Report> &reports) const;
    QString secrecyName(int level) const;

    QVariant messageData(const MessageNode *node, int column, int role) const;
    QVariant receiverData(const AbonentNode *node, int column, int role) const;
    QVariant stateBackground(int state) const;
    QString progressText(const Node *node) const;
    static int sendingProgress(const Node *node);
    QString newestStatus(const MessageNode *node) const;

    static QString dateText(const QDateTime &dateTime);

    QList<MessageNode *> m_nodes;
    QHash<QString, MessageNode *> m_ids;
    QHash<QString, MessageNode *> m_transitIds;
    QList<const MessageNode *> m_locked;
    int m_unviewed = 0;
    int m_unprocessed = 0;
    int m_untransmittedOutput = 0;
    int m_untransmittedTransit = 0;

    _CMessagesLoader *m_loader = nullptr;
    int m_loadGeneration = 0; // batches of an abandoned load are told apart by this
    QList<MessageNode *> m_loadedForAutoDeletion;

    CMessageExpiry m_expiry;
    CMessageDirsModel *m_dirsModel = nullptr;
    const CAbonentsModel *m_abonents = nullptr;
    const CSecrecyModel *m_secrecy = nullptr;
    const CWaitingReasons *m_waiting = nullptr;
    mutable QList<QVariant> m_stateColors;
    // A transfer reports its progress many times a second, and a busy transport thousands of
    // times: the rows take every report at once, the views hear of them together a few
    // times a second. Message id -> whether a row's state changed too, by transit.
    QHash<QString, bool> m_progressPending[2];
    QTimer m_progressTimer;
};

