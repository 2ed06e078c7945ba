/*
 * Decides what goes out to each directly reached station: statuses spooled on disk, and the
 * pending messages found in the output and transit trees. scanTrees() fills the pending map, keyed
 * by message id with a prefix for transit copies. hasWork() and nextJob() then answer for one hop
 * at a time, statuses before messages. A carrier reports back through handedOver(), handBack(),
 * jobFailed(), linkedAttachment(), messageResult() and statusSent(), which adjust the per-hop
 * state: hops held back for a problem until the next scan, hops handed the message recently, and
 * the cached set of hops a message still needs. Routes come from the station book on each call, so
 * bookChanged() only has to drop the cached hop sets.
 */
#include "daemons/transport/cstationoutbox.h"

#include "core/global.h"
#include "core/log.h"
#include "daemons/transport/cstationbook.h"
#include "daemons/transport/cstationrecords.h"
#include "ipc/transportpackets.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "messages/ctransmitinfo.h"
#include "messages/messagefiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace {

// The station's lines keep one name in the log, whichever part writes them.
const QString category = QStringLiteral("CStationTransport");
const QString info = QStringLiteral("  информация  ");

// A message handed to a carrier whose result has not come in this long is handed over
// again (the receiving station takes a message once, however often it comes).
constexpr qint64 handedOverRetryMs = 30 * 60 * 1000;

// The prefix keeps a message passing through and an own message with the same id as two separate
// entries; remove() touches only the own one.
QString pendingKey(const QString &messageId, bool transit)
{
    return transit ? QStringLiteral("t:") + messageId : messageId;
}

} // namespace

CStationOutbox::CStationOutbox(const CStationBook &book, const CStationRecords &records, CStationWarnings &warnings,
                               const TransportHooks &hooks, QObject *parent)
    : QObject(parent), m_book(book), m_records(records), m_warnings(warnings), m_hooks(hooks)
{
}

void CStationOutbox::scanTrees()
{
    // The output and transit trees of every secrecy level are walked; only directory names of
    // eight characters match, taken in name order.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        for (const bool transit : {false, true}) {
            const QDir tree = transit ? Global::transitDir(level) : Global::outputDir(level);
            const QStringList names = tree.entryList({QStringLiteral("????????")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &name : names)
                add(tree.absoluteFilePath(name), transit);
        }
    }
    // A full scan lifts every problem hold, so a message the operator mended is tried again.
    retryAll();
}

void CStationOutbox::retryAll()
{
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        it->problemHops.clear();
}

void CStationOutbox::bookChanged()
{
    // Hop sets come from routes, which may now differ; each message's set is worked out again when
    // it is next looked at.
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        it->hopsKnown = false;
    retryAll();
}

void CStationOutbox::resume(const QString &messageId)
{
    for (const bool transit : {false, true}) {
        auto it = m_pending.find(pendingKey(messageId, transit));
        if (it != m_pending.end()) {
            it->problemHops.clear();
            it->hopsKnown = false;
        }
    }
}

void CStationOutbox::remove(const QString &messageId)
{
    // Only the own outgoing copy is dropped; a transit copy under the same id stays pending.
    m_pending.remove(pendingKey(messageId, false));
}

void CStationOutbox::add(const QString &path, bool transit)
{
    // A message found delivered is not read again at every scan while its record stays.
    const QFileInfo record(QDir(path).absoluteFilePath(MessageFiles::transmitInfoName()));
    // The stamp mixes the record's modification time with its size, so a rewrite that changes
    // either makes the message be read again. Unreadable records, and records without an id, are
    // passed over with no warning.
    const qint64 stamp = record.lastModified().toMSecsSinceEpoch() ^ record.size();
    if (m_settled.value(path, -1) == stamp)
        return;
    CTransmitInfo transmit;
    if (!transmit.load(QDir(path)).isEmpty() || transmit.messageId.isEmpty())
        return;
    if (transmit.transmitted) {
        // Delivered messages are remembered only by their stamp and are not kept pending.
        m_settled.insert(path, stamp);
        return;
    }
    const QString key = pendingKey(transmit.messageId, transit);
    // A message already pending is not reloaded, so its holds and hand-over times survive rescans.
    if (m_pending.contains(key))
        return;
    CNirtaMessage message;
    const QString error = message.load(QDir(path));
    if (!error.isEmpty()) {
        m_warnings.warnOnce(path, QStringLiteral("Не удалось прочесть сообщение '%1' для передачи. %2").arg(path, error));
        return;
    }
    Pending p;
    p.path = path;
    p.level = MessageFiles::dirSecrecyLevel(QDir(path));
    p.transit = transit;
    p.messageId = message.id;
    p.priority = message.priority;
    m_pending.insert(key, p);
}

