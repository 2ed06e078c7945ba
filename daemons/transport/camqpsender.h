#pragma once

#include "daemons/transport/amqpstationprotocol.h"
#include "daemons/transport/camqpstationchannel.h"
#include "daemons/transport/cstationwork.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

// What the station sends one directly reached correspondent through the brokers, one job at
// a time and the most urgent first (the outbox's order): a status as one broker message, a
// message as chunks of at most the broker message size, a few of them unconfirmed at once.
// Once the broker has confirmed every chunk the message is the broker's to deliver: the
// outbox is told so and the next job starts, while the receiving station's result (or
// refusal) comes back later through our own queue. A lost broker connection leaves the job
// where the broker last confirmed it, to go on from there on the next connection.
class CAmqpSender : public QObject
{
    Q_OBJECT

public:
    CAmqpSender(const QString &hopKey, CAmqpStationChannel *channel, QObject *parent = nullptr);

    // There may be work, or the connection is back.
    void wake();
    void withdraw(const QString &messageId);
    // The connection went: whatever was not confirmed is sent again on the next one.
    void connectionLost();
    void result(const Station::ResultBody &result);
    void refused(const AmqpStation::RefuseBody &refusal);

private:
    void next();
    void publishStatus();
    void startMessage();
    void pump();
    void chunkDone(quint64 generation, qint64 end, CAmqpStationChannel::Outcome outcome);
    void statusDone(quint64 generation, CAmqpStationChannel::Outcome outcome);
    // The bytes of the files laid end to end from offset; an error text when they cannot be read.
    QString readAt(qint64 offset, int length, QByteArray *data);
    QString fileSums(QStringList *sums);
    void progress(bool force);
    void finishJob();
    void holdOff(const QString &why);

    QString m_key;
    CAmqpStationChannel *m_channel;
    CStationJob m_job;
    // Bumped at every new job and lost connection: late confirmations of older ones are not ours.
    quint64 m_generation = 0;
    bool m_busy = false;
    Station::OfferBody m_offer;
    std::vector<qint64> m_starts; // where each file begins in the files end to end
    qint64 m_next = 0;            // the next byte to publish
    qint64 m_confirmed = 0;       // every byte below is the broker's
    QList<qint64> m_inFlight;     // ends of the chunks published and not yet confirmed
    QHash<qint64, bool> m_confirmedEnds;
    // The sums are taken while the files are read in order; after a resume they are read again.
    std::vector<std::unique_ptr<QCryptographicHash>> m_hashes;
    qint64 m_hashedUpTo = 0;
    QHash<QString, CStationJob> m_handed; // messages the broker has, by id, waiting for a result
    int m_lastPercent = -1;
    QElapsedTimer m_progressClock;
    QTimer m_holdOff;
};
