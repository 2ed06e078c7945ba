/*
 * Goes over every message of the model on each check(). It raises at most one reminder of each
 * kind per message id for the life of the object: a waiting alert for an output or transit copy
 * not yet transmitted, and a deadline reminder for an input message not yet processed. The two id
 * sets record which reminders were raised, so a later check passes those messages over even if the
 * condition still holds.
 */
#include "messages/cmessagereminders.h"

#include "core/settingskeys.h"
#include "messages/cmessagesmodel.h"
#include "messages/cwaitingreasons.h"

namespace {

// The first receiver whose copy waits for a reason the operator should hear of.
QString alertReason(const CWaitingReasons *waiting, const CMessagesModel::MessageNode *node)
{
    // A paused message gives no reason, so the caller neither emits nor marks it alerted, and it
    // is looked at again once resumed.
    if (node->transmitInfo.paused)
        return QString();
    for (const CMessagesModel::AbonentNode *receiver : node->receivers) {
        // Receivers in the Sending state are skipped. The first other receiver with a non-empty
        // reason wins, so the reasons of later receivers are not shown.
        if (receiver->state == CMessagesModel::Sending)
            continue;
        const QString reason = waiting->reason(node, receiver);
        if (!reason.isEmpty())
            return QStringLiteral("%1: %2").arg(receiver->name, reason);
    }
    return QString();
}

} // namespace

CMessageReminders::CMessageReminders(const CMessagesModel *model, const CWaitingReasons *waiting, QObject *parent)
    : QObject(parent), m_model(model), m_waiting(waiting)
{
}

void CMessageReminders::check()
{
    const QDateTime now = m_now();
    const int waitMinutes = Keys::waitingAlertMinutes.value();
    const int deadlineMinutes = Keys::deadlineReminderMinutes.value();
    for (const CMessagesModel::MessageNode *node : m_model->messages()) {
        const CNirtaMessage &m = node->message;
        if (waitMinutes > 0 && m_waiting && (node->dirType == Output || node->dirType == Transit)
            && !node->transmitInfo.transmitted && !m_alerted.contains(m.id)) {
            const QDateTime since = CWaitingReasons::waitingSince(node);
            // Example: with waitMinutes 30, a copy waiting since 10:00 is alerted by the first
            // check at 10:30 or later.
            if (since.isValid() && since.secsTo(now) >= qint64(waitMinutes) * 60) {
                const QString reason = alertReason(m_waiting, node);
                if (!reason.isEmpty()) {
                    // The id is recorded only once a reason is found, so a copy that waits without
                    // a reason is checked again next time.
                    m_alerted.insert(m.id);
                    emit waitingAlert(QStringLiteral("Сообщение ожидает отправки"),
                                      QStringLiteral("Сообщение \"%1\" ожидает отправки с %2. %3")
                                          .arg(m.title, CWaitingReasons::timeText(since), reason),
                                      m.id);
                }
            }
        }
        if (deadlineMinutes > 0 && node->dirType == Input && m.deadline.isValid() && node->unprocessed()
            && !m_reminded.contains(m.id)) {
            const qint64 left = now.secsTo(m.deadline);
            // Only a deadline still ahead and inside the window counts. A left of 0 or less means
            // the deadline has already passed.
            if (left > 0 && left <= qint64(deadlineMinutes) * 60) {
                m_reminded.insert(m.id);
                // The minutes left are rounded up. Example: 61 seconds show as 2 minutes, and 60
                // seconds as 1.
                emit deadlineReminder(QStringLiteral("Приближается крайний срок"),
                                      QStringLiteral("Крайний срок обработки сообщения \"%1\" от абонента '%2' "
                                                     "наступает %3 (осталось %4 мин.)")
                                          .arg(m.title, m.sender.name, CWaitingReasons::timeText(m.deadline))
                                          .arg((left + 59) / 60),
                                      m.id);
            }
        }
    }
}