bool CStationOutbox::statusFromInterface(const CTaskMessageStatus &task)
{
    const Station::StatusBody status = CStationRecords::statusBody(task);
    const QString senderKey = Global::nameKey(task.sender);
    // Statuses are not spooled when the sender is unknown or is the own station, when the id is
    // malformed, or when the secrecy is outside the levels; false tells the caller so.
    if (senderKey.isEmpty() || senderKey == m_book.ownKey() || !Station::isValidMessageId(task.messageId)
        || task.secrecy < 0 || task.secrecy >= Global::secrecyLevelsCount) {
        Global::log(category, QStringLiteral("Статус сообщения %1 не для передачи: отправитель '%2'").arg(task.messageId, task.sender));
        return false;
    }
    // A transit copy here learns the status on its way.
    const QString transitPath = findMessage(task.messageId, task.secrecy, true);
    if (!transitPath.isEmpty())
        m_records.addStationStatus(transitPath, Global::nameKey(task.abonent), task.status, status.time, task.comment, false);
    // The status is spooled even when no transit copy was found; the spool is what hasWork() and
    // nextStatusJob() read.
    const QString error = CStationRecords::spoolStatus(status);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Статус сообщения %1 не сохранен для передачи. %2").arg(task.messageId, error));
    return true;
}

QString CStationOutbox::findMessage(const QString &messageId, int level, bool transit) const
{
    auto it = m_pending.constFind(pendingKey(messageId, transit));
    // A pending path whose directory has gone falls through to the tree search.
    if (it != m_pending.constEnd() && QDir(it->path).exists())
        return it->path;
    // Delivered messages are no longer pending: the tree is looked through.
    return CStationRecords::findInTree(messageId, level, transit);
}

bool CStationOutbox::hasWork(const QString &hopKey) const
{
    // Any spooled status routed to this hop, and any unreadable one, counts as work; the spool is
    // read from disk on every call.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QDir spool = CStationRecords::statusSpool(level);
        for (const QString &name : spool.entryList({QStringLiteral("*.task")}, QDir::Files)) {
            QString error;
            std::unique_ptr<CTask> task(CTask::load(spool.absoluteFilePath(name), &error));
            const auto *status = dynamic_cast<const CTaskMessageStatus *>(task.get());
            // An unreadable one is dropped by the next connection to any station.
            if (!status || m_book.route(Global::nameKey(status->sender)).hop == hopKey)
                return true;
        }
    }
    for (const Pending &p : qAsConst(m_pending)) {
        // A pending message counts unless it is held back from this hop or was handed to it within
        // the retry time. A message whose hops aren't known yet counts for every hop, so the hop
        // is woken and nextMessageJob() works them out.
        if (!p.problemHops.contains(hopKey) && !p.handedRecently(hopKey) && (!p.hopsKnown || p.hops.contains(hopKey)))
            return true;
    }
    return false;
}

void CStationOutbox::handBack(const Job &job)
{
    auto it = m_pending.find(pendingKey(job.messageId, job.transit));
    // The first target decides the hop; all targets of a job share it, because messageJob()
    // gathers only stations routed to one hop.
    if (it != m_pending.end())
        it->handedTo.remove(m_book.route(job.targets.value(0)).hop);
}

