#pragma once

#include "messages/cmessageexpiry.h"
#include "messages/cmessagesmodel.h"

#include <QModelIndexList>
#include <QObject>
#include <QPointer>

class CJournal;
class CProtectedWrites;
class CTasksManager;

// What the operator and the transport do to the messages of the model: pause and resume,
// the statuses of input messages, removal, the answers to the transport's automatic
// deletion requests, and the journal rows of all of them. The files are written here (by
// the protected route where this user may not write them); the model only shows the result.
// It also carries out what the model's deadline and automatic deletion checks decide.
class CMessagesActions : public QObject, public CMessageNodes, private CMessageExpiry::Operations
{
    Q_OBJECT

public:
    // None owned. The journal takes the rows of this user's level; the protected route those
    // of the levels this user may not write.
    CMessagesActions(CMessagesModel *model, CJournal *journal, CProtectedWrites *writes, QObject *parent = nullptr);
    ~CMessagesActions() override;

    // Told the statuses an input message reaches.
    void setTasksManager(CTasksManager *tasks);

    void pause(const QModelIndex &index);
    void unpause(const QModelIndex &index);
    void remove(QModelIndexList &indexes);
    void remove(const QString &messageId);
    // The operator deletes messages: the transport hears of each (for a transit message, of
    // every receiver not yet reached, on behalf of the own abonent), the journal records
    // the removal per tree and the input messages' status, then the messages go.
    void removeByOperator(const QList<const MessageNode *> &nodes, const QString &ownAbonentName);
    QString addInputMessageStatus(const MessageNode *node, const QDateTime &dateTime,
                                  CMessageStatusModel::Status status, const QString &comment) override;
    void journalInputMessageAction(const MessageNode *node, const QDateTime &dateTime,
                                   CMessageStatusModel::Status status);
    // The operator has dealt with these incoming messages: each one still in the model and
    // not yet at a final status gets "Обработано", with the operator's name as its comment
    // when one is given, in its history, the journal and a status task for the sender.
    // Messages gone meanwhile, or already final, are passed over. The errors, one a line.
    QString process(const QStringList &messageIds, const QString &operatorName);

public slots:
    // The transport asks whether it may delete a message: not while a dialog holds it.
    void autoDeletionRequest(const QString &messageId);

private:
    void setPaused(MessageNode *node, bool paused);
    void pauseFailed(const MessageNode *node, bool paused, const QString &error);
    void journalInputStatus(const MessageNode *node, const QDateTime &dateTime, CMessageStatusModel::Status status,
                            const QString &comment) override;
    QString removeMessage(MessageNode *node) override;

    QPointer<CMessagesModel> m_model; // the owner may delete it first at exit
    CJournal *m_journal;
    CProtectedWrites *m_writes;
    CTasksManager *m_tasks = nullptr;
};
