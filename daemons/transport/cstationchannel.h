#pragma once

#include "daemons/transport/transporthooks.h"

#include <QObject>
#include <QString>
#include <QStringList>

class CStationBook;
class CStationIntake;
class CStationJobSource;
class CStationWarnings;
class QDataStream;

// One way of reaching the next stations (the IP channel, for one). A channel reaches a
// station when it is woken for it, takes its jobs from the job source one at a time and
// hands what arrives to the intake; whom it reached and how its links stand it tells by
// signals. The station (CStationTransport) holds the channels and wakes them when there is
// work; it knows no more of a channel than this.
class CStationChannel : public QObject
{
    Q_OBJECT

public:
    // What every channel is handed; all of it outlives the channel.
    struct Parts
    {
        const CStationBook &book;
        CStationJobSource &jobs;
        CStationIntake &intake;
        // Told once until the address book changes.
        CStationWarnings &warnings;
        TransportHooks hooks;
    };

    // The state of a link the working protocol tells the operator about when it is reached
    // and when it is left.
    static QString lostState() { return QStringLiteral("Нет связи"); }

    explicit CStationChannel(const Parts &parts, QObject *parent = nullptr) : QObject(parent), m_parts(parts) {}

    // The channel's type in channels.conf.
    virtual int type() const = 0;
    // Whether the station is set up for the channel at all; one that is not has no part in
    // the channels' state report.
    virtual bool isConfigured() const { return true; }
    // Sets the channel up, switched on or off as channels.conf says.
    virtual void start(bool enabled) = 0;
    // What the log says of the channel once the station has started.
    virtual QString description() const = 0;
    // The operator switched the channel on or off; false when it already was.
    virtual bool setEnabled(bool enabled) = 0;
    // The stations the channel reaches when there is work for them; none while it is off.
    virtual QStringList stations() const = 0;
    // There may be work for the station (or, with poll, it is to be asked whether it
    // answers): the channel reaches it unless it is already or waits to try again.
    virtual void wake(const QString &stationKey, bool poll) = 0;
    // A transfer of that message under way stops at once; its other work goes on.
    virtual void withdraw(const QString &messageId) = 0;
    // The address book was read again: links to correspondents that changed end.
    virtual void bookChanged() = 0;
    // The operator changed the channels' settings: the channel reads its own again.
    virtual void settingsChanged() {}
    // The channel's part of the channels' state report.
    virtual void writeState(QDataStream &out) const = 0;
    // Bytes per second each way over the last whole second; nextSecond() ends a second.
    virtual qint64 sentSpeed() const = 0;
    virtual qint64 receivedSpeed() const = 0;
    virtual void nextSecond() = 0;

signals:
    // The link to a station changed its state (the text the interface shows).
    void linkStateChanged(const QString &stationKey, const QString &state, const QString &before);
    // The station answered: it is reached.
    void heardFrom(const QString &stationKey);

protected:
    const CStationBook &book() const { return m_parts.book; }
    CStationJobSource &jobs() const { return m_parts.jobs; }
    CStationIntake &intake() const { return m_parts.intake; }
    CStationWarnings &warnings() const { return m_parts.warnings; }
    const TransportHooks &hooks() const { return m_parts.hooks; }

private:
    Parts m_parts;
};