bool CStationOutbox::Pending::handedRecently(const QString &hop) const
{
    const auto it = handedTo.constFind(hop);
    // Example: a message handed over at T is skipped for that hop at T+10 min, and is offered
    // again from T+30 min on.
    return it != handedTo.constEnd() && QDateTime::currentMSecsSinceEpoch() - it.value() < handedOverRetryMs;
}

void CStationOutbox::handedOver(const Job &job)
{
    auto it = m_pending.find(pendingKey(job.messageId, job.transit));
    // A job whose first target no longer routes anywhere records nothing.
    const QString hop = m_book.route(job.targets.value(0)).hop;
    if (it != m_pending.end() && !hop.isEmpty())
        it->handedTo.insert(hop, QDateTime::currentMSecsSinceEpoch());
}

CStationOutbox::Job CStationOutbox::nextJob(const QString &hopKey)
{
    Job job;
    // Statuses first: they are small and someone waits for them.
    if (nextStatusJob(hopKey, &job) || nextMessageJob(hopKey, &job))
        return job;
    return Job();
}

bool CStationOutbox::nextStatusJob(const QString &hopKey, Job *job)
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QDir spool = CStationRecords::statusSpool(level);
        // Files are taken in name order, level 0 upward, and the spool is read again on each call.
        for (const QString &name : spool.entryList({QStringLiteral("*.task")}, QDir::Files, QDir::Name)) {
            const QString path = spool.absoluteFilePath(name);
            QString error;
            std::unique_ptr<CTask> task(CTask::load(path, &error));
            const auto *status = dynamic_cast<const CTaskMessageStatus *>(task.get());
            // A task that does not load as a message status is logged and deleted, so it cannot
            // hold up the spool.
            if (!status) {
                Global::log(category, QStringLiteral("Статус для передачи '%1' не прочитан и удален. %2").arg(path, error));
                Global::removeFile(path);
                continue;
            }
            const CStationBook::Route route = m_book.route(Global::nameKey(status->sender));
            // A status with no route stays in the spool with one warning per file; it goes out
            // once the book routes its sender.
            if (!route.why.isEmpty()) {
                m_warnings.warnOnce(path, QStringLiteral("Статус сообщения %1 ждет: %2").arg(status->messageId, route.why));
                continue;
            }
            if (route.hop != hopKey)
                continue;
            job->kind = Job::Status;
            job->path = path;
            job->level = level;
            job->messageId = status->messageId;
            // The counter grows with every status handed out and is written into the body, so each
            // hand-out carries a new number, even for the same file.
            job->sequence = ++m_statusSequence;
            Station::StatusBody body = CStationRecords::statusBody(*status);
            body.sequence = job->sequence;
            job->status = body.write();
            return true;
        }
    }
    return false;
}

bool CStationOutbox::nextMessageJob(const QString &hopKey, Job *job)
{
    // The most urgent first, each tree in the order of its directories.
    QList<Pending *> order;
    for (Pending &p : m_pending)
        order << &p;
    // Higher priority first; at equal priority by path, which within one tree follows directory
    // order.
    std::sort(order.begin(), order.end(), [](const Pending *a, const Pending *b) {
        return a->priority != b->priority ? a->priority > b->priority : a->path < b->path;
    });
    for (Pending *p : qAsConst(order)) {
        // The same skip rules as in hasWork(); a message whose hops are unknown is loaded to find
        // them.
        if (p->problemHops.contains(hopKey) || p->handedRecently(hopKey) || (p->hopsKnown && !p->hops.contains(hopKey)))
            continue;
        const QDir dir(p->path);
        CTransmitInfo transmit;
        CNirtaMessage message;
        if (!transmit.load(dir).isEmpty() || transmit.transmitted || !message.load(dir).isEmpty()) {
            // Delivered, deleted or unreadable: no longer pending, and the search starts over.
            m_pending.remove(pendingKey(p->messageId, p->transit));
            *job = nextJob(hopKey);
            return true;
        }
        // Hops are cached even when the message is paused or has nothing for this hop, so calls
        // for other hops skip it without reading the disk.
        p->hops = hopsOf(transmit);
        p->hopsKnown = true;
        if (transmit.paused)
            continue;
        *job = messageJob(*p, hopKey, transmit, message);
        if (job->kind != Job::None)
            return true;
    }
    return false;
}

