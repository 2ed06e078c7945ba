/*
 * Stands in for real transport when a scenario drives the daemon: output messages get timed
 * progress reports and are then marked delivered on disk, and abonents are polled on a timer. A
 * new output message is read, its reachable receivers are chosen and its id is put in
 * m_transmitting. acknowledgeStep then schedules itself once per step until it hands over to
 * completeDelivery, which writes the transmit record, the statuses, the journal and a status task
 * per receiver. Deleting the message, by the operator or automatically, removes the id, and the
 * chain stops at its next step.
 */
#include "daemons/transport/cscenariomode.h"

#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "core/log.h"
#include "daemons/transport/cscenarioplayer.h"
#include "daemons/transport/transportjournal.h"
#include "ipc/transportpackets.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "messages/ctransmitinfo.h"
#include "messages/messagefiles.h"

#include <QFile>

namespace {

// The scenario's lines keep the daemon's name in the log.
const QString category = QStringLiteral("CTransportDaemon");

} // namespace

CScenarioMode::CScenarioMode(const TransportScenario &scenario, const CScenarioPlayer *player, const Hooks &hooks,
                             QObject *parent)
    : QObject(parent),
      m_hooks(hooks),
      m_player(player),
      m_acknowledge(scenario.acknowledge),
      m_unreachable(scenario.unreachable),
      m_pollMs(scenario.pollMs)
{
    // Each timeout polls again; the timer is started only by firstHandshake.
    connect(&m_pollTimer, &QTimer::timeout, this, &CScenarioMode::pollAbonents);
}

void CScenarioMode::firstHandshake()
{
    // A period of zero or less means the scenario asks for no polling, so the timer never starts.
    if (m_pollMs <= 0)
        return;
    m_pollTimer.start(m_pollMs);
    // The first poll runs at once rather than one full period later.
    pollAbonents();
}

QByteArray CScenarioMode::channelsStateData() const
{
    // These are the player's current channels: those of the scenario, or those of its latest
    // channelsState event that carried a list.
    return m_player->channelsStateData();
}

void CScenarioMode::outputMessageAutoDeleted(const QString &messageId)
{
    // With the id gone, the next scheduled acknowledgeStep returns without a report and the
    // delivery is never completed.
    m_transmitting.remove(messageId);
}

void CScenarioMode::newOutputMessage(const QString &path)
{
    // Without "acknowledgeOutput" the daemon's line in the log is all that happens.
    if (!m_acknowledge.enabled)
        return;
    CNirtaMessage message;
    const QString error = message.load(QDir(path));
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось прочесть исходящее сообщение '%1'. %2").arg(path, error));
        return;
    }
    // Duplicate receivers are dropped here, and every receiver left out is already logged and
    // warned about.
    const QStringList keys = reachableKeys(message, path);
    if (keys.isEmpty()) {
        Global::log(category, QStringLiteral("Сообщение '%1' (id %2) не передается: ни один получатель не доступен")
                                  .arg(path, message.id));
        return;
    }
    // Each step schedules the next, so the reports leave in order whatever the pause.
    const QString id = message.id;
    // The id-to-path entry is what each step checks; taking it out ends the chain.
    m_transmitting.insert(id, path);
    QTimer::singleShot(m_acknowledge.stepMs, this, [this, path, id, keys] { acknowledgeStep(path, id, keys, 1); });
}

void CScenarioMode::acknowledgeStep(const QString &path, const QString &messageId, const QStringList &keys, int step)
{
    // Withdrawn by the operator's deletion task: nothing more is said about it.
    if (m_transmitting.value(messageId) != path)
        return;
    // The operator may delete a message while it is on its way.
    if (!QDir(path).exists()) {
        m_transmitting.remove(messageId);
        Global::log(category, QStringLiteral("Каталог исходящего сообщения '%1' исчез, подтверждение пропущено").arg(path));
        return;
    }
    // With progressSteps 4, steps 1 to 4 report 25, 50, 75 and 100 percent and step 5 completes.
    // With 0 or fewer steps the first call completes at once, so the division below never runs
    // with a zero divisor.
    if (step > m_acknowledge.progressSteps) {
        m_transmitting.remove(messageId);
        completeDelivery(path, keys);
        return;
    }
    CPacketMessageProgress p;
    p.messageId = messageId;
    p.abonents = keys;
    // Integer division: with 3 steps the reports are 33, 66 and 100.
    p.progress = step * 100 / m_acknowledge.progressSteps;
    p.transit = false;
    m_hooks.transport.broadcast(p);
    QTimer::singleShot(m_acknowledge.stepMs, this,
                       [this, path, messageId, keys, step] { acknowledgeStep(path, messageId, keys, step + 1); });
}

