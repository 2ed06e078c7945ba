#pragma once

#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctransmitinfo.h"
#include "messages/messagedirtype.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <atomic>

class CMessageDirsModel;
class _CMessagesLoader;

// Every message of every tree and secrecy level, as a two-level model: one row per message,
// one child row per receiver of an output or transit message. Kept in step with the disk
// through the transport daemon's notifications; checks answer deadlines and runs the
// automatic deletion queue.
class CMessagesModel : public QAbstractItemModel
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
    enum NodeState { Idle = 0, Receiving = 1, Sending = 2, Paused = 3 };

    struct MessageNode;

    struct Node
    {
        virtual ~Node() = default;
        virtual bool isMessage() const = 0;
        int state = Idle;
        int progress = 0;
    };

    struct AbonentNode : Node
    {
        bool isMessage() const override { return false; }
        MessageNode *parent = nullptr;
        QString name;
        QString nameKey;
        // The receiver's history; empty when it has none.
        const QList<CMessageStatusModel::Row> &statusRows() const;
        bool hasStatuses() const;
        // The receiver's history as a model for a view, made on first request and owned by
        // the message's statuses; nullptr when it has none.
        CMessageStatusModel *statusModel() const;
    };

    struct MessageNode : Node
    {
        ~MessageNode() override;
        bool isMessage() const override { return true; }
        bool isTransit() const { return dirType == Transit; }
        QDir dir() const { return QDir(dirPath); }
        // The own history of an input message (the empty key); empty when there is none.
        const QList<CMessageStatusModel::Row> &ownRows() const { return statuses.rows(QString()); }
        bool hasOwnStatuses() const { return statuses.hasHistory(QString()); }
        // The own history as a model for a view, made on first request; nullptr when there
        // is none.
        CMessageStatusModel *ownStatuses() const { return statuses.model(QString()); }
        bool unviewed() const;
        bool unprocessed() const;
        bool untransmitted() const;

        MessageDirType dirType = Input;
        CNirtaMessage message;
        CMessageStatuses statuses;
        CTransmitInfo transmitInfo;
        QString dirPath;    // absolute
        QDateTime received; // when the directory was completed (its modification time)
        QList<AbonentNode *> receivers; // owned
        QString senderError;
        QString receiversError;
        QString attachesError;
        int row = -1; // top-level row, kept current by the model
    };

    explicit CMessagesModel(QObject *parent = nullptr);
    ~CMessagesModel() override;

    // Shown beside the messages: the trees with their counts. Not owned.
    void setDirsModel(CMessageDirsModel *dirsModel) { m_dirsModel = dirsModel; }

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
    const QList<MessageNode *> &messages() const { return m_nodes; }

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
    void pause(const QModelIndex &index);
    void unpause(const QModelIndex &index);
    void lockMessage(const MessageNode *node);
    void lockMessage(const QModelIndex &index);
    void lockMessage(const QString &messageId);
    void unlockMessage(const MessageNode *node);
    void unlockMessage(const QModelIndex &index);
    void unlockMessage(const QString &messageId);
    bool isLocked(const MessageNode *node) const { return m_locked.contains(node); }
    void remove(QModelIndexList &indexes);
    void remove(const QString &messageId);
    void autoDeleteMessage(MessageNode *node);
    bool isQueuedForAutoDeletion(const MessageNode *node) const
    {
        return m_autoDeleteQueue.contains(const_cast<MessageNode *>(node));
    }
    QString addInputMessageStatus(const MessageNode *node, const QDateTime &dateTime,
                                  CMessageStatusModel::Status status, const QString &comment);
    void journalInputMessageAction(const MessageNode *node, const QDateTime &dateTime,
                                   CMessageStatusModel::Status status);
    void checkForAbonentsError();

signals:
    void messageUpdated(QString messageId);
    void messageDeleting(QString messageId);
    void statisticsChanged(int unviewed, int uncomputed, int unsendedOutput, int unsendedTransit);
    // A message deleted automatically, for the notification engine.
    void messageAutoDeleted(QString messageId, int secrecyLevel, int dirType);
    void loaded();

public slots:
    void newMessage(int dirType, const QDir &messageDir);
    void updateMessage(const QString &messageId, bool transit);
    void updateMessage(const QString &messageId);
    void messageProgress(const QString &messageId, const QStringList &filteredAbonentNames, int progress, bool transit);
    void clearActiveTransmitStates();
    void autoDeletionRequest(const QString &messageId);

