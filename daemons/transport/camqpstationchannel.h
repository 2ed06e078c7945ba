#pragma once

#include "daemons/transport/amqpstationprotocol.h"
#include "daemons/transport/camqpconnection.h"
#include "daemons/transport/cstationchannel.h"
#include "formats/amqpchannelsettings.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QTimer>
#include <functional>

class CAmqpReceptions;
class CAmqpSender;

// The AMQP channel: the station reaches the others through message brokers. It logs in to
// the first broker of its list that answers (as its own broker user, with a password only
// root reads or with its certificate), consumes its own queue and publishes to the
// stations' exchange with publisher confirms. When its broker fails it moves on to the
// next of the list, and what was under way goes on from where the broker last confirmed.
//
// The broker checks the user id of every message it takes, so the sender of whatever
// arrives is known for certain: a message is taken only from a correspondent whose AMQP
// settings name that station id. Messages go as chunks (CAmqpSender), are assembled on disk
// chunk by chunk and acknowledged only once written (CAmqpReceptions), and are checked as
// those of the IP channel are before they move into place.
class CAmqpStationChannel : public CStationChannel
{
    Q_OBJECT

public:
    // Refused: no queue takes it; Nacked: the broker cannot take it now, to be tried again.
    enum class Outcome { Confirmed, Refused, Nacked, Lost };
    using Done = std::function<void(Outcome)>;

    explicit CAmqpStationChannel(const Parts &parts, QObject *parent = nullptr);
    ~CAmqpStationChannel() override;

    int type() const override;
    bool isConfigured() const override;
    void start(bool enabled) override;
    QString description() const override;
    bool setEnabled(bool enabled) override;
    QStringList stations() const override;
    void wake(const QString &stationKey, bool poll) override;
    void withdraw(const QString &messageId) override;
    void bookChanged() override;
    void settingsChanged() override;
    void writeState(QDataStream &out) const override;
    qint64 sentSpeed() const override;
    qint64 receivedSpeed() const override;
    void nextSecond() override;

    // --- For the senders and the receptions -------------------------------------------------
    using CStationChannel::book;
    using CStationChannel::hooks;
    using CStationChannel::intake;
    using CStationChannel::jobs;
    using CStationChannel::warnings;
    bool isConnected() const { return m_connection != nullptr; }
    // Publishes to a correspondent's station; done is told how it went (once). False when
    // there is no connection or no station id for the correspondent.
    bool publish(const QString &stationKey, AmqpStation::Kind kind, const QByteArray &body, Done done = Done());
    // An answer to a correspondent (a result, a refusal): published until the broker takes
    // it, through nacks and lost connections, for as long as the transport runs.
    void answer(const QString &stationKey, AmqpStation::Kind kind, const QByteArray &body);
    void answered(const QString &key) { emit heardFrom(key); }
    // The broker keeps refusing what it should take (a queue whose new leader this
    // connection does not find): the next broker of the list, or this one anew.
    void abandonBroker(const QString &why);

    static QString category();

private:
    struct Entry
    {
        QString url;
        QString state;
        qint64 sent = 0;
        qint64 received = 0;
        qint64 txSpeed = 0;
        qint64 rxSpeed = 0;
    };

    void loadSettings();
    QString readPassword(QString *password) const;
    void connectNext();
    void connected(int entry);
    void onLost(const QString &reason);
    void dropConnection();
    void onDelivered(const CAmqpConnection::Delivery &delivery);
    void takeDelivery(const QString &peerKey, const CAmqpConnection::Delivery &delivery);
    void onConfirmed(quint64 tag, int confirmation);
    void setEntryState(int entry, const QString &state);
    void logRefused(const QString &cause, const QString &text);
    CAmqpSender *sender(const QString &hopKey);
    void publishAnswer(quint64 serial);

    bool m_enabled = true;
    bool m_configured = false;
    AmqpChannelSettings m_settings;
    QString m_password;
    QString m_settingsError;
    QList<Entry> m_entries;
    int m_current = 0;
    int m_failures = 0;
    CAmqpConnection *m_connection = nullptr;
    QTimer m_retry;
    QHash<quint64, Done> m_pending;
    QHash<QString, CAmqpSender *> m_senders;
    CAmqpReceptions *m_receptions = nullptr;
    QHash<QString, qint64> m_refusalLogged;
    qint64 m_pingWord = 0;
    struct Answer
    {
        QString stationKey;
        AmqpStation::Kind kind;
        QByteArray body;
        bool busy = false;
    };
    QMap<quint64, Answer> m_answers; // in the order given
    quint64 m_answerSerial = 0;
};
