#pragma once

#include "daemons/transport/amqpstationprotocol.h"
#include "daemons/transport/camqpstationchannel.h"
#include "daemons/transport/cstationwork.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <list>
#include <memory>
#include <vector>

// What the station sends one directly reached correspondent through the brokers, the most
// urgent first (the outbox's order): a status as one broker message, a message as chunks of
// at most the broker message size. A few chunks are unconfirmed at once, of one message or
// of several small ones after each other. Once the broker has confirmed every chunk of a
// message it is the broker's to deliver, and the receiving station's result (or refusal)
// comes back later through our own queue. A lost broker connection leaves the message being
// published where the broker last confirmed it, to go on from there on the next connection;
// messages published whole but not yet confirmed go back to the outbox.
class CAmqpSender : public QObject
{
    Q_OBJECT

public:
    CAmqpSender(const QString &hopKey, CAmqpStationChannel *channel, QObject *parent = nullptr);
    ~CAmqpSender() override;

    // There may be work, or the connection is back.
    void wake();
    void withdraw(const QString &messageId);
    // The connection went: whatever was not confirmed is sent again on the next one.
    void connectionLost();
    void result(const Station::ResultBody &result);
    void refused(const AmqpStation::RefuseBody &refusal);

private:
    // A message being published, or published whole and waiting for the broker's confirmations.
    struct Sending
    {
        CStationJob job;
        quint64 serial = 0;
        Station::OfferBody offer;
        std::vector<qint64> starts; // where each file begins in the files laid end to end
        qint64 next = 0;            // the next byte to publish
        qint64 confirmed = 0;       // every byte below is the broker's
        QList<qint64> inFlight;     // ends of the chunks published and not yet confirmed
        QHash<qint64, bool> confirmedEnds;
        // The sums are taken while the files are read in order; chunks sent again after a
        // failover are not counted twice.
        std::vector<std::unique_ptr<QCryptographicHash>> hashes;
        qint64 hashedUpTo = 0;
        int lastPercent = -1;
        QElapsedTimer progressClock;
    };

    void next();
    void publishStatus();
    void startMessage();
    void pump();
    int inFlight() const;
    void chunkDone(quint64 serial, qint64 end, CAmqpStationChannel::Outcome outcome);
    void statusDone(quint64 generation, CAmqpStationChannel::Outcome outcome);
    void confirmedWhole(Sending &sending);
    void resend(Sending &sending);
    Sending *find(quint64 serial);
    // Drops the message from what is under way; its job, or an empty one.
    CStationJob take(const QString &messageId);
    QString readAt(const Sending &sending, qint64 offset, int length, QByteArray *data);
    QString fileSums(const Sending &sending, QStringList *sums);
    void progress(Sending &sending, bool force);
    void holdOff(const QString &why);

    QString m_key;
    CAmqpStationChannel *m_channel;
    // A status being published (one at a time).
    CStationJob m_status;
    quint64 m_statusGeneration = 0;
    bool m_statusBusy = false;
    std::unique_ptr<Sending> m_current;
    std::list<std::unique_ptr<Sending>> m_confirming;
    quint64 m_serial = 0;
    int m_nacks = 0; // in a row
    QHash<QString, CStationJob> m_handed; // messages the broker has, by id, waiting for a result
    QTimer m_holdOff;
};
