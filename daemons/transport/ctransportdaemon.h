#pragma once

#include "daemons/transport/transporthooks.h"
#include "daemons/transport/transportscenario.h"
#include "ipc/cipcprotocolserver.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QElapsedTimer>
#include <QTimer>
#include <QVariantMap>
#include <memory>

class CScenarioPlayer;
class CTask;
class CTransportMode;
namespace SafeFs {
class Fd;
}

// The stand-in transport daemon: serves the interface's connections, sends keep-alives,
// answers requests, takes the interface's tasks, keeps abonents.states and the working
// protocol. How output messages are carried is up to its mode (CTransportMode): the
// scenario mode (CScenarioMode) when a scenario is given, else the station mode
// (CStationMode). A scenario's timed events are played (CScenarioPlayer) in either mode, so
// that every report path of the interface can be driven by a real peer.
//
// With "stations": true in the scenario, or without a scenario, the daemon is a station
// (CStationTransport): output messages go to the other stations of the address book for
// real, and the abonents' states are what the station learns of them (besides what the
// scenario's events say). "acknowledgeOutput", "pollAbonents" and "unreachable" are then not
// used; the events still run.
//
// Scenario file:
//   {
//     "events": [ {"after": ms, "type": "...", ...fields}, ... ],   timed from the first handshake
//     "channels": [ ... ],                                          the channel states reported
//     "acknowledgeOutput": {"progressSteps": 4, "stepMs": 300, "status": 3, "comment": ""},
//     "unreachable": ["Пост-3", ...]                                 abonents out of reach
//     "pollAbonents": ms                                             0 or absent: no polling
//     "stations": true                                              run as a station anyway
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
// operator (CTaskOutputMessageDeleted) is no longer acknowledged (or, by a station, sent); a
// status of a message (CTaskMessageStatus) is logged (and a station carries it to the
// station that sent the message); other types and unreadable files are logged and dropped.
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

private:
    TransportHooks hooks();
    // Plays scenario from now on, in the scenario mode until a station is started.
    void useScenario(const TransportScenario &scenario);
    void newOutputMessage(const QVariantMap &request);
    void logRequest(const QString &packet, const QVariantMap &request);
    // Writes a task into the level's toInterface directory and announces it.
    void sendTaskToInterface(int level, const CTask &task, const QString &what);
    void newTask(const QString &path);
    void takeAnnouncedTask(const QString &path);
    void forgetGoneStuckTasks(const QDir &dir, const QSet<QString> &present);
    // Reads, applies and removes a task file of a level's toTransport directory.
    void handleTask(int level, const QString &name, bool announced);
    bool openTaskDir(const QString &dirPath, SafeFs::Fd *dir);
    // Reads and applies the task; false when it is left for a later scan.
    bool takeTask(int dirFd, const QString &name, const QString &path, bool announced);
    static bool mayStillBeWritten(const QString &path);
    void removeTask(int dirFd, const QString &name, const QString &path);
    void applyTask(const QString &path, const CTask &task);
    void broadcast(const class CIpcPacket &packet);
    void loadAbonentsStates();
    void setAbonentTime(const QString &name, const QDateTime &time, bool answer, bool write = true);
    void keepAbonentTimes();
    QString writeAbonentsStates();
    void writeProtocolLine(const QString &kind, const QString &text);

    CIpcProtocolServer *m_server;
    TransportScenario m_scenario;
    // The scenario mode uses the player: declared after it, it is destroyed first.
    std::unique_ptr<CScenarioPlayer> m_player;
    std::unique_ptr<CTransportMode> m_mode;
    bool m_isStation = false;
    bool m_interfaceSeen = false;
    QTimer m_aliveTimer;
    // abonents.states is written at most every keepIntervalMs: answers come with every message.
    static constexpr qint64 keepIntervalMs = 500;
    QTimer m_keepTimer;
    QElapsedTimer m_lastKept;
    struct AbonentTimes
    {
        QDateTime lastAnswer;
        QDateTime lastQuery;
    };
    QHash<QString, AbonentTimes> m_abonents;
    QTimer m_taskTimer;
    // Task files that were dealt with but could not be removed (path and identity), so that
    // they are neither applied nor reported again.
    QSet<QString> m_stuckTasks;
};
