/*
 * Writes a station's statuses into the records of a message directory, and keeps statuses bound
 * for other stations as task files in a spool for each level. addStationStatus loads the message,
 * its optional transmit.info and its statuses. It adds the status to each receiver the station
 * stands for, marks receivers reached through markReached, tells the interface through
 * tellInterface, then saves and broadcasts an update packet. The static helpers find a message by
 * id in a tree, test whether a station was already handed a message, and convert between the
 * protocol's status body and the status task. CStationWarnings keeps a set of keys already told,
 * so each warning reaches the operator protocol once until clear().
 */
#include "daemons/transport/cstationrecords.h"

#include "core/global.h"
#include "core/log.h"
#include "daemons/transport/cstationbook.h"
#include "daemons/transport/transportjournal.h"
#include "ipc/transportpackets.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/ctask.h"
#include "messages/ctransmitinfo.h"
#include "messages/messagefiles.h"

#include <QFile>

namespace {

// The station's lines keep one name in the log, whichever part writes them.
const QString category = QStringLiteral("CStationTransport");
// Label under which both warning methods put their text into the operator protocol.
const QString warning = QStringLiteral("предупреждение");

// The reverse of statusBody: copies each field of a protocol status into a status task, with the
// time converted to UTC.
CTaskMessageStatus statusTask(const Station::StatusBody &status)
{
    CTaskMessageStatus task;
    task.messageId = status.messageId;
    task.secrecy = status.level;
    task.abonent = status.abonent;
    task.sender = status.sender;
    task.statusTime = status.time.toUTC();
    task.status = status.status;
    task.comment = status.comment;
    return task;
}

} // namespace

// The "toStations" subdirectory of the level's tasks directory; spoolStatus creates it when it is
// missing.
QDir CStationRecords::statusSpool(int level)
{
    return QDir(Global::tasksDir(level).absoluteFilePath(QStringLiteral("toStations")));
}

// For receiver "g" and station "a" the line is "g>a"; transmittedTo matches on the "&gt;a" suffix
// alone, so any receiver counts.
QString CStationRecords::doneLine(const QString &receiver, const QString &station)
{
    return receiver + QLatin1Char('>') + station;
}

Station::StatusBody CStationRecords::statusBody(const CTaskMessageStatus &task)
{
    Station::StatusBody status;
    status.level = task.secrecy;
    status.messageId = task.messageId;
    status.abonent = task.abonent;
    status.sender = task.sender;
    status.time = task.statusTime.toUTC();
    status.status = task.status;
    status.comment = task.comment;
    return status;
}

void CStationRecords::addStationStatus(const QString &path, const QString &station, int status, const QDateTime &time,
                                       const QString &comment, bool tasks, bool markDone) const
{
    const QDir dir(path);
    CNirtaMessage message;
    CTransmitInfo transmit;
    CMessageStatuses statuses;
    // transmit.info is loaded only when its file exists, so a message without one starts from an
    // empty record; any load error logs and returns before anything is written or broadcast.
    QString error = message.load(dir);
    if (error.isEmpty() && QFile::exists(dir.absoluteFilePath(MessageFiles::transmitInfoName())))
        error = transmit.load(dir);
    if (error.isEmpty())
        error = statuses.load(dir);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Статус не записан в сообщение '%1'. %2").arg(path, error));
        return;
    }
    if (statuses.messageId.isEmpty())
        statuses.messageId = message.id;
    // A receiver listed twice gets the status only once.
    QStringList seen;
    for (const MessageAbonent &receiver : qAsConst(message.receivers)) {
        if (seen.contains(receiver.nameKey))
            continue;
        seen << receiver.nameKey;
        const QStringList stations = m_book.stationsOf(receiver.nameKey);
        // A receiver matches when it is the station itself, or when the station is one of the
        // stations it stands for, as with a group.
        if (receiver.nameKey != station && !stations.contains(station))
            continue;
        // A group's history says which member the status is of.
        const QString note = receiver.nameKey == station
            ? comment
            : (comment.isEmpty() ? m_book.nameOf(station) : QStringLiteral("%1: %2").arg(m_book.nameOf(station), comment));
        statuses.addModel(receiver.nameKey)->addStatus(time.toLocalTime(), status, note);
        if (markDone)
            markReached(&transmit, receiver.nameKey, station, stations);
        if (tasks)
            tellInterface(MessageFiles::dirSecrecyLevel(dir), message, receiver, status, note, time);
    }
    // transmit.info is rewritten only with markDone, even when no receiver matched.
    if (markDone) {
        transmit.updateTransmited();
        error = transmit.save(dir);
        if (!error.isEmpty())
            Global::log(category, QStringLiteral("Не удалось отметить передачу сообщения '%1'. %2").arg(path, error));
    }
    error = statuses.save(dir);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось добавить статусы сообщения '%1'. %2").arg(path, error));
    // Broadcast even when a save failed; transit tells whether the path lies inside the level's
    // transit tree.
    CPacketUpdateMessage update;
    update.messageId = message.id;
    update.transit = Global::isInside(path, Global::transitDir(MessageFiles::dirSecrecyLevel(dir)));
    m_hooks.broadcast(update);
}

