#pragma once

#include "ipc/cipcprotocolserver.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

class CMessage;
class CTask;

// The stand-in transport daemon: serves the interface's connections, sends keep-alives and
// the reports of its scenario, answers requests, keeps abonents.states and the working
// protocol. A scenario is a JSON file of timed reports, so that every report path of the
// interface can be driven by a real peer.
//
// Without a scenario, or with "stations": true in it, the daemon is a station
// (CStationTransport): output messages go to the other stations of the address book for
// real, and acknowledgeOutput and pollAbonents are not used.
//
// Scenario file:
//   {
//     "events": [ {"after": ms, "type": "...", ...fields}, ... ],   timed from the first handshake
//     "channels": [ ... ],                                          the channel states reported
//     "acknowledgeOutput": {"progressSteps": 4, "stepMs": 300, "status": 3, "comment": ""},
//     "unreachable": ["Пост-3", ...]                                 abonents out of reach
//     "pollAbonents": ms                                             0 or absent: no polling
//   }
// With "pollAbonents" every abonent of abonents.conf but the own one is queried at the first
// handshake and then that often (1000..3600000 ms); those in reach answer at once, those the
// scenario names "unreachable" do not. Each change is reported and kept in abonents.states.
// With "acknowledgeOutput" every accepted output message is answered as if it had been
// carried to the receivers this station can reach: the abonents of the installation's
// abonents.conf (read anew for every message) other than the own abonent and those the
// scenario names "unreachable", and the groups of groups.conf (carried to their members,
// reported for the group as a whole). For them: "progressSteps" CPacketMessageProgress
// reports (0..100, default 4; their name keys, rising percent, not transit), "stepMs" apart
// (0..600000, default 300); then each one's transmit.info entry is marked done, the status
// "status" (1..11, default 3 = Delivered) with "comment" is added to its history in
// message.states, a CTaskMessageStatus (abonent = the receiver, sender = the own abonent of
// abonents.conf, else the message's sender) is written into the level's toInterface
// directory and announced with CPacketNewTask, and last CPacketUpdateMessage(id, false) is
// sent. A receiver out of reach gets none of that, only a line in the log and a warning in
// the working protocol saying why; its entry stays not done. Without "acknowledgeOutput" an
// output message is only logged.
//
// Tasks the interface writes into a level's toTransport directory are read when announced
// with CPacketNewTask and by a scan of every level at start and every few seconds, so that
// tasks written while the daemon was down are not lost. An output message deleted by the
// operator (CTaskOutputMessageDeleted) is no longer acknowledged; a status of a message
// (CTaskMessageStatus) is logged; other types and unreadable files are logged and dropped.
// Each task file is removed once dealt with.
//
// The scenario event "autoDeletionRequest" ({"messageId": id, "path": message directory,
// "retryMs": ms}) asks the interface whether the message may be deleted automatically. On
// yes the directory is removed, and for an output message a CTaskOutputMessageAutoDeleted
// goes to the level's toInterface directory; on no the message is kept and, with a
// "retryMs" above 0, asked about again that much later.
class CTransportDaemon : public QObject
{
    Q_OBJECT

public:
    explicit CTransportDaemon(QObject *parent = nullptr);
    ~CTransportDaemon() override;

    // Loads the scenario; an error text when the file cannot be used.
    QString loadScenario(const QString &path);
    bool listen();
    // Without a scenario (or with "stations": true in it) the daemon is a station: it
    // carries messages to and from the other stations of the address book.
    void startStation();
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
    void scanTasks();
    void pollAbonents();

private:
    void runEvent(const QVariantMap &event);
    // Writes a received message into the input tree of its level, with its task for the
    // interface, and announces both.
    void receiveMessage(const QVariantMap &event);
    QString loadAcknowledge(const QJsonValue &value);
    QString loadUnreachable(const QJsonValue &value);
    // Answers an accepted output message as the scenario's acknowledgeOutput says.
    void acknowledgeOutput(const QString &path);
    // The keys of the message's receivers this station can reach, each once; says why of
    // every other one.
    QStringList reachableKeys(const CMessage &message, const QString &path);
    void acknowledgeStep(const QString &path, const QString &messageId, const QStringList &keys, int step);
    void completeDelivery(const QString &path, const QStringList &keys);
    QString markTransmitted(const QDir &dir, const QStringList &keys);
    QString addStatuses(const QDir &dir, const QString &messageId, const QStringList &keys, const QDateTime &time);
    void writeStatusTask(int level, const CMessage &message, const QString &receiver, const QDateTime &time);
    static QString ownAbonentName();
    // Writes a task into the level's toInterface directory and announces it.
    void sendTaskToInterface(int level, const CTask &task, const QString &what);
    void takeAnnouncedTask(const QString &path);
    void handleTask(int level, const QString &name, bool announced);
    void applyTask(const QString &path, const CTask &task);
    void outputMessageDeleted(const QString &messageId, const QStringList &receivers);
    void requestAutoDeletion(const QString &messageId, const QString &path, int retryMs);
    void autoDeletionAnswered(const QString &messageId, bool canDelete);
    void broadcast(const class CIpcPacket &packet);
    void setAbonentTime(const QString &name, const QDateTime &time, bool answer, bool write = true);
    QString writeAbonentsStates();
    void writeProtocolLine(const QString &kind, const QString &text);
    QByteArray channelsStateData() const;
    static QString expand(QString text);

    void stationRequest(const QString &packet, const QVariantMap &request);

    CIpcProtocolServer *m_server;
    class CStationTransport *m_station = nullptr;
    bool m_scenarioLoaded = false;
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
    struct Acknowledge
    {
        bool enabled = false;
        int progressSteps = 4;
        int stepMs = 300;
        int status = 3; // CMessageStatusModel::Delivered
        QString comment;
    };
    Acknowledge m_acknowledge;
    // Keys of the abonents the scenario puts out of reach.
    QSet<QString> m_unreachable;
    int m_pollMs = 0;
    QTimer m_pollTimer;
    // Output messages being acknowledged: message id -> directory.
    QHash<QString, QString> m_transmitting;
    QTimer m_taskTimer;
    // Task files that were dealt with but could not be removed (path and identity), so that
    // they are neither applied nor reported again.
    QSet<QString> m_stuckTasks;
    struct AutoDeletion
    {
        QString path; // empty when the scenario did not name the directory
        int retryMs = 0;
    };
    // Questions put to the interface and not answered yet, by message id.
    QHash<QString, AutoDeletion> m_autoDeletions;
};
