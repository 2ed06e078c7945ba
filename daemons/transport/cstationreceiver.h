#pragma once

#include "daemons/transport/cstationwork.h"
#include "daemons/transport/stationprotocol.h"
#include "daemons/transport/transporthooks.h"

#include <QDir>
#include <QHash>
#include <QObject>
#include <QSet>

class CNirtaMessage;
class CStationBook;
class CStationOutbox;
class CStationRecords;

// What the station takes from the next stations, on whatever channel: the offers it
// accepts, the disk space their messages hold while they arrive, the checks of a message
// assembled in the incomplete tree before it moves into place (input for this station,
// transit for those it forwards), and the statuses other stations report. A message id
// taken once is not written again.
class CStationReceiver : public QObject, public CStationIntake
{
    Q_OBJECT

public:
    CStationReceiver(const CStationBook &book, const CStationRecords &records, CStationOutbox &outbox,
                     const TransportHooks &hooks, QObject *parent = nullptr);

    // What survives a restart: what a stopped copy left half received is dropped, the ids
    // taken before are read.
    void load();

    bool isReceived(const QString &messageId) const override { return m_received.contains(messageId); }
    // Takes a message for reception with the disk space it needs, counted with that of
    // every other reception under way; an error text when it is already being received or
    // the disk cannot hold it besides the others and the reserve.
    QString beginReceiving(const QString &messageId, qint64 bytes, const QDir &tree) override;
    void endReceiving(const QString &messageId) override { m_receiving.remove(messageId); }
    // The statuses the offered targets get here: delivered for this station, handed to
    // the transit for those it forwards; unroutable targets get none.
    Station::ResultBody resultFor(const QString &messageId, const QStringList &targets,
                                  const QString &peerKey) const override;
    // Moves a checked message from the incomplete tree into place; an error text when it
    // is not what was offered.
    QString completeReception(const QString &dirPath, const Station::OfferBody &offer, const QString &peerKey,
                              Station::ResultBody *result) override;
    // A status from a peer; an error text when the peer may not report it. *quiet tells that
    // a refusal of this peer was logged less than a minute ago.
    QString statusFromPeer(const Station::StatusBody &status, const QString &peerKey, bool *quiet = nullptr) override;

signals:
    // There may be work for the next stations, to be looked at once the caller is done.
    void workForPeers();

private:
    // An error text when the assembled message is not the one offered or not the peer's to send.
    QString checkReceived(const QDir &dir, const Station::OfferBody &offer, const QString &peerKey,
                          CNirtaMessage *message) const;
    void warnUnroutable(const Station::OfferBody &offer, const QStringList &forward) const;
    QString writeTransit(const QString &dirPath, bool own, const CNirtaMessage &message, const QStringList &forward,
                         const QDateTime &now, QString *transitPath);
    QString writeInput(const QString &dirPath, const CNirtaMessage &message, const QDateTime &now, QString *inputPath);
    void announce(const CNirtaMessage &message, const QStringList &forward, const QString &inputPath,
                  const QString &transitPath, const QDateTime &now);
    QString takeStatus(const Station::StatusBody &status, const QString &peerKey);
    QString forwardStatus(const Station::StatusBody &status, const QString &station, const QString &senderKey);
    void cleanIncomplete();
    void loadReceived();
    void recordReceived(int level, const QString &messageId);

    const CStationBook &m_book;
    const CStationRecords &m_records;
    CStationOutbox &m_outbox;
    TransportHooks m_hooks;
    QSet<QString> m_received;
    QHash<QString, qint64> m_receiving; // bytes reserved per message under reception
    QHash<QString, qint64> m_statusRefusalLogged; // per peer, when last logged
};