QSet<QString> CStationOutbox::hopsOf(const CTransmitInfo &transmit) const
{
    QSet<QString> hops;
    for (const CTransmitInfo::Entry &entry : transmit.entries) {
        if (entry.done)
            continue;
        // A station whose done line for this receiver is already in the record needs no hop, and a
        // station with no route adds none.
        for (const QString &station : m_book.stationsOf(entry.nameKey)) {
            if (transmit.lines.contains(CStationRecords::doneLine(entry.nameKey, station)))
                continue;
            const QString hop = m_book.route(station).hop;
            if (!hop.isEmpty())
                hops.insert(hop);
        }
    }
    return hops;
}

CStationOutbox::Job CStationOutbox::messageJob(Pending &p, const QString &hopKey, const CTransmitInfo &transmit,
                                               const CNirtaMessage &message)
{
    Job job;
    for (const CTransmitInfo::Entry &entry : transmit.entries) {
        if (entry.done)
            continue;
        const QStringList stations = m_book.stationsOf(entry.nameKey);
        // An unknown receiver is warned of once per message and receiver; the message still goes
        // to its other receivers.
        if (stations.isEmpty())
            m_warnings.warnOnce(p.messageId + entry.nameKey,
                                QStringLiteral("Абонент '%1' не найден в списке абонентов, сообщение %2 ему не доставлено")
                                    .arg(m_book.nameOf(entry.nameKey), p.path));
        for (const QString &station : stations) {
            if (transmit.lines.contains(CStationRecords::doneLine(entry.nameKey, station)))
                continue;
            const CStationBook::Route route = m_book.route(station);
            if (!route.why.isEmpty()) {
                m_warnings.warnOnce(p.messageId + station,
                                    QStringLiteral("%1, сообщение %2 ему не доставлено").arg(route.why, p.path));
                continue;
            }
            // Stations routed elsewhere are left to their own hop's call; each station and each
            // receiver enters the job once.
            if (route.hop != hopKey)
                continue;
            if (!job.targets.contains(station))
                job.targets << station;
            if (!job.receivers.contains(entry.nameKey))
                job.receivers << entry.nameKey;
        }
    }
    // Nothing for this hop here: the caller goes on to the next message.
    if (job.targets.isEmpty())
        return Job();
    job.kind = Job::Message;
    job.path = p.path;
    job.level = p.level;
    job.transit = p.transit;
    job.messageId = p.messageId;
    // File paths are relative to the message directory: the info file first, then each attachment
    // under the files directory.
    job.files << MessageFiles::messageInfoName();
    for (const MessageAttach &attach : message.attaches) {
        // One attachment with an unsafe name holds the whole message back from this hop until the
        // next scan lifts the hold.
        if (!Station::isSafeFileName(attach.fileName)) {
            m_warnings.warnOnce(p.path, QStringLiteral("Сообщение '%1' не передается: недопустимое имя вложения").arg(p.path));
            p.problemHops.insert(hopKey);
            return Job();
        }
        job.files << MessageFiles::filesDirName() + QLatin1Char('/') + attach.fileName;
    }
    return job;
}

void CStationOutbox::jobFailed(const Job &job, const QString &why)
{
    // Told once: the same refusal comes again at every later try.
    m_warnings.warnOnce(job.messageId + QLatin1Char('|') + why,
             QStringLiteral("Сообщение %1 не передано: %2. Передача будет повторена").arg(job.path, why));
    holdFromHop(job);
}

