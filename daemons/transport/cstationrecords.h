#pragma once

#include "daemons/transport/stationprotocol.h"
#include "daemons/transport/transporthooks.h"

#include <QDateTime>
#include <QDir>
#include <QSet>
#include <QString>

class CNirtaMessage;
class CStationBook;
class CTaskMessageStatus;
class CTransmitInfo;
struct MessageAbonent;

// What every part of the station writes into the records of a message it carries, and the
// spool of statuses on their way to other stations. Used alike for what goes out and what
// comes in, whatever channel it travels by.
class CStationRecords
{
public:
    CStationRecords(const CStationBook &book, const TransportHooks &hooks) : m_book(book), m_hooks(hooks) {}

    // Adds a status for a station to every receiver of the message it stands for; with
    // tasks, the interface is told of each; with markDone, the receivers that station
    // completes are marked done in transmit.info.
    void addStationStatus(const QString &path, const QString &station, int status, const QDateTime &time,
                          const QString &comment, bool tasks, bool markDone = false) const;
    // Whether this station handed the message at path on to that station (its record says so).
    static bool transmittedTo(const QString &path, const QString &station);
    // The message of that id in a level's output or transit tree, the newest first.
    static QString findInTree(const QString &messageId, int level, bool transit);

    // Keeps a status as a task file until the next station confirms it.
    static QString spoolStatus(const Station::StatusBody &status);
    static QDir statusSpool(int level);
    static Station::StatusBody statusBody(const CTaskMessageStatus &task);
    // transmit.info keeps, for each receiver, the stations that already have the message, as
    // lines "receiver key>station key".
    static QString doneLine(const QString &receiver, const QString &station);

private:
    // The receiver is done once every station it stands for has the message.
    static void markReached(CTransmitInfo *transmit, const QString &receiver, const QString &station,
                            const QStringList &stations);
    // Records the status in the level's journal and tells the interface with a task.
    void tellInterface(int level, const CNirtaMessage &message, const MessageAbonent &receiver, int status,
                       const QString &note, const QDateTime &time) const;

    const CStationBook &m_book;
    TransportHooks m_hooks;
};

// The warnings the station gives the operator in the working protocol, each told once until
// the address book changes.
class CStationWarnings
{
public:
    explicit CStationWarnings(const TransportHooks &hooks) : m_hooks(hooks) {}

    // Logs and tells the operator, the first time for key.
    void warnOnce(const QString &key, const QString &text);
    // Tells the operator only; the caller logs every occurrence itself.
    void warnOperator(const QString &cause, const QString &text);
    void clear() { m_warned.clear(); }

private:
    TransportHooks m_hooks;
    QSet<QString> m_warned;
};
