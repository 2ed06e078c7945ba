#pragma once

#include "daemons/transport/amqpstationprotocol.h"

#include <QCryptographicHash>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

class CAmqpStationChannel;

// The messages arriving through the brokers. Each is assembled in the incomplete tree as
// its chunks come, in order (a chunk that repeats what is on disk is passed over; one
// beyond it is dropped, as the sender goes on from what the broker has); a chunk is written
// and synced before the broker may forget it. A file beside the directory says whose
// message it is and what was offered, so that a restart goes on with it. Once all of it is
// there and its sums match, it is checked and moved into place as a message from the IP
// channel is, and the sender is answered.
class CAmqpReceptions
{
public:
    explicit CAmqpReceptions(CAmqpStationChannel *channel);

    // Takes up the receptions a stopped transport left; those silent for days are removed.
    void load();
    // A chunk from a correspondent station; answers it when the message is complete or
    // refused. The chunk may be acknowledged afterwards whatever happened to it.
    void take(const QString &peerKey, const AmqpStation::ChunkBody &chunk);

private:
    struct Reception
    {
        QString peerKey;
        Station::OfferBody offer;
        QString dir;
        qint64 received = 0;
        // A message of one chunk is taken whole before it is acknowledged: nothing of it
        // needs to outlive a restart. A longer one keeps its file beside the directory and
        // syncs every chunk.
        bool lasting = false;
        // The sums, taken as the bytes are written when all of them were written by this run.
        std::vector<std::shared_ptr<QCryptographicHash>> hashes;
    };

    bool begin(const QString &peerKey, const AmqpStation::ChunkBody &chunk, Reception *reception);
    QString write(Reception &reception, qint64 offset, const QByteArray &data);
    void complete(Reception &reception, const QStringList &sums);
    void drop(const QString &messageId);
    void refuse(const QString &peerKey, const QString &messageId, const QString &why);
    static qint64 onDisk(const Reception &reception);
    static QString filePath(const Reception &reception, int index);

    CAmqpStationChannel *m_channel;
    QHash<QString, Reception> m_receptions; // by message id
};
