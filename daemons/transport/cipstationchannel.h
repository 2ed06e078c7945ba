#pragma once

#include "daemons/transport/cstationbook.h"
#include "daemons/transport/cstationchannel.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSslConfiguration>

class CStationPeer;
class CStationSession;
class QHostAddress;
class QTcpServer;

// The IP channel: the station's identity (its key and certificate), listening for the
// other stations, the connections we open to them (CStationPeer) and those they open to us
// (CStationSession), both over mutual TLS checked against the fingerprints of the address
// book, and the state and speeds of each link. A station that cannot be reached is tried
// again later, with a growing wait.
class CIpStationChannel : public CStationChannel
{
    Q_OBJECT

public:
    explicit CIpStationChannel(const Parts &parts, QObject *parent = nullptr);
    ~CIpStationChannel() override;

    int type() const override;
    void start(bool enabled) override;
    QString description() const override;
    bool setEnabled(bool enabled) override;
    QStringList stations() const override;
    void wake(const QString &stationKey, bool poll) override;
    void withdraw(const QString &messageId) override;
    void bookChanged() override;
    void writeState(QDataStream &out) const override;
    qint64 sentSpeed() const override;
    qint64 receivedSpeed() const override;
    void nextSecond() override;

    // --- For the connections ----------------------------------------------------------------
    using CStationChannel::book;
    using CStationChannel::intake;
    using CStationChannel::jobs;
    bool enabled() const { return m_enabled; }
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
    void answered(const QString &key) { emit heardFrom(key); }
    void countTraffic(const QString &key, qint64 sent, qint64 received);
    void setLinkState(const QString &key, const QString &state);

private:
    void loadIdentity();
    void listen();
    void stopListening();
    void onNewConnection();
    // Whether a connection from this address may wait for its hello beside the others.
    bool mayWaitForHello(const QHostAddress &address);
    // Whether the correspondent's address or certificate differs from what it was.
    bool linkChanged(const QString &key) const;
    // Our connections to correspondents gone from the book end with them, those to
    // changed ones start anew.
    void dropRemovedPeers();
    void closeChangedSessions();
    CStationPeer *peer(const QString &hopKey);

    bool m_enabled = true;
    QTcpServer *m_server = nullptr;
    QString m_listenError;
    QSslConfiguration m_tls;
    QString m_identityError;
    // The correspondents as the open connections were checked against.
    QList<CStationBook::Link> m_links;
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
};
