#pragma once

#include "daemons/transport/cstationbook.h"
#include "daemons/transport/stationprotocol.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QTimer>
#include <functional>

class CIpcPacket;
class CNirtaMessage;
class CStationPeer;
class CStationSession;
class CTask;
class CTaskMessageStatus;
class QHostAddress;
class QTcpServer;

// The transport as a station: it carries the messages the operator sends (and those it
// holds in transit) to the correspondents' transports over the IP channel, takes theirs
// into its own trees, and carries the statuses back to the station that sent each message.
//
// Nothing is lost on the way: the output and transit trees are the queue (a receiver's
// entry in transmit.info stays not done until the next station has the whole message),
// statuses on their way are kept as files until the next station confirms them, and a
// message arrives in the incomplete tree and moves to its place only once every byte is
// checked. A message id taken once is not written again. A station that cannot be reached
// is tried again later, with a growing wait.
class CStationTransport : public QObject
{
    Q_OBJECT

public:
    // What the station tells its interfaces, through the daemon.
    struct Hooks
    {
        std::function<void(const CIpcPacket &)> broadcast;
        std::function<void(int level, const CTask &task, const QString &what)> taskToInterface;
        std::function<void(const QString &kind, const QString &text)> protocol;
        std::function<void(const QString &key, const QDateTime &time, bool answer)> abonentTime;
    };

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

    // Incoming: a message offered by a peer.
    bool isReceived(const QString &messageId) const { return m_received.contains(messageId); }
    // Takes a message for reception with the disk space it needs, counted with that of
    // every other reception under way; an error text when it is already being received or
    // the disk cannot hold it besides the others and the reserve.
    QString beginReceiving(const QString &messageId, qint64 bytes, const QDir &tree);
    void endReceiving(const QString &messageId) { m_receiving.remove(messageId); }
    // The statuses the offered targets get here: delivered for this station, handed to
    // the transit for those it forwards; unroutable targets get none.
    Station::ResultBody resultFor(const QString &messageId, const QStringList &targets, const QString &peerKey) const;
    // Moves a checked message from the incomplete tree into place; an error text when it
    // is not what was offered.
    QString completeReception(const QString &dirPath, const Station::OfferBody &offer, const QString &peerKey,
                              Station::ResultBody *result);
    // A status from a peer; an error text when the peer may not report it. *quiet tells that
    // a refusal of this peer was logged less than a minute ago.
    QString statusFromPeer(const Station::StatusBody &status, const QString &peerKey, bool *quiet = nullptr);

    // Outgoing: the next work for the connection to a hop.
    struct Job
    {
        enum Kind { None, Message, Status } kind = None;
        QString path;      // message directory or status file
        int level = 0;
        bool transit = false;
        QString messageId;
        QStringList targets;   // station keys
        QStringList receivers; // the receiver keys they stand for, for the progress
        QStringList files;     // relative to the message directory, message.info first
        qint64 sequence = 0;   // of a status
        QByteArray status;     // the Status body
    };
    Job nextJob(const QString &hopKey);
    bool hasWork(const QString &hopKey);
    void jobFailed(const Job &job, const QString &why);
    // A file of the message is a link: it is not sent, and the operator is told which.
    void linkedAttachment(const Job &job, const QString &name);
    void messageProgress(const Job &job, int percent);
    void messageResult(const Job &job, const Station::ResultBody &result);
    void statusSent(const Job &job);

private:
    struct Pending
    {
        QString path;
        int level = 0;
        bool transit = false;
        QString messageId;
        int priority = 1;
        QSet<QString> problemHops; // hops whose last try failed on the message itself
    };

    void loadIdentity();
    void listen();
    void stopListening();
    void onNewConnection();
    // Whether a connection from this address may wait for its hello beside the others.
    bool mayWaitForHello(const QHostAddress &address);
    void scanTrees();
    void addPending(const QString &path, bool transit);
    void wakePeers();
    CStationPeer *peer(const QString &hopKey);
    void poll();
    void reportStates();
    void loadReceived();
    void recordReceived(int level, const QString &messageId);
    void cleanIncomplete();
    QString spoolStatus(const Station::StatusBody &status);
    QString takeStatus(const Station::StatusBody &status, const QString &peerKey);
    QString findMessage(const QString &messageId, int level, bool transit);
    // Whether this station handed the message at path on to that station (its record says so).
    static bool transmittedTo(const QString &path, const QString &station);
    // Adds a status for a station to every receiver of the message it stands for; with
    // tasks, the interface is told of each.
    void addStationStatus(const QString &path, const QString &station, int status, const QDateTime &time,
                          const QString &comment, bool tasks, bool markDone = false);
    void warnOnce(const QString &key, const QString &text);
    // The message of the job is not offered to its hop again until the next scan.
    void holdFromHop(const Job &job);

    Hooks m_hooks;
    CStationBook m_book;
    bool m_channelEnabled = true;
    QTcpServer *m_server = nullptr;
    QString m_listenError;
    QSslConfiguration m_tls;
    QString m_identityError;
    // When a connection from an address was last cut for the bounds, for the log.
    QHash<QString, qint64> m_cutLogged;
    QHash<QString, CStationPeer *> m_peers;
    QList<QPointer<CStationSession>> m_sessions;
    QHash<QString, Pending> m_pending; // by message id and tree ("t:" prefix for transit)
    QHash<QString, qint64> m_settled; // delivered message directories, by their record's stamp
    QSet<QString> m_received;
    QHash<QString, qint64> m_receiving; // bytes reserved per message under reception
    QHash<QString, qint64> m_statusRefusalLogged; // per peer, when last logged
    QSet<QString> m_warned;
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
    qint64 m_statusSequence = 0;
};
