#pragma once

#include "daemons/transport/cstationbook.h"
#include "daemons/transport/cstationoutbox.h"
#include "daemons/transport/cstationreceiver.h"
#include "daemons/transport/cstationrecords.h"
#include "daemons/transport/stationprotocol.h"
#include "daemons/transport/transporthooks.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

class CStationPeer;
class CStationSession;
class CTaskMessageStatus;
class QHostAddress;
class QTcpServer;

// The transport as a station: it carries the messages the operator sends (and those it
// holds in transit) to the correspondents' transports over the IP channel, takes theirs
// into its own trees, and carries the statuses back to the station that sent each message.
//
// Nothing is lost on the way: what to send and in what order is the outbox's
// (CStationOutbox), what is taken from other stations and how it is checked the receiver's
// (CStationReceiver); neither knows the channel. This class holds the IP channel (the
// station's identity, listening, the connections and their states) and hands the
// connections' questions to those two. A station that cannot be reached is tried again
// later, with a growing wait.
class CStationTransport : public QObject
{
    Q_OBJECT

public:
    // What the station tells its interfaces, through the daemon.
    using Hooks = TransportHooks;

    explicit CStationTransport(const Hooks &hooks, QObject *parent = nullptr);
    ~CStationTransport() override;

    void start();

    // From the interface.
    void newOutputMessage(const QString &path);
    void transmitInfoChanged(const QString &messageId);
    void outputMessageDeleted(const QString &messageId);
    void statusFromInterface(const CTaskMessageStatus &task);
    void abonentsChanged();
    void channelEnableChanged();
    QByteArray channelsStateData() const;

    // --- For the connections ----------------------------------------------------------------
    const CStationBook &book() const { return m_book; }
    bool channelEnabled() const { return m_channelEnabled; }
    // Our key and certificate on the IP channel; without them no connection is made or
    // taken (there is no plain-text way).
    bool hasIdentity() const { return !m_tls.isNull(); }
    const QSslConfiguration &tlsConfiguration() const { return m_tls; }
    // A warning line of the working protocol, told once per cause until the address book
    // changes; the caller logs every occurrence itself.
    void warnOperator(const QString &cause, const QString &text);
    // A correspondent whose IP channel settings give no certificate fingerprint (logged and
    // told once).
    void warnNoFingerprint(const QString &key);
    int silenceMs() const;
    void heardFrom(const QString &key);
    void countTraffic(const QString &key, qint64 sent, qint64 received);
    void setLinkState(const QString &key, const QString &state);

    // Incoming: a message offered by a peer (the receiver's).
    bool isReceived(const QString &messageId) const { return m_receiver.isReceived(messageId); }
    QString beginReceiving(const QString &messageId, qint64 bytes, const QDir &tree)
    {
        return m_receiver.beginReceiving(messageId, bytes, tree);
    }
    void endReceiving(const QString &messageId) { m_receiver.endReceiving(messageId); }
    Station::ResultBody resultFor(const QString &messageId, const QStringList &targets, const QString &peerKey) const
    {
        return m_receiver.resultFor(messageId, targets, peerKey);
    }
    QString completeReception(const QString &dirPath, const Station::OfferBody &offer, const QString &peerKey,
                              Station::ResultBody *result)
    {
        return m_receiver.completeReception(dirPath, offer, peerKey, result);
    }
    QString statusFromPeer(const Station::StatusBody &status, const QString &peerKey, bool *quiet = nullptr)
    {
        return m_receiver.statusFromPeer(status, peerKey, quiet);
    }

    // Outgoing: the next work for the connection to a hop (the outbox's).
    using Job = CStationOutbox::Job;
    Job nextJob(const QString &hopKey) { return m_outbox.nextJob(hopKey); }
    bool hasWork(const QString &hopKey) const { return m_outbox.hasWork(hopKey); }
    void jobFailed(const Job &job, const QString &why) { m_outbox.jobFailed(job, why); }
    void linkedAttachment(const Job &job, const QString &name) { m_outbox.linkedAttachment(job, name); }
    void messageProgress(const Job &job, int percent) { m_outbox.messageProgress(job, percent); }
    void messageResult(const Job &job, const Station::ResultBody &result) { m_outbox.messageResult(job, result); }
    void statusSent(const Job &job) { m_outbox.statusSent(job); }

private:
    void loadIdentity();
    void listen();
    void stopListening();
    void onNewConnection();
    // Whether a connection from this address may wait for its hello beside the others.
    bool mayWaitForHello(const QHostAddress &address);
    void scanTrees();
    void wakePeers();
    CStationPeer *peer(const QString &hopKey);
    void poll();
    void reportStates();

    Hooks m_hooks;
    CStationBook m_book;
    // The parts that know no channel, in the order they need each other.
    CStationWarnings m_warnings;
    CStationRecords m_records;
    CStationOutbox m_outbox;
    CStationReceiver m_receiver;
    bool m_channelEnabled = true;
    QTcpServer *m_server = nullptr;
    QString m_listenError;
    QSslConfiguration m_tls;
    QString m_identityError;
    // When a connection from an address was last cut for the bounds, for the log.
    QHash<QString, qint64> m_cutLogged;
    QHash<QString, CStationPeer *> m_peers;
    QList<QPointer<CStationSession>> m_sessions;
    struct LinkTraffic
    {
        qint64 sent = 0;
        qint64 received = 0;
        qint64 txSpeed = 0;
        qint64 rxSpeed = 0;
        QString state;
    };
    QHash<QString, LinkTraffic> m_traffic;
    qint32 m_lastSent = -1;
    qint32 m_lastReceived = -1;
    QByteArray m_lastStates;
    QTimer m_speedTimer;
    QTimer m_pollTimer;
    QTimer m_scanTimer;
};
