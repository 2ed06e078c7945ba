#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

class CIpcPacket;
class CMessage;
class CTask;

// What the parts of the transport tell the interfaces and the operator, through the daemon
// that holds the interfaces' connections, the abonents' states and the working protocol.
struct TransportHooks
{
    // A report to every interface that finished its handshake.
    std::function<void(const CIpcPacket &)> broadcast;
    // Writes a task into the level's toInterface directory and announces it; what names it
    // in the log.
    std::function<void(int level, const CTask &task, const QString &what)> taskToInterface;
    // A line of the working protocol.
    std::function<void(const QString &kind, const QString &text)> protocol;
    // A query of an abonent or (answer) its answer: reported and kept in abonents.states.
    std::function<void(const QString &key, const QDateTime &time, bool answer)> abonentTime;

    // A message has arrived in the level's input tree at path: the interfaces hear of it,
    // and a task tells the operator.
    void newInputMessage(int level, const QString &path, const CMessage &message) const;
};
