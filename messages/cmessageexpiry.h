#pragma once

#include "messages/cmessagenodes.h"

#include <QObject>
#include <QTimer>

class CAutoDeletionMessages;
class CJournal;
class CProtectedWrites;
class CTasksManager;

// What happens to messages with time: deadlines that pass (statuses, journal rows and a
// notice to the operator) and automatic deletion (the rules, the queue of messages waiting
// for their dialogs to close, the removal). The messages themselves stay with the host.
class CMessageExpiry : public QObject, public CMessageNodes
{
    Q_OBJECT

public:
    // What the expiry checks need of the holder of the messages.
    class Host
    {
    public:
        virtual const QList<MessageNode *> &messages() const = 0;
        virtual bool isLocked(const MessageNode *node) const = 0;
        // The node's statuses changed behind the host's back: show them again.
        virtual void statusesChanged(const MessageNode *node) = 0;

    protected:
        ~Host() = default;
    };

    // How the expiry changes a message: the operator's actions on messages carry these out.
    class Operations
    {
    public:
        // Records a status of an input message (file, journal, transport); an error text or empty.
        virtual QString addInputMessageStatus(const MessageNode *node, const QDateTime &dateTime,
                                              CMessageStatusModel::Status status, const QString &comment) = 0;
        // Records a status of an input message in its level's journal, through the security
        // daemon where this user may not write that journal.
        virtual void journalInputStatus(const MessageNode *node, const QDateTime &dateTime,
                                        CMessageStatusModel::Status status, const QString &comment) = 0;
        // Removes the directory and the node; an error text or empty.
        virtual QString removeMessage(MessageNode *node) = 0;

    protected:
        ~Operations() = default;
    };

    explicit CMessageExpiry(Host *host, QObject *parent = nullptr);

    // Until operations are set, passed deadlines of input messages and automatic deletions
    // wait.
    void setOperations(Operations *operations) { m_operations = operations; }

    void setAutoDeletion(const CAutoDeletionMessages *rules) { m_rules = rules; }
    void setTasksManager(CTasksManager *tasks) { m_tasks = tasks; }
    // Where passed deadlines of output messages are journalled: the level's journal, or
    // through the protected route where this user may not write it.
    void setJournal(CJournal *journal, CProtectedWrites *writes)
    {
        m_journal = journal;
        m_writes = writes;
    }

    // Whether the rules delete the message as it is now.
    bool meetsAutoDeletion(const MessageNode *node) const;
    bool deletesIncoming(int status) const;

    // Puts the message in the queue; it goes once no dialog holds it.
    void autoDeleteMessage(MessageNode *node);
    bool isQueued(const MessageNode *node) const { return m_queue.contains(const_cast<MessageNode *>(node)); }
    // A load found that the rules already delete the message: remove it at once.
    void autoDeleteAtLoad(MessageNode *node);
    // The node goes away: forget it.
    void forget(const MessageNode *node) { m_queue.removeAll(const_cast<MessageNode *>(node)); }
    void clear();

    // Starts the periodic deadline check and checks once now.
    void startDeadlineChecks();

signals:
    void messageAutoDeleted(QString messageId, int secrecyLevel, int dirType);
    void inputDeadline(QString text, QString messageId);
    void outputDeadline(QString text, QString messageId);
    void warning(QString title, QString text, QString messageId);

public slots:
    void checkDeadline();
    void checkAutodelete();

private:
    void checkInputDeadline(MessageNode *node);
    void checkOutputDeadline(MessageNode *node, const QDateTime &now);
    void journalOutputDeadline(const CNirtaMessage &m, const QString &receiver, const QDateTime &now);

    Host *m_host;
    Operations *m_operations = nullptr;
    const CAutoDeletionMessages *m_rules = nullptr;
    CTasksManager *m_tasks = nullptr;
    CJournal *m_journal = nullptr;
    CProtectedWrites *m_writes = nullptr;
    QList<MessageNode *> m_queue;
    QTimer m_deadlineTimer;
    QTimer m_autodeleteTimer;
};
