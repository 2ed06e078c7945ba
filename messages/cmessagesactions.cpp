/*
 * Carries out the operator's and the transport's changes to the messages the model holds. Each
 * change is first written to the message directory. If that write fails, the change is undone in
 * memory and a text is logged and returned or shown. Only after a successful write does the model
 * show the change, and only then is it journalled and passed to the transport or the tasks
 * manager. The object registers itself as the expiry's operations and journal when constructed and
 * withdraws both when destroyed. The expiry's deadline and automatic deletion checks therefore act
 * through addInputMessageStatus, journalInputStatus and removeMessage here.
 */
#include "messages/cmessagesactions.h"

#include "core/access.h"
#include "core/log.h"
#include "ipc/ctransportipc.h"
#include "messages/ctasksmanager.h"
#include "messages/messagedirectories.h"
#include "platform/cjournal.h"
#include "platform/cprotectedwrites.h"

namespace {
const QString category = QStringLiteral("CMessagesModel");
} // namespace

CMessagesActions::CMessagesActions(CMessagesModel *model, CJournal *journal, CProtectedWrites *writes, QObject *parent)
    : QObject(parent), m_model(model), m_journal(journal), m_writes(writes)
{
    // From here on the expiry no longer holds back passed deadlines of input messages and
    // automatic deletions.
    m_model->expiry().setOperations(this);
    m_model->expiry().setJournal(journal, writes);
}

CMessagesActions::~CMessagesActions()
{
    // m_model is a QPointer. If the model was destroyed first, there is no expiry left to detach
    // from.
    if (!m_model)
        return;
    m_model->expiry().setOperations(nullptr);
    m_model->expiry().setJournal(nullptr, nullptr);
}

void CMessagesActions::setTasksManager(CTasksManager *tasks)
{
    m_tasks = tasks;
    m_model->expiry().setTasksManager(tasks);
}

// --- Pause --------------------------------------------------------------------------------

void CMessagesActions::pause(const QModelIndex &index)
{
    NIRTA_TRACE;
    setPaused(CMessagesModel::messageNode(index), true);
}

void CMessagesActions::unpause(const QModelIndex &index)
{
    NIRTA_TRACE;
    setPaused(CMessagesModel::messageNode(index), false);
}

void CMessagesActions::setPaused(MessageNode *node, bool paused)
{
    // Input messages have no receiver rows and are ignored, as is a request for the state the
    // message is already in. A transmitted message can be resumed but not paused.
    if (!node || !hasReceiverRows(node->dirType) || node->transmitInfo.paused == paused)
        return;
    if (paused && node->transmitInfo.transmitted)
        return;
    // The flag is set in memory before save(), which writes the transfer info as it stands. On
    // failure the flag is put back, so that memory agrees with the file.
    node->transmitInfo.paused = paused;
    const QString error = node->transmitInfo.save(node->dir());
    if (!error.isEmpty()) {
        node->transmitInfo.paused = !paused;
        pauseFailed(node, paused, error);
        return;
    }
    // Only once the file holds the new flag are the view, the transport and the journal told.
    m_model->setPausedState(node, paused);
    emit _CTransportIpcProxy::instance()->transmitInfoChanged(node->message.id);
    m_journal->addUserActionMessagePause(&node->message, node->dirType, QDateTime::currentDateTime(), paused);
}

void CMessagesActions::pauseFailed(const MessageNode *node, bool paused, const QString &error)
{
    const QString action = paused ? QStringLiteral("поставить на паузу") : QStringLiteral("снять с паузы");
    Global::log(category, QStringLiteral("Не удалось удалить %1 сообщение %2 (id: %3). %4")
                              .arg(action, node->dirPath, node->message.id, error));
    const QString title = paused ? QStringLiteral("Не удалось поставить сообщение на паузу")
                                 : QStringLiteral("Не удалось снять с паузы сообщение");
    m_model->warn(title,
                  QStringLiteral("%1 т.к. не удалось сохранить информацию о передаче сообщения. %2").arg(title, error),
                  node->message.id);
}

// --- Automatic deletion -------------------------------------------------------------------

void CMessagesActions::autoDeletionRequest(const QString &messageId)
{
    NIRTA_TRACE;
    // A message a dialog holds counts as locked. The transport gets the inverse, where true means
    // it may delete the message.
    const bool locked = m_model->isLocked(messageId);
    if (locked) {
        Global::log(category,
                    QStringLiteral("Отвечаем транспорту что сообщение с id '%1' пока нельзя автоматически удалить").arg(messageId));
    } else {
        Global::log(category,
                    QStringLiteral("Отвечаем транспорту что сообщение с id '%1' можно автоматически удалить").arg(messageId));
    }
    emit _CTransportIpcProxy::instance()->autoDeletionResponse(messageId, !locked);
}