QStringList CScenarioMode::reachableKeys(const CMessage &message, const QString &path)
{
    // Read for every message: the operator edits the book while the daemon runs.
    CAbonentsModel book;
    // A load error is only logged; the checks below go on with whatever the model holds.
    QString error = book.loadAbonents();
    if (error.isEmpty())
        error = book.loadGroups();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось прочесть список абонентов. %1").arg(error));
    const QString ownKey = book.ownAbonentKey();
    QStringList keys;
    // A receiver listed twice is checked, warned about and returned only once.
    QStringList seen;
    for (const MessageAbonent &receiver : message.receivers) {
        if (seen.contains(receiver.nameKey))
            continue;
        seen << receiver.nameKey;
        QString why;
        // The checks run in order: own abonent, then unknown to the book (neither abonent nor
        // group), then named unreachable by the scenario. An empty own key skips the first check.
        if (!ownKey.isEmpty() && receiver.nameKey == ownKey)
            why = QStringLiteral("Абонент '%1' является собственным абонентом, сообщение %2 ему не доставлено");
        else if (!book.abonent(receiver.nameKey) && !book.group(receiver.nameKey))
            why = QStringLiteral("Абонент '%1' не найден в списке абонентов, сообщение %2 ему не доставлено");
        else if (m_unreachable.contains(receiver.nameKey))
            why = QStringLiteral("Нет связи с абонентом '%1', сообщение %2 ему не доставлено");
        if (why.isEmpty()) {
            keys << receiver.nameKey;
            continue;
        }
        // In each of the three texts %1 takes the receiver's name and %2 the message directory.
        why = why.arg(receiver.name, path);
        Global::log(category, why);
        m_hooks.transport.protocol(QStringLiteral("предупреждение"), why);
    }
    return keys;
}

void CScenarioMode::completeDelivery(const QString &path, const QStringList &keys)
{
    // The message is read again, because only its path and keys are carried through the steps.
    const QDir dir(path);
    CNirtaMessage message;
    QString error = message.load(dir);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось прочесть исходящее сообщение '%1'. %2").arg(path, error));
        return;
    }
    // The names for the status tasks, once per key reached.
    QList<MessageAbonent> receivers;
    // named keeps one receiver entry per key, so each reached key gets one journal record and one
    // task.
    QStringList named;
    for (const MessageAbonent &receiver : qAsConst(message.receivers)) {
        if (keys.contains(receiver.nameKey) && !named.contains(receiver.nameKey)) {
            named << receiver.nameKey;
            receivers << receiver;
        }
    }
    // One timestamp is shared by the status file, the journal and the tasks.
    const QDateTime now = QDateTime::currentDateTime();
    // A failure in either file is only logged; the journal, tasks and broadcast still follow.
    error = markTransmitted(dir, keys);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось отметить передачу сообщения '%1'. %2").arg(path, error));
    error = addStatuses(dir, message.id, keys, now);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось добавить статусы сообщения '%1'. %2").arg(path, error));

    // The directory's level decides which journal and interface level receive the records.
    const int level = MessageFiles::dirSecrecyLevel(dir);
    for (const MessageAbonent &receiver : qAsConst(receivers)) {
        TransportJournal::recordOutputStatus(level, message.id, receiver.nameKey, m_acknowledge.status, m_acknowledge.comment, now);
        writeStatusTask(level, message, receiver.name, now);
    }

    CPacketUpdateMessage update;
    update.messageId = message.id;
    update.transit = false;
    m_hooks.transport.broadcast(update);
    Global::log(category, QStringLiteral("Сообщение '%1' (id %2) доставлено: %3")
                              .arg(path, message.id, keys.join(QStringLiteral(", "))));
    m_hooks.transport.protocol(QStringLiteral("  информация  "), QStringLiteral("Доставлено сообщение %1").arg(path));
}

