#pragma once

#include "ipc/cipcprotocolserver.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

class CMessage;

// The stand-in transport daemon: serves the interface's connections, sends keep-alives and
// the reports of its scenario, answers requests, keeps abonents.states and the working
// protocol. A scenario is a JSON file of timed reports, so that every report path of the
// interface can be driven by a real peer.
//
// Scenario file:
//   {
//     "events": [ {"after": ms, "type": "...", ...fields}, ... ],   timed from the first handshake
//     "channels": [ ... ],                                          the channel states reported
//     "acknowledgeOutput": {"progressSteps": 4, "stepMs": 300, "status": 3, "comment": ""}
//   }
// With "acknowledgeOutput" every accepted output message is answered as if it had been
// carried: "progressSteps" CPacketMessageProgress reports (0..100, default 4; the receivers'
// name keys, rising percent, not transit), "stepMs" apart (0..600000, default 300); then every
// receiver's transmit.info entry is marked done, the status "status" (1..11, default 3 =
// Delivered) with "comment" is added to its history in message.states, a CTaskMessageStatus
// (abonent = the receiver, sender = the own abonent of abonents.conf, else the message's
// sender) is written into the level's toInterface directory and announced with
// CPacketNewTask, and last CPacketUpdateMessage(id, false) is sent. Without it an output
// message is only logged.
class CTransportDaemon : public QObject
{
    Q_OBJECT

public:
    explicit CTransportDaemon(QObject *parent = nullptr);
    ~CTransportDaemon() override;

    // Loads the scenario; an error text when the file cannot be used.
    QString loadScenario(const QString &path);
    bool listen();
    // Tells the interfaces that this is a planned stop, then stops serving.
    void shutdown();

signals:
    void report(QByteArray frame);
    void stopping();
    void closeConnections();

private slots:
    void onRequest(const QVariantMap &request);
    void onHandshakeDone();
    void sendStillAlive();

private:
    void runEvent(const QVariantMap &event);
    // Writes a received message into the input tree of its level, with its task for the
    // interface, and announces both.
    void receiveMessage(const QVariantMap &event);
    QString loadAcknowledge(const QJsonValue &value);
    // Answers an accepted output message as the scenario's acknowledgeOutput says.
    void acknowledgeOutput(const QString &path);
    void acknowledgeStep(const QString &path, const QString &messageId, const QStringList &keys, int step);
    void completeDelivery(const QString &path);
    QString markTransmitted(const QDir &dir, const QStringList &keys);
    QString addStatuses(const QDir &dir, const QString &messageId, const QStringList &keys, const QDateTime &time);
    void writeStatusTask(int level, const CMessage &message, const QString &receiver, const QDateTime &time);
    static QString ownAbonentName();
    void broadcast(const class CIpcPacket &packet);
    void setAbonentTime(const QString &name, const QDateTime &time, bool answer);
    QString writeAbonentsStates();
    void writeProtocolLine(const QString &kind, const QString &text);
    QByteArray channelsStateData() const;
    static QString expand(QString text);

    CIpcProtocolServer *m_server;
    QTimer m_aliveTimer;
    QJsonArray m_events;
    QJsonArray m_channels;
    bool m_scenarioStarted = false;
    struct AbonentTimes
    {
        QDateTime lastAnswer;
        QDateTime lastQuery;
    };
    QHash<QString, AbonentTimes> m_abonents;
    QString m_protocolPath;
    struct Acknowledge
    {
        bool enabled = false;
        int progressSteps = 4;
        int stepMs = 300;
        int status = 3; // CMessageStatusModel::Delivered
        QString comment;
    };
    Acknowledge m_acknowledge;
};
