#pragma once

#include "daemons/transport/cstationbook.h"
#include "daemons/transport/cstationchannel.h"
#include "daemons/transport/cstationoutbox.h"
#include "daemons/transport/cstationreceiver.h"
#include "daemons/transport/cstationrecords.h"
#include "daemons/transport/stationprotocol.h"
#include "daemons/transport/transporthooks.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

class CTaskMessageStatus;

// The transport as a station: it carries the messages the operator sends (and those it
// holds in transit) to the correspondents' transports, takes theirs into its own trees,
// and carries the statuses back to the station that sent each message.
//
// Nothing is lost on the way: what to send and in what order is the outbox's
// (CStationOutbox), what is taken from other stations and how it is checked the receiver's
// (CStationReceiver); neither knows a channel. The channels (CStationChannel; today the IP
// channel, CIpStationChannel) reach the other stations, take their jobs from the outbox and
// hand what arrives to the receiver. This class holds them all and wires them: it wakes the
// channels when there is work, polls the correspondents, looks through the trees now and
// then, and reports the channels' states.
class CStationTransport : public QObject
{
    Q_OBJECT

public:
    // What the station tells its interfaces, through the daemon.
    using Hooks = TransportHooks;

    explicit CStationTransport(const Hooks &hooks, QObject *parent = nullptr);
    ~CStationTransport() override;

    // What every channel is handed, and a channel beside those the station makes itself
    // (added before start(); the station owns it from then on).
    CStationChannel::Parts channelParts();
    void addChannel(std::unique_ptr<CStationChannel> channel);
    void start();

    // From the interface.
    void newOutputMessage(const QString &path);
    void transmitInfoChanged(const QString &messageId);
    void outputMessageDeleted(const QString &messageId);
    void statusFromInterface(const CTaskMessageStatus &task);
    void abonentsChanged();
    void channelEnableChanged();
    void channelSettingsChanged();
    QByteArray channelsStateData() const;

    const CStationBook &book() const { return m_book; }

    // What arrives from a next station, whatever its channel (the receiver's).
    QString beginReceiving(const QString &messageId, qint64 bytes, const QDir &tree)
    {
        return m_receiver.beginReceiving(messageId, bytes, tree);
    }
    void endReceiving(const QString &messageId) { m_receiver.endReceiving(messageId); }
    QString completeReception(const QString &dirPath, const Station::OfferBody &offer, const QString &peerKey,
                              Station::ResultBody *result)
    {
        return m_receiver.completeReception(dirPath, offer, peerKey, result);
    }
    QString statusFromPeer(const Station::StatusBody &status, const QString &peerKey, bool *quiet = nullptr)
    {
        return m_receiver.statusFromPeer(status, peerKey, quiet);
    }

private:
    void linkStateChanged(const QString &key, const QString &state, const QString &before);
    void heardFrom(const QString &key);
    void scanTrees();
    void wakeChannels();
    void withdraw(const QString &messageId);
    void poll();
    void nextSecond();
    void reportStates();

    Hooks m_hooks;
    CStationBook m_book;
    // The parts that know no channel, in the order they need each other.
    CStationWarnings m_warnings;
    CStationRecords m_records;
    CStationOutbox m_outbox;
    CStationReceiver m_receiver;
    // Declared after what they are handed, which they call into while they go.
    std::vector<std::unique_ptr<CStationChannel>> m_channels;
    qint32 m_lastSent = -1;
    qint32 m_lastReceived = -1;
    QByteArray m_lastStates;
    QHash<QString, QDateTime> m_lastHeard;
    QTimer m_speedTimer;
    QTimer m_pollTimer;
    QTimer m_scanTimer;
};