QString CScenarioMode::markTransmitted(const QDir &dir, const QStringList &keys)
{
    CTransmitInfo transmit;
    // A record that exists but cannot be read is left alone: rewriting it would lose what
    // the interface keeps there (the pause).
    if (QFile::exists(dir.absoluteFilePath(MessageFiles::transmitInfoName()))) {
        const QString error = transmit.load(dir);
        if (!error.isEmpty())
            return error;
    }
    // Every entry with the key is marked done, not only the first. A key with no entry gets one
    // through addInfo(key, 0, 1).
    for (const QString &key : keys) {
        bool found = false;
        for (CTransmitInfo::Entry &entry : transmit.entries) {
            if (entry.nameKey == key) {
                entry.done = 1;
                found = true;
            }
        }
        if (!found)
            transmit.addInfo(key, 0, 1);
    }
    transmit.updateTransmited();
    return transmit.save(dir);
}

QString CScenarioMode::addStatuses(const QDir &dir, const QString &messageId, const QStringList &keys,
                                      const QDateTime &time)
{
    // A status file that cannot be read is returned as an error before any save, so it is not
    // overwritten.
    CMessageStatuses statuses;
    const QString error = statuses.load(dir);
    if (!error.isEmpty())
        return error;
    // An existing id is kept; the message's id is used only when the file has none.
    if (statuses.messageId.isEmpty())
        statuses.messageId = messageId;
    // Each reached key gets the scenario's status and comment at the same time.
    for (const QString &key : keys)
        statuses.addModel(key)->addStatus(time, m_acknowledge.status, m_acknowledge.comment);
    return statuses.save(dir);
}

void CScenarioMode::writeStatusTask(int level, const CMessage &message, const QString &receiver,
                                       const QDateTime &time)
{
    CTaskMessageStatus task;
    task.messageId = message.id;
    task.secrecy = level;
    task.abonent = receiver;
    // The own abonent's name is preferred; when it is empty or the book cannot be read, the
    // message's sender name is used.
    const QString own = ownAbonentName();
    task.sender = own.isEmpty() ? message.sender.name : own;
    task.statusTime = time.toUTC();
    task.status = m_acknowledge.status;
    task.comment = m_acknowledge.comment;
    m_hooks.transport.taskToInterface(level, task, QStringLiteral("о статусе сообщения"));
}

QString CScenarioMode::ownAbonentName()
{
    // Read every time: the operator may rename the own abonent while the daemon runs.
    CAbonentsModel abonents;
    // A read failure gives an empty name, which the caller treats as "use the message's sender".
    if (!abonents.loadAbonents().isEmpty())
        return QString();
    return abonents.ownAbonentName();
}

void CScenarioMode::outputMessageDeleted(const QString &messageId, const QStringList &receivers)
{
    // take both looks up and removes the id, so any step still pending for it returns silently. An
    // empty result means the message was not being acknowledged.
    const QString path = m_transmitting.take(messageId);
    if (path.isEmpty()) {
        Global::log(category, QStringLiteral("Исходящее сообщение id '%1' не передается").arg(messageId));
        return;
    }
    Global::log(category, QStringLiteral("Передача сообщения '%1' (id %2) прекращена: %3")
                              .arg(path, messageId, receivers.join(QStringLiteral(", "))));
    m_hooks.transport.protocol(QStringLiteral("  информация  "), QStringLiteral("Прекращена передача удаленного сообщения %1").arg(path));
}

void CScenarioMode::pollAbonents()
{
    // Read for every poll: the operator edits the book while the daemon runs.
    CAbonentsModel book;
    const QString error = book.loadAbonents();
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось прочесть список абонентов. %1").arg(error));
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The own abonent is not polled.
    for (const CAbonentsModel::TopLevelAbonentNode *abonent : book.abonents()) {
        if (abonent->key == book.ownAbonentKey())
            continue;
        // Every other abonent gets a query time. Only those the scenario does not call unreachable
        // also get an answer, with the same time.
        m_hooks.pollTime(abonent->key, now, false);
        if (!m_unreachable.contains(abonent->key))
            m_hooks.pollTime(abonent->key, now, true);
    }
    // The times reported above are kept only once the whole pass is over.
    m_hooks.keepAbonentTimes();
}