// --- Statuses -----------------------------------------------------------------------------

void CMessagesActions::journalInputStatus(const MessageNode *node, const QDateTime &dateTime,
                                          CMessageStatusModel::Status status, const QString &comment)
{
    // For a level this user may not write, the status goes through the protected route as display
    // text, and the journal is not called.
    if (!Access::writesLevel(node->message.secrecyLevel)) {
        m_writes->journalMessageStatus(QStringLiteral("inputMessages"), node->message.secrecyLevel, node->message.id,
                                       CMessageStatusModel::displayText(status, comment), QString());
        return;
    }
    m_journal->addInputMessageStatus({&node->message}, dateTime, status, comment);
}

QString CMessagesActions::addInputMessageStatus(const MessageNode *constNode, const QDateTime &dateTime,
                                                CMessageStatusModel::Status status, const QString &comment)
{
    NIRTA_TRACE;
    // Nodes belong to the model; callers only hold them read-only.
    MessageNode *node = const_cast<MessageNode *>(constNode);
    // A node without its own history cannot take a status. The error text is logged and also
    // returned for the caller to show.
    if (!node || !node->hasOwnStatuses()) {
        const QString text = QStringLiteral("Не удалось изменить статус сообщения '%1' (id: %2). Не удалось найти модель "
                                            "статусов входящего сообщения.")
                                 .arg(node ? node->dirPath : QString(), node ? node->message.id : QString());
        Global::log(QStringLiteral("CMessagesWidget"), text);
        return text;
    }
    // A status already in the history is not added again. The call then succeeds with nothing
    // saved or journalled.
    if (CMessageStatusModel::contains(node->ownRows(), status))
        return QString();
    // The row is added before save(), which writes what the statuses hold. If saving fails, the
    // same wrapper removes that last row, so memory matches the file again.
    m_model->changeCounted(node, [&] { node->statuses.addStatus(QString(), dateTime, status, comment); });
    const QString error = node->statuses.save(node->dir());
    if (!error.isEmpty()) {
        m_model->changeCounted(node, [&] { node->statuses.removeLastStatus(QString()); });
        const QString text = QStringLiteral("Не удалось сохранить статусы сообщения '%1' (id: %2). %3")
                                 .arg(node->dirPath, node->message.id, error);
        Global::log(category, text);
        return text;
    }
    // The journal, the tasks and automatic deletion follow only a saved status. An input message
    // that the rules delete at this status is queued before the model is told it changed.
    journalInputStatus(node, dateTime, status, comment);
    if (m_tasks)
        m_tasks->inputMessageStateChanged(&node->message, dateTime, status, comment);
    if (node->dirType == Input && m_model->expiry().deletesIncoming(status))
        m_model->autoDeleteMessage(node);
    m_model->messageChanged(node);
    return QString();
}

QString CMessagesActions::process(const QStringList &messageIds, const QString &operatorName)
{
    NIRTA_TRACE;
    if (!m_model)
        return QString();
    const QDateTime now = QDateTime::currentDateTime();
    const QString name = operatorName.trimmed();
    QStringList errors;
    for (const QString &id : messageIds) {
        // Looked up now: another window may have deleted the message since it was chosen.
        const MessageNode *node = m_model->find(id, false);
        // A missing node, a node that is not an input message, and one that has already reached
        // Processed or a final status are all skipped without an error.
        if (!node || !node->unprocessed())
            continue;
        // The action row is journalled before the status is added, so it is written even when
        // saving the status then fails.
        journalInputMessageAction(node, now, CMessageStatusModel::Processed);
        const QString error = addInputMessageStatus(node, now, CMessageStatusModel::Processed, name);
        if (!error.isEmpty())
            errors << error;
    }
    // Example: two failures give their two texts joined by a newline, and no failures give an
    // empty string.
    return errors.join(QLatin1Char('\n'));
}

void CMessagesActions::journalInputMessageAction(const MessageNode *node, const QDateTime &dateTime,
                                                 CMessageStatusModel::Status status)
{
    if (!node)
        return;
    m_journal->addActionWithMessages({&node->message}, node->dirType, dateTime, status, QString());
}

// --- Removal ------------------------------------------------------------------------------