void CStationOutbox::holdFromHop(const Job &job)
{
    // Until the next scan of the trees: the operator may mend the message meanwhile.
    auto it = m_pending.find(pendingKey(job.messageId, job.transit));
    // The hold and the hand-over time are both keyed by the hop of the first target.
    const QString hop = m_book.route(job.targets.value(0)).hop;
    if (it != m_pending.end() && !hop.isEmpty()) {
        it->problemHops.insert(hop);
        // With the hand-over time dropped, handedRecently() no longer blocks the message once the
        // hold is lifted.
        it->handedTo.remove(hop);
    }
}

void CStationOutbox::linkedAttachment(const Job &job, const QString &name)
{
    m_warnings.warnOnce(job.messageId + QStringLiteral("|link|") + name,
             QStringLiteral("Сообщение %1 не передается: файл '%2' является символьной ссылкой. Замените его самим файлом")
                 .arg(job.path, name));
    holdFromHop(job);
}

void CStationOutbox::messageProgress(const Job &job, int percent)
{
    CPacketMessageProgress p;
    p.messageId = job.messageId;
    p.abonents = job.receivers;
    p.progress = percent;
    p.transit = job.transit;
    m_hooks.broadcast(p);
}

void CStationOutbox::messageResult(const Job &job, const Station::ResultBody &result)
{
    // With the result in, the message may be offered to the hop again, and its hops are worked out
    // again from the updated record.
    auto pending = m_pending.find(pendingKey(job.messageId, job.transit));
    if (pending != m_pending.end()) {
        pending->handedTo.remove(m_book.route(job.targets.value(0)).hop);
        pending->hopsKnown = false;
    }
    // A transit message's sender learns from us how far it got.
    CNirtaMessage message;
    // When the transit copy cannot be read, its sender is cleared, so no forwarded status is
    // spooled below.
    if (job.transit && !message.load(QDir(job.path)).isEmpty())
        message.sender = MessageAbonent();
    QStringList reached;
    for (const Station::TargetResult &t : result.targets) {
        // Only results for stations this job carried, and only those delivered or sent to transit,
        // are recorded; any other result is skipped without a word.
        if (!job.targets.contains(t.target)
            || (t.status != CMessageStatusModel::Delivered && t.status != CMessageStatusModel::SentToTransit))
            continue;
        // A result without a time takes the current UTC time.
        const QDateTime time = t.time.isValid() ? t.time : QDateTime::currentDateTimeUtc();
        m_records.addStationStatus(job.path, t.target, t.status, time, QString(), !job.transit, true);
        reached << m_book.nameOf(t.target);
        if (job.transit && !message.sender.nameKey.isEmpty())
            spoolForwardedStatus(job, message, t, time);
    }
    const QString text = QStringLiteral("Сообщение %1 передано узлу '%2': %3")
                             .arg(job.path, m_book.nameOf(m_book.route(job.targets.value(0)).hop), reached.join(QStringLiteral(", ")));
    Global::log(category, text);
    m_hooks.protocol(info, text);
    // A transit result may have spooled statuses for the sender, so the peers are told there is
    // work.
    if (job.transit)
        emit workForPeers();
}

void CStationOutbox::spoolForwardedStatus(const Job &job, const CNirtaMessage &message, const Station::TargetResult &target,
                                          const QDateTime &time)
{
    Station::StatusBody status;
    status.level = job.level;
    status.messageId = job.messageId;
    status.abonent = m_book.nameOf(target.target);
    // The status is routed by this sender in nextStatusJob(), so it heads back toward the station
    // the transit message came from.
    status.sender = message.sender.name;
    status.time = time.toUTC();
    status.status = target.status;
    const QString error = CStationRecords::spoolStatus(status);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Статус сообщения %1 не сохранен для передачи. %2").arg(job.messageId, error));
}

void CStationOutbox::statusSent(const Job &job)
{
    // A status leaves the spool only once it is sent; one that cannot be removed stays and is
    // picked up again by nextStatusJob().
    const QString error = Global::removeFile(job.path);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось удалить переданный статус '%1'. %2").arg(job.path, error));
}
