#pragma once

#include "daemons/transport/ctransportmode.h"
#include "daemons/transport/transporthooks.h"
#include "daemons/transport/transportscenario.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

class CMessage;
class CScenarioPlayer;
class QDir;

// The daemon as the scenario has it, carrying nothing for real: with "acknowledgeOutput"
// every output message is answered as delivered to the receivers in reach, with
// "pollAbonents" the abonents are polled and those in reach answer at once; those the
// scenario names "unreachable" are out of reach. The channel states are the player's.
class CScenarioMode : public QObject, public CTransportMode
{
    Q_OBJECT

public:
    struct Hooks
    {
        TransportHooks transport;
        // The query or answer of a poll, reported but not kept yet...
        std::function<void(const QString &key, const QDateTime &time, bool answer)> pollTime;
        // ...until the poll is over.
        std::function<void()> keepAbonentTimes;
    };

    CScenarioMode(const TransportScenario &scenario, const CScenarioPlayer *player, const Hooks &hooks,
                  QObject *parent = nullptr);

    void firstHandshake() override;
    void newOutputMessage(const QString &path) override;
    void outputMessageDeleted(const QString &messageId, const QStringList &receivers) override;
    void outputMessageAutoDeleted(const QString &messageId) override;
    QByteArray channelsStateData() const override;

private:
    void pollAbonents();
    // The keys of the message's receivers this station can reach, each once; says why of
    // every other one.
    QStringList reachableKeys(const CMessage &message, const QString &path);
    void acknowledgeStep(const QString &path, const QString &messageId, const QStringList &keys, int step);
    void completeDelivery(const QString &path, const QStringList &keys);
    QString markTransmitted(const QDir &dir, const QStringList &keys);
    QString addStatuses(const QDir &dir, const QString &messageId, const QStringList &keys, const QDateTime &time);
    void writeStatusTask(int level, const CMessage &message, const QString &receiver, const QDateTime &time);
    static QString ownAbonentName();

    Hooks m_hooks;
    const CScenarioPlayer *m_player;
    TransportScenario::Acknowledge m_acknowledge;
    QSet<QString> m_unreachable;
    int m_pollMs = 0;
    QTimer m_pollTimer;
    // Output messages being acknowledged: message id -> directory.
    QHash<QString, QString> m_transmitting;
};
