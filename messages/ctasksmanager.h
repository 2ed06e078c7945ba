#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <functional>

class CMessage;
class CProtectedWrites;
class CTask;
class CTransportIpc;

// Writes the interface's tasks for the transport daemon and picks up, hands on and deletes
// the daemon's tasks for the interface.
class CTasksManager : public QObject
{
    Q_OBJECT

public:
    explicit CTasksManager(QObject *parent = nullptr);

    // How many secrecy levels there are (the secrecy store).
    void setLevelCount(std::function<int()> levelCount) { m_levelCount = std::move(levelCount); }
    // The own abonent's name of the address book, the abonent of an input message's status.
    void setOwnAbonentName(std::function<QString()> ownName) { m_ownName = std::move(ownName); }
    // Removes the handled tasks this user may not remove itself; without it they stay.
    void setProtectedWrites(CProtectedWrites *writes) { m_writes = writes; }

    void init(CTransportIpc *transport);
    // Writes the task into the current level's toTransport directory and tells the daemon;
    // false (after taskNotCreated has told the operator) when the file could not be written.
    bool createTask(const CTask &task, const QString &errorText);

    // Tell the transport that an output message was deleted, or that an input (own abonent)
    // or transit (given abonent) message reached a status.
    bool outputMessageDeleted(const CMessage *message);
    bool inputMessageStateChanged(const CMessage *message, const QDateTime &time, int status, const QString &comment);
    bool transitMessageStateChanged(const CMessage *message, const QString &abonent, const QDateTime &time, int status,
                                    const QString &comment);

signals:
    void newTaskFromTransport(CTask *task);
    // A task could not be written; the text is for the operator. Emitted before createTask
    // returns, so a directly connected box is answered first.
    void taskNotCreated(const QString &errorText);

public slots:
    void checkNewTasks();
    void newTask(const QString &taskFilePath);

private:
    QTimer m_timer;
    QDateTime m_lastCheck;
    // Files that failed to load, with the modification time they had then: each version of a
    // broken file is read and logged once, however often the transport names it or the scan meets it.
    QHash<QString, QDateTime> m_unreadable;
    std::function<int()> m_levelCount;
    std::function<QString()> m_ownName;
    CProtectedWrites *m_writes = nullptr;
};