QString CMessagesActions::removeMessage(MessageNode *node)
{
    const QString id = node->message.id;
    const QString path = node->dirPath;
    // The model and the transport hear of the deletion before the directory is removed. If removal
    // then fails, the node stays in the model.
    m_model->announceDeleting(node);
    emit _CTransportIpcProxy::instance()->messageDeleted(node->dirType, id);
    const QString error = MessageDirectories::removeMessageDir(path, node->message.secrecyLevel);
    if (!error.isEmpty()) {
        const QString text = QStringLiteral("Не удалось удалить сообщение %1. %2").arg(path, error);
        Global::log(category, text);
        return text;
    }
    // A removal that reports no error but leaves the directory behind is still treated as a
    // failure.
    if (QDir(path).exists()) {
        const QString text = QStringLiteral("Не удалось удалить сообщение %1").arg(path);
        Global::log(category, text);
        return text;
    }
    // The node leaves the model only after its directory is gone. The node is not touched after
    // this line.
    m_model->removeNode(node);
    return QString();
}

void CMessagesActions::remove(QModelIndexList &indexes)
{
    NIRTA_TRACE;
    // Indexes that map to the same message node are taken once, so each directory is removed a
    // single time.
    QList<MessageNode *> nodes;
    for (const QModelIndex &index : qAsConst(indexes)) {
        MessageNode *node = CMessagesModel::messageNode(index);
        if (node && !nodes.contains(node))
            nodes << node;
    }
    QStringList errors;
    for (MessageNode *node : qAsConst(nodes)) {
        const QString error = removeMessage(node);
        if (!error.isEmpty())
            errors << error;
    }
    // All failures are shown together in one warning rather than one warning per message.
    if (!errors.isEmpty())
        m_model->warn(QStringLiteral("Ошибка удаления сообщения"), errors.join(QLatin1Char('\n')));
}

void CMessagesActions::removeByOperator(const QList<const MessageNode *> &nodes, const QString &ownAbonentName)
{
    NIRTA_TRACE;
    if (nodes.isEmpty() || !m_model)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // Grouping by tree gives one journal row per tree for the whole deletion, with all of that
    // tree's messages in it.
    QMap<int, QList<const CNirtaMessage *>> byTree;
    QList<const CMessage *> inputs;
    for (const MessageNode *node : nodes) {
        const CNirtaMessage *m = &node->message;
        byTree[node->dirType] << m;
        if (node->dirType == Input) {
            if (m_tasks)
                m_tasks->inputMessageStateChanged(m, now, CMessageStatusModel::Deleted, QString());
            inputs << m;
        } else if (node->dirType == Output) {
            if (m_tasks)
                m_tasks->outputMessageDeleted(m);
        } else if (node->dirType == Transit) {
            // For each receiver of a transit message that has no transfer entry, or whose entry is
            // not done, the tasks manager records a deletion by transit under the own abonent's
            // name.
            for (const AbonentNode *receiver : node->receivers) {
                const CTransmitInfo::Entry *entry = node->transmitInfo.entry(receiver->nameKey);
                if (m_tasks && (!entry || !entry->done))
                    m_tasks->transitMessageStateChanged(m, receiver->name, now, CMessageStatusModel::DeletedByTransit,
                                                        ownAbonentName);
            }
        }
    }
    for (auto it = byTree.cbegin(); it != byTree.cend(); ++it)
        m_journal->addActionWithMessages(it.value(), MessageDirType(it.key()), now, CMessageStatusModel::Deleted, QString());
    // Statuses of messages of another level go into that level's journal through the
    // security daemon when this user may not write it.
    QList<const CMessage *> ownLevel;
    // Input messages of levels this user may not write get a Deleted status through the protected
    // route, one message at a time. The rest share one journal call.
    for (const CMessage *m : qAsConst(inputs)) {
        if (!Access::writesLevel(m->secrecyLevel)) {
            m_writes->journalMessageStatus(QStringLiteral("inputMessages"), m->secrecyLevel, m->id,
                                           CMessageStatusModel::statusName(CMessageStatusModel::Deleted), QString());
        } else {
            ownLevel << m;
        }
    }
    if (!ownLevel.isEmpty())
        m_journal->addInputMessageStatus(ownLevel, now, CMessageStatusModel::Deleted, QString());

    // The indexes are gathered before any removal, while every node is still in the model.
    QModelIndexList indexes;
    for (const MessageNode *node : nodes)
        indexes << m_model->indexOf(node);
    remove(indexes);
}

void CMessagesActions::remove(const QString &messageId)
{
    // An id unknown to the model is ignored without a warning.
    MessageNode *node = m_model->find(messageId);
    if (!node)
        return;
    const QString error = removeMessage(node);
    if (!error.isEmpty())
        m_model->warn(QStringLiteral("Ошибка удаления сообщения"), error, messageId);
}
