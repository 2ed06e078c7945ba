#pragma once

#include "daemons/transport/stationprotocol.h"

#include <QDir>
#include <QString>
#include <QStringList>

// The work a channel carries between this station and the next ones, whatever the channel:
// the jobs it takes for a next station (the outbox's) and what it hands over of what
// arrives (the receiver's). A channel knows only these; the outbox and the receiver know
// no channel.

// The next work for the link to a hop.
struct CStationJob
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

// Where a link to a next station asks for its next job and tells how it went.
class CStationJobSource
{
public:
    virtual ~CStationJobSource() = default;

    virtual bool hasWork(const QString &hopKey) const = 0;
    virtual CStationJob nextJob(const QString &hopKey) = 0;
    virtual void jobFailed(const CStationJob &job, const QString &why) = 0;
    // A file of the message is a link: it is not sent, and the operator is told which.
    virtual void linkedAttachment(const CStationJob &job, const QString &name) = 0;
    virtual void messageProgress(const CStationJob &job, int percent) = 0;
    virtual void messageResult(const CStationJob &job, const Station::ResultBody &result) = 0;
    virtual void statusSent(const CStationJob &job) = 0;
    // The whole message is with a carrier that delivers it later (a broker's queue): its
    // result comes by messageResult or jobFailed. Until then the hop is not offered that
    // message again, but for a late try after a long silence.
    virtual void handedOver(const CStationJob &job) = 0;
    // The carrier may not have it after all (its connection failed before it confirmed the
    // whole message): the hop is offered it again.
    virtual void handBack(const CStationJob &job) = 0;
};

// Where a link from a next station hands what it offers and brings.
class CStationIntake
{
public:
    virtual ~CStationIntake() = default;

    virtual bool isReceived(const QString &messageId) const = 0;
    // Takes a message for reception with the disk space it needs; an error text when it
    // cannot be taken now.
    virtual QString beginReceiving(const QString &messageId, qint64 bytes, const QDir &tree) = 0;
    virtual void endReceiving(const QString &messageId) = 0;
    // The statuses the offered targets get here; unroutable targets get none.
    virtual Station::ResultBody resultFor(const QString &messageId, const QStringList &targets,
                                          const QString &peerKey) const = 0;
    // Moves a message assembled at dirPath into place; an error text when it is not what
    // was offered.
    virtual QString completeReception(const QString &dirPath, const Station::OfferBody &offer, const QString &peerKey,
                                      Station::ResultBody *result) = 0;
    // A status from a peer; an error text when the peer may not report it. *quiet tells that
    // a refusal of this peer was logged a short while ago.
    virtual QString statusFromPeer(const Station::StatusBody &status, const QString &peerKey, bool *quiet = nullptr) = 0;
};
