#pragma once

#include "daemons/transport/cstationwork.h"
#include "daemons/transport/stationprotocol.h"
#include "daemons/transport/transporthooks.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

class CNirtaMessage;
class CStationBook;
class CStationRecords;
class CStationWarnings;
class CTaskMessageStatus;
class CTransmitInfo;
class QDateTime;

// What the station has to send, to which next station, and in what order: the output and
// transit trees are the queue (a receiver's entry in transmit.info stays not done until the
// next station has the whole message), statuses on their way wait in the spool as files
// until the next station confirms them. A connection to a next station, on whatever
// channel, asks for its next job and tells how it went (CStationJobSource).
class CStationOutbox : public QObject, public CStationJobSource
{
    Q_OBJECT

public:
    using Job = CStationJob;

    CStationOutbox(const CStationBook &book, const CStationRecords &records, CStationWarnings &warnings,
                   const TransportHooks &hooks, QObject *parent = nullptr);

    // A message directory of the output (or transit) tree to be sent.
    void add(const QString &path, bool transit);
    // Takes every message of the trees not known yet, and lets every hop try again.
    void scanTrees();
    // Every hop may try every message again.
    void retryAll();
    // The address book changed: the hops of every message are worked out anew.
    void bookChanged();
    // The transfer of an output or transit message may be tried again by every hop.
    void resume(const QString &messageId);
    // An output message the operator deleted is not sent any more.
    void remove(const QString &messageId);
    // A status the interface wrote, spooled for the station that sent the message; false
    // when it is not one to send.
    bool statusFromInterface(const CTaskMessageStatus &task);
    // The directory of the message in the output (or transit) tree; empty when there is none.
    QString findMessage(const QString &messageId, int level, bool transit) const;

    bool hasWork(const QString &hopKey) const override;
    Job nextJob(const QString &hopKey) override;
    void jobFailed(const Job &job, const QString &why) override;
    void linkedAttachment(const Job &job, const QString &name) override;
    void messageProgress(const Job &job, int percent) override;
    void messageResult(const Job &job, const Station::ResultBody &result) override;
    void statusSent(const Job &job) override;
    void handedOver(const Job &job) override;
    void handBack(const Job &job) override;

signals:
    // There may be work for the next stations, to be looked at once the caller is done.
    void workForPeers();

private:
    struct Pending
    {
        QString path;
        int level = 0;
        bool transit = false;
        QString messageId;
        int priority = 1;
        QSet<QString> problemHops; // hops whose last try failed on the message itself
        QHash<QString, qint64> handedTo; // hops that have all of it, waiting for its result: since when
        bool handedRecently(const QString &hop) const;
        // The hops it still goes to, as last read from its records; a hop not among them is
        // not offered it without reading them again. Forgotten when the records or the book change.
        QSet<QString> hops;
        bool hopsKnown = false;
    };

    bool nextStatusJob(const QString &hopKey, Job *job);
    bool nextMessageJob(const QString &hopKey, Job *job);
    // The hops a message still goes to, by its records and the book.
    QSet<QString> hopsOf(const CTransmitInfo &transmit) const;
    // The job of one pending message for a hop; kind None when it has none for it.
    Job messageJob(Pending &p, const QString &hopKey, const CTransmitInfo &transmit, const CNirtaMessage &message);
    void spoolForwardedStatus(const Job &job, const CNirtaMessage &message, const Station::TargetResult &target,
                              const QDateTime &time);
    // The message of the job is not offered to its hop again until the next scan.
    void holdFromHop(const Job &job);

    const CStationBook &m_book;
    const CStationRecords &m_records;
    CStationWarnings &m_warnings;
    TransportHooks m_hooks;
    QHash<QString, Pending> m_pending; // by message id and tree ("t:" prefix for transit)
    QHash<QString, qint64> m_settled; // delivered message directories, by their record's stamp
    qint64 m_statusSequence = 0;
};
