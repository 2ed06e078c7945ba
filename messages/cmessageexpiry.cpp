/*
 * Handles the timed ends of messages: automatic deletion by status rules, and deadline expiry.
 * Deletion runs either at once, through autoDeleteAtLoad, or through a queue that a timer drains
 * in checkAutodelete. Nodes the host reports as locked wait for a later tick; the timer starts
 * with the first queued node and stops when the queue empties. A second timer, started by
 * startDeadlineChecks, walks the host's messages and marks overdue input and output messages
 * DeadlineExceeded, saving, journalling and signalling each change. Removal, status writes and
 * journals go through optional collaborators, and each step is skipped when its object is null.
 */
#include "messages/cmessageexpiry.h"

#include "core/access.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "messages/ctasksmanager.h"
#include "platform/cjournal.h"
#include "platform/cprotectedwrites.h"
#include "settings/cautodeletionmessages.h"

#include <functional>

namespace {
const QString category = QStringLiteral("CMessagesModel");
} // namespace

CMessageExpiry::CMessageExpiry(Host *host, QObject *parent) : QObject(parent), m_host(host)
{
    // Intervals are read from settings once, at construction.
    m_deadlineTimer.setInterval(Keys::messagesDeadlineCheckInterval.value());
    connect(&m_deadlineTimer, &QTimer::timeout, this, &CMessageExpiry::checkDeadline);
    m_autodeleteTimer.setInterval(Keys::messagesAutodeleteCheckInterval.value());
    connect(&m_autodeleteTimer, &QTimer::timeout, this, &CMessageExpiry::checkAutodelete);
}

void CMessageExpiry::clear()
{
    // Only the deletion queue and its timer are reset; the deadline timer keeps running.
    m_queue.clear();
    m_autodeleteTimer.stop();
}

void CMessageExpiry::startDeadlineChecks()
{
    m_deadlineTimer.start();
    // The first check runs at once, not after one interval.
    checkDeadline();
}

// --- Automatic deletion -------------------------------------------------------------------

bool CMessageExpiry::deletesIncoming(int status) const
{
    return m_rules && m_rules->deletesIncoming(status);
}

// Input is deleted when any own status matches the incoming rules. Output is deleted only when
// every receiver row has a status matching the outgoing rules; without receiver rows it never is.
// Other types never are.
bool CMessageExpiry::meetsAutoDeletion(const MessageNode *node) const
{
    if (!m_rules)
        return false;
    const CAutoDeletionMessages *rules = m_rules;
    auto anyOf = [](const QList<CMessageStatusModel::Row> &rows, const std::function<bool(int)> &deletes) {
        for (const CMessageStatusModel::Row &row : rows) {
            if (deletes(row.status))
                return true;
        }
        return false;
    };
    if (node->dirType == Input && rules->incoming.enabled)
        return anyOf(node->ownRows(), [rules](int s) { return rules->deletesIncoming(s); });
    if (node->dirType == Output && rules->outgoing.enabled && !node->receivers.isEmpty()) {
        for (const AbonentNode *receiver : node->receivers) {
            if (!anyOf(receiver->statusRows(), [rules](int s) { return rules->deletesOutgoing(s); }))
                return false;
        }
        return true;
    }
    return false;
}

void CMessageExpiry::autoDeleteAtLoad(MessageNode *node)
{
    if (!m_operations)
        return;
    // Copied because the log lines after removeMessage still need them once it has been handed the
    // node.
    const QString id = node->message.id;
    const QString path = node->dirPath;
    const QString error = m_operations->removeMessage(node);
    if (error.isEmpty()) {
        Global::log(category, QStringLiteral("При загрузке сообщения с id '%1' было обнаружено совпадение условий для "
                                             "автоудаления. Сообщение удалено автоматически.")
                                  .arg(id));
        return;
    }
    Global::log(category,
                QStringLiteral("Не удалось автоматически удалить каталога сообщения '%1' (id: %2)").arg(path, id));
    // A failure is logged and also raised as a warning carrying the message id.
    emit warning(QStringLiteral("Ошибка автоудаления сообщения"),
                 QStringLiteral("При загрузке сообщения с id '%1' было обнаружено совпадение условий для автоудаления. %2.")
                     .arg(id, error),
                 id);
}

void CMessageExpiry::autoDeleteMessage(MessageNode *node)
{
    if (!node)
        return;
    Global::log(category,
                QStringLiteral("Помечено сообщение для автоудаления '%1' (id %2)").arg(node->dirPath, node->message.id));
    // A node already queued is logged again but not queued twice.
    if (m_queue.contains(node))
        return;
    m_queue << node;
    // The timer starts only on going from empty to one node; later additions use the running
    // timer.
    if (m_queue.size() == 1)
        m_autodeleteTimer.start();
}

