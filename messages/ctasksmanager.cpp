/*
 * Moves work items between the interface and the transport daemon as task files. The notification
 * methods build a task and hand it to createTask, which saves it under a fresh name in the current
 * secrecy level's toTransport directory and then announces the path through the transport proxy's
 * newTask signal. Incoming tasks reach newTask in two ways: the transport's newTask signal,
 * connected in init, and the five-second scan in checkNewTasks over each level's interface
 * directory. newTask loads the file, emits the task, and removes the file once a listener has
 * marked it processed. m_unreadable and m_lastCheck are shared by both paths.
 */
#include "messages/ctasksmanager.h"

#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "ipc/ctransportipc.h"
#include "messages/cmessage.h"
#include "messages/ctask.h"
#include "platform/cprotectedwrites.h"

#include <QFile>
#include <QFileInfo>

namespace {
const QString category = QStringLiteral("CTasksManager");
}

CTasksManager::CTasksManager(QObject *parent) : QObject(parent)
{
    // The timer is only started in init, so no scan runs before init is called.
    m_timer.setInterval(5000);
    connect(&m_timer, &QTimer::timeout, this, &CTasksManager::checkNewTasks);
}

void CTasksManager::init(CTransportIpc *transport)
{
    NIRTA_TRACE;
    if (transport)
        connect(transport, &CTransportIpc::newTask, this, &CTasksManager::newTask);
    m_timer.start();
    // A first scan half a second after init picks up task files already present, without waiting
    // for the full interval.
    QTimer::singleShot(500, this, &CTasksManager::checkNewTasks);
}

bool CTasksManager::createTask(const CTask &task, const QString &errorText)
{
    NIRTA_TRACE;
    // The name comes from newTaskFileName for that directory. save is called with overwrite false,
    // and any non-empty error it returns stops the task.
    const QString path = CTask::newTaskFileName(Global::toTransportDir(Access::currentSecrecyLevel()).absolutePath());
    const QString error = task.save(path, false);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось создать задачу для транспорта. %1").arg(error));
        emit taskNotCreated(errorText);
        return false;
    }
    // The daemon hears of the path only after a successful save, so it is never pointed at a file
    // that was not written.
    emit _CTransportIpcProxy::instance()->newTask(path);
    return true;
}

bool CTasksManager::outputMessageDeleted(const CMessage *message)
{
    NIRTA_TRACE;
    CTaskOutputMessageDeleted task;
    task.messageId = message->id;
    for (const MessageAbonent &receiver : message->receivers)
        task.receivers << receiver.name;
    return createTask(task, QStringLiteral("Не удалось уведомить транспорт об удалении исходящего сообщения"));
}

static CTaskMessageStatus statusTask(const CMessage *message, const QString &abonent, const QDateTime &time,
                                     int status, const QString &comment)
{
    CTaskMessageStatus task;
    task.messageId = message->id;
    task.secrecy = message->secrecyLevel;
    task.abonent = abonent;
    task.sender = message->sender.name;
    task.statusTime = time.toUTC();
    task.status = status;
    task.comment = comment;
    return task;
}

bool CTasksManager::inputMessageStateChanged(const CMessage *message, const QDateTime &time, int status,
                                             const QString &comment)
{
    NIRTA_TRACE;
    // Without the callback the status carries an empty abonent name.
    const QString own = m_ownName ? m_ownName() : QString();
    return createTask(statusTask(message, own, time, status, comment),
                      QStringLiteral("Не удалось уведомить транспорт об изменении статуса сообщения"));
}

bool CTasksManager::transitMessageStateChanged(const CMessage *message, const QString &abonent, const QDateTime &time,
                                               int status, const QString &comment)
{
    NIRTA_TRACE;
    return createTask(statusTask(message, abonent, time, status, comment),
                      QStringLiteral("Не удалось уведомить транспорт об удалении транзитного сообщения"));
}

void CTasksManager::newTask(const QString &taskFilePath)
{
    NIRTA_TRACE;
    const QFileInfo file(taskFilePath);
    // A vanished file drops its record, so a later file with the same name is tried afresh.
    if (!file.exists()) {
        m_unreadable.remove(taskFilePath);
        return;
    }
    const QDateTime modified = file.lastModified();
    const auto known = m_unreadable.constFind(taskFilePath);
    // Only an identical modification time skips the file; a rewritten broken file has a new time
    // and is loaded again.
    if (known != m_unreadable.constEnd() && known.value() == modified)
        return; // this version of the file has been tried and logged
    QString error;
    CTask *task = CTask::load(taskFilePath, &error);
    if (!task) {
        Global::log(category, QStringLiteral("Не удалось загрузить задачу %1. %2").arg(taskFilePath, error));
        m_unreadable.insert(taskFilePath, modified);
        return;
    }
    m_unreadable.remove(taskFilePath);
    // Listeners set processed during this emit. With direct connections they have run before the
    // check below. The task is deleted right after, so no listener may keep the pointer.
    emit newTaskFromTransport(task);
    if (task->processed) {
        // When direct removal reports an error, it is retried through m_writes if one is set;
        // otherwise the file stays where it is.
        if (!Global::removeFile(taskFilePath).isEmpty() && m_writes)
            m_writes->removeFile(taskFilePath);
    }
    delete task;
}

void CTasksManager::checkNewTasks()
{
    // Records of files that no longer exist are dropped, so the hash does not keep deleted names.
    for (auto it = m_unreadable.begin(); it != m_unreadable.end();)
        it = QFile::exists(it.key()) ? std::next(it) : m_unreadable.erase(it);
    QDateTime newest = m_lastCheck;
    // The callback's count is capped by Global::secrecyLevelsCount: a callback returning 7 with 4
    // known levels scans levels 0 to 3.
    const int levels = m_levelCount ? m_levelCount() : Global::secrecyLevelsCount;
    for (int level = 0; level < levels && level < Global::secrecyLevelsCount; ++level) {
        const QFileInfoList files = Global::toInterfaceDir(level).entryInfoList({QStringLiteral("*.task")}, QDir::Files,
                                                                                 QDir::Name);
        for (const QFileInfo &file : files) {
            const QDateTime modified = file.lastModified();
            // On the first scan m_lastCheck is null and every file is handled. After that, only
            // files modified strictly later than the mark are handled, so a file stamped exactly
            // at the mark is skipped.
            if (!m_lastCheck.isNull() && modified <= m_lastCheck)
                continue;
            newTask(file.absoluteFilePath());
            // The newest time includes files that failed to load, so they are not rescanned; a
            // changed version gets a later time.
            if (newest.isNull() || modified > newest)
                newest = modified;
        }
    }
    // newest starts from the old mark, so a scan that finds nothing keeps it.
    m_lastCheck = newest;
}