// Receiver G standing for stations [A, B]: a status from A adds "G>A", but "G>B" is missing, so it
// returns. When B's status later adds "G>B", every entry for G gets done = 1, or a new entry is
// added through addInfo if G has none. With an empty station list the receiver is done at once.
void CStationRecords::markReached(CTransmitInfo *transmit, const QString &receiver, const QString &station,
                                  const QStringList &stations)
{
    const QString done = doneLine(receiver, station);
    if (!transmit->lines.contains(done))
        transmit->lines << done;
    for (const QString &s : stations) {
        if (!transmit->lines.contains(doneLine(receiver, s)))
            return;
    }
    bool found = false;
    for (CTransmitInfo::Entry &entry : transmit->entries) {
        if (entry.nameKey == receiver) {
            entry.done = 1;
            found = true;
        }
    }
    if (!found)
        transmit->addInfo(receiver, 0, 1);
}

void CStationRecords::tellInterface(int level, const CNirtaMessage &message, const MessageAbonent &receiver, int status,
                                    const QString &note, const QDateTime &time) const
{
    // The journal gets the receiver's name key, while the task carries its display name; the
    // sender is this station's own name when the book has one, else the message's sender.
    TransportJournal::recordOutputStatus(level, message.id, receiver.nameKey, status, note, time);
    CTaskMessageStatus task;
    task.messageId = message.id;
    task.secrecy = level;
    task.abonent = receiver.name;
    task.sender = m_book.ownName().isEmpty() ? message.sender.name : m_book.ownName();
    task.statusTime = time.toUTC();
    task.status = status;
    task.comment = note;
    m_hooks.taskToInterface(task.secrecy, task, QStringLiteral("о статусе сообщения"));
}

bool CStationRecords::transmittedTo(const QString &path, const QString &station)
{
    // A missing or unreadable transmit.info counts as not transmitted.
    CTransmitInfo transmit;
    if (!transmit.load(QDir(path)).isEmpty())
        return false;
    const QString suffix = QLatin1Char('>') + station;
    for (const QString &line : qAsConst(transmit.lines)) {
        if (line.endsWith(suffix))
            return true;
    }
    return false;
}

QString CStationRecords::spoolStatus(const Station::StatusBody &status)
{
    const CTaskMessageStatus task = statusTask(status);
    const QDir spool = statusSpool(status.level);
    Global::makeDir(spool);
    // Returns the save's error text, empty on success; each status gets a fresh task file name in
    // the spool.
    return task.save(CTask::newTaskFileName(spool.absolutePath()), false);
}

QString CStationRecords::findInTree(const QString &messageId, int level, bool transit)
{
    const QDir tree = transit ? Global::transitDir(level) : Global::outputDir(level);
    // Only directories with eight-character names, in descending name order. Directories whose
    // transmit.info does not load are skipped; the match is on the id recorded there. An empty
    // string means none matched.
    const QStringList names = tree.entryList({QStringLiteral("????????")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString &name : names) {
        CTransmitInfo transmit;
        const QDir dir(tree.absoluteFilePath(name));
        if (transmit.load(dir).isEmpty() && transmit.messageId == messageId)
            return dir.absolutePath();
    }
    return QString();
}

void CStationWarnings::warnOnce(const QString &key, const QString &text)
{
    // The key is remembered before logging, so repeats stay silent until clear().
    if (m_warned.contains(key))
        return;
    m_warned.insert(key);
    Global::log(category, text);
    m_hooks.protocol(warning, text);
}

void CStationWarnings::warnOperator(const QString &cause, const QString &text)
{
    // Shares the set with warnOnce, so a cause equal to a key already used there is suppressed
    // too.
    if (m_warned.contains(cause))
        return;
    m_warned.insert(cause);
    m_hooks.protocol(warning, text);
}
