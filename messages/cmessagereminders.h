#pragma once

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class CMessagesModel;
class CWaitingReasons;

// The two reminders of the operator's day, each once per message in a run:
// - an outgoing copy that has waited "waitingAlertMinutes" minutes without going, named with
//   why it waits (not while it is paused or moving: the operator knows, or it is going);
// - an unprocessed incoming message whose deadline is "deadlineReminderMinutes" minutes away
//   or less, and not yet passed (a passed one is the deadline status's business).
// The caller runs check() on a timer; the clock can be set for tests.
class CMessageReminders : public QObject
{
    Q_OBJECT

public:
    CMessageReminders(const CMessagesModel *model, const CWaitingReasons *waiting, QObject *parent = nullptr);

    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

public slots:
    void check();

signals:
    void waitingAlert(const QString &title, const QString &text, const QString &messageId);
    void deadlineReminder(const QString &title, const QString &text, const QString &messageId);

private:
    const CMessagesModel *m_model;
    const CWaitingReasons *m_waiting;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
    QSet<QString> m_alerted;
    QSet<QString> m_reminded;
};