private slots:
    void checkDeadline();
    void checkAutodelete();

public:
    // A problem found while reading a message directory, for the notifications panel.
    struct Report
    {
        QString title;
        QString text;
        QString messageId;
    };
    enum class LoadMode { Load, Update };
    // Reads and cross-checks one message directory; thread-safe (it touches no model).
    // nullptr when the message cannot be shown; the problems go into reports. Names and
    // name keys equal to one in sharedNames take that copy, new ones are added to it: a
    // load keeps one copy of each abonent's strings, however many messages name it.
    static MessageNode *readNode(MessageDirType dirType, const QDir &dir, LoadMode mode, QList<Report> *reports,
                                 QSet<QString> *sharedNames = nullptr);

private:
    friend class _CMessagesLoader;
    void nodesLoaded(int generation, const QList<MessageNode *> &nodes, const QList<Report> &reports);
    void loaderFinished();
    void stopLoader();
    void addNode(MessageNode *node);
    void reportDuplicate(const MessageNode *first, const MessageNode *node) const;
    void setPaused(MessageNode *node, bool paused);
    static void buildReceivers(MessageNode *node);
    static void checkAttaches(MessageNode *node);
    void checkAbonents(MessageNode *node) const;
    bool meetsAutoDeletion(const MessageNode *node) const;
    void autoDeleteAtLoad(MessageNode *node);
    QString removeNode(MessageNode *node);
    void dropNode(MessageNode *node);
    void renumber(int fromRow);
    void count(const MessageNode *node, int sign);
    void emitStatistics();
    void announce(const MessageNode *node, int firstColumn = 0, int lastColumn = ColumnsCount - 1);
    void warn(const QString &title, const QString &text, const QString &messageId = QString()) const;
    void warn(const QList<Report> &reports) const;
    void journalStatus(const MessageNode *node, const QDateTime &dateTime, CMessageStatusModel::Status status,
                       const QString &comment);
    void checkOutputDeadline(MessageNode *node, const QDateTime &now);
    void checkInputDeadline(MessageNode *node, const QDateTime &now);
    bool foreignLevel(const CMessage &message) const;

    QVariant messageData(const MessageNode *node, int column, int role) const;
    QVariant receiverData(const AbonentNode *node, int column, int role) const;
    QVariant stateBackground(int state) const;
    QString progressText(const Node *node) const;
    QString newestStatus(const MessageNode *node) const;
    QString statusesToolTip(const QList<CMessageStatusModel::Row> &rows) const;

    static QString dateText(const QDateTime &dateTime);
    static QString loadErrorTitle(MessageDirType dirType);

    QList<MessageNode *> m_nodes;
    QHash<QString, MessageNode *> m_ids;
    QHash<QString, MessageNode *> m_transitIds;
    QList<const MessageNode *> m_locked;
    QList<MessageNode *> m_autoDeleteQueue;
    int m_unviewed = 0;
    int m_unprocessed = 0;
    int m_untransmittedOutput = 0;
    int m_untransmittedTransit = 0;

    _CMessagesLoader *m_loader = nullptr;
    int m_loadGeneration = 0; // batches of an abandoned load are told apart by this
    QList<MessageNode *> m_loadedForAutoDeletion;

    QTimer m_deadlineTimer;
    QTimer m_autodeleteTimer;
    CMessageDirsModel *m_dirsModel = nullptr;
    mutable QPixmap m_warningPixmap;
    mutable QList<QPixmap> m_secrecyPixmaps;
    mutable QList<QColor> m_stateColors;
};

Q_DECLARE_METATYPE(const CMessagesModel::MessageNode *)
Q_DECLARE_METATYPE(CMessagesModel::MessageNode *)
Q_DECLARE_METATYPE(CMessagesModel::Report)

// Reads the message trees for CMessagesModel::load off the GUI thread and hands the nodes
// over in batches.
class _CMessagesLoader : public QThread
{
    Q_OBJECT

public:
    _CMessagesLoader(int levels, int generation, QObject *parent);
    void stop() { m_stop = true; }

signals:
    void batch(int generation, QList<CMessagesModel::MessageNode *> nodes, QList<CMessagesModel::Report> reports);

protected:
    void run() override;

private:
    int m_levels;
    int m_generation;
    std::atomic<bool> m_stop{false};
};