void CMessageExpiry::checkAutodelete()
{
    if (!m_operations)
        return;
    // Iterates a copy because removeOne below changes m_queue during the loop.
    const QList<MessageNode *> queue = m_queue;
    for (MessageNode *node : queue) {
        // Locked nodes stay queued and are retried on the next tick.
        if (m_host->isLocked(node))
            continue;
        Global::log(category, QStringLiteral("Автоудаление сообщения '%1' (id %2)").arg(node->dirPath, node->message.id));
        const QString id = node->message.id;
        const int level = node->message.secrecyLevel;
        const int dirType = node->dirType;
        // An input message with own statuses but no final one gets a Deleted status, sent to the
        // tasks manager and the journal, before removal.
        if (node->dirType == Input && node->hasOwnStatuses()
            && !CMessageStatusModel::containsFinalStatus(node->ownRows())) {
            const QDateTime now = QDateTime::currentDateTime();
            if (m_tasks)
                m_tasks->inputMessageStateChanged(&node->message, now, CMessageStatusModel::Deleted, QString());
            m_operations->journalInputStatus(node, now, CMessageStatusModel::Deleted, QStringLiteral("<i>автоудаление</i>"));
        }
        // Emitted before the node is removed, using the values copied above.
        emit messageAutoDeleted(id, level, dirType);
        m_queue.removeOne(node);
        const QString error = m_operations->removeMessage(node);
        if (!error.isEmpty())
            emit warning(QStringLiteral("Ошибка удаления сообщения"), error, id);
    }
    if (m_queue.isEmpty())
        m_autodeleteTimer.stop();
}

// --- Deadlines ----------------------------------------------------------------------------

void CMessageExpiry::checkDeadline()
{
    // One current time for the whole pass; a null deadline means none, and a deadline equal to now
    // is not yet overdue.
    const QDateTime now = QDateTime::currentDateTime();
    const QList<MessageNode *> nodes = m_host->messages();
    for (MessageNode *node : nodes) {
        const QDateTime &deadline = node->message.deadline;
        if (deadline.isNull() || deadline >= now)
            continue;
        if (node->dirType == Input)
            checkInputDeadline(node);
        else if (node->dirType == Output)
            checkOutputDeadline(node, now);
    }
}

void CMessageExpiry::checkInputDeadline(MessageNode *node)
{
    const QList<CMessageStatusModel::Row> &own = node->ownRows();
    // Skipped without own statuses, with a final status, or with DeadlineExceeded already present,
    // so a message is not marked twice by this check.
    if (!node->hasOwnStatuses() || CMessageStatusModel::containsFinalStatus(own)
        || CMessageStatusModel::contains(own, CMessageStatusModel::DeadlineExceeded))
        return;
    if (!m_operations)
        return;
    const CNirtaMessage &m = node->message;
    // Timed one second after the deadline, not at the check: a deadline of 12:00:00 gives
    // 12:00:01.
    const QString error =
        m_operations->addInputMessageStatus(node, m.deadline.addSecs(1), CMessageStatusModel::DeadlineExceeded, QString());
    // On failure no signal is emitted.
    if (!error.isEmpty())
        return;
    emit inputDeadline(QStringLiteral("Заголовок сообщения '%1', дата создания '%2', отправитель '%3', id '%4'")
                           .arg(m.title, m.created.toString(QStringLiteral("dd.MM.yyyy hh:mm")), m.sender.name, m.id),
                       m.id);
}

void CMessageExpiry::journalOutputDeadline(const CNirtaMessage &m, const QString &receiver, const QDateTime &now)
{
    // When the current user may write at the message's level, the journal is written directly.
    // Otherwise the entry goes through m_writes as preformatted text: newline, time, tab, status
    // name, tab, space.
    if (Access::writesLevel(m.secrecyLevel)) {
        if (m_journal)
            m_journal->addOutputMessageStatus(m.id, m.secrecyLevel, receiver, now, CMessageStatusModel::DeadlineExceeded,
                                              QString());
        return;
    }
    // The daemon appends the text to the receiver's statuses column as it stands.
    if (m_writes)
        m_writes->journalOutputMessageStatus(
            m.secrecyLevel, m.id, receiver,
            QStringLiteral("\n%1\t%2\t ")
                .arg(now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                     CMessageStatusModel::statusName(CMessageStatusModel::DeadlineExceeded)),
            QString());
}

void CMessageExpiry::checkOutputDeadline(MessageNode *node, const QDateTime &now)
{
    // Statuses of every eligible receiver are added in memory, then saved once; a failed save is
    // only logged, and each addition is still journalled.
    QList<const AbonentNode *> added;
    for (const AbonentNode *receiver : qAsConst(node->receivers)) {
        const QList<CMessageStatusModel::Row> &rows = receiver->statusRows();
        if (!receiver->hasStatuses() || CMessageStatusModel::containsFinalStatus(rows)
            || CMessageStatusModel::contains(rows, CMessageStatusModel::DeadlineExceeded))
            continue;
        node->statuses.addStatus(receiver->nameKey, now, CMessageStatusModel::DeadlineExceeded);
        added << receiver;
    }
    if (added.isEmpty())
        return;
    const CNirtaMessage &m = node->message;
    const QString error = node->statuses.save(node->dir());
    if (!error.isEmpty()) {
        Global::log(category,
                    QStringLiteral("Не удалось сохранить статусы исходящего сообщения '%1' (id: %2). %3").arg(node->dirPath, m.id, error));
    }
    for (const AbonentNode *receiver : qAsConst(added))
        journalOutputDeadline(m, receiver->nameKey, now);
    // The host is told once per message, after all receivers are updated.
    m_host->statusesChanged(node);
    emit outputDeadline(QStringLiteral("Заголовок сообщения '%1', дата создания '%2', id '%3'")
                            .arg(m.title, m.created.toString(QStringLiteral("dd.MM.yyyy hh:mm")), m.id),
                        m.id);
}
