#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class CTaskMessageStatus;

// How the transport carries what the interface sends: the scenario mode answers on its own,
// the station mode carries it to the other stations. The daemon runs one of them and hands
// it what concerns carrying; everything else about the interface is the daemon's.
class CTransportMode
{
public:
    virtual ~CTransportMode() = default;

    // The first handshake of an interface since the daemon started.
    virtual void firstHandshake() {}
    // An output message directory the interface handed over (already checked and logged).
    virtual void newOutputMessage(const QString &path) = 0;
    // The operator deleted an output message (the interface's task).
    virtual void outputMessageDeleted(const QString &messageId, const QStringList &receivers) = 0;
    // An output message was deleted automatically.
    virtual void outputMessageAutoDeleted(const QString & /*messageId*/) {}
    // A status the interface wrote for a message it received.
    virtual void statusFromInterface(const CTaskMessageStatus & /*status*/) {}
    // Any other request of the interface, as {"packet": name, ...fields} (already logged).
    virtual void request(const QString & /*packet*/, const QVariantMap & /*fields*/) {}
    // The channels' states as reported to the interface.
    virtual QByteArray channelsStateData() const = 0;
};
