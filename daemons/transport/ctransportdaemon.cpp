/*
 * Runs the transport daemon. It serves local IPC connections and passes each request to the
 * current mode. That mode is a scenario mode at first; loadScenario can replace it, and
 * startStation switches to the station mode once. Task files in the toTransport directories are
 * taken when announced, or else by a scan every five seconds. Each is parsed, handed to the mode
 * and then removed, and one whose removal fails is remembered so it is not applied twice. The last
 * query and answer times of each abonent are broadcast, and they are kept in a compressed file
 * that is reread at startup. Each operator line goes into a protocol file named by the date.
 */
#include "daemons/transport/ctransportdaemon.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "daemons/transport/cscenariomode.h"
#include "daemons/transport/cscenarioplayer.h"
#include "daemons/transport/cstationmode.h"
#include "daemons/transport/ctransportdaemonprotocol.h"
#include "daemons/transport/transportpaths.h"
#include "formats/datastream.h"
#include "ipc/transportpackets.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "core/messagedirtype.h"
#include "messages/ctransmitinfo.h"
#include "messages/messagefiles.h"
#include "platform/safefs.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTime>

#include <memory>
#include <sys/stat.h>

namespace {

const QString category = QStringLiteral("CTransportDaemon");

// The interface writes its tasks at this pace; the scan looks no more often.
constexpr int taskScanIntervalMs = 5000;
// A task file is a few hundred bytes; a file far larger is not one.
constexpr qint64 maxTaskFileSize = 16 * 1024 * 1024;

// The trees a packet may name: output messages of any level for a new message, the
// toTransport task directories for a new task.
bool insideAnyLevel(const QString &path, QDir (*dirOf)(int))
{
    // Levels run from 0 to Global::secrecyLevelsCount - 1, and a path inside any of them passes.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (Global::isInside(path, dirOf(level)))
            return true;
    }
    return false;
}

// What tells a task file apart from a later one of the same name.
QString taskIdentity(const QString &path)
{
    const QFileInfo info(path);
    // If a file of the same name is rewritten, its size or modification time changes, and so does
    // its identity. A stuck entry then no longer matches it, and the new file is read.
    return QStringLiteral("%1|%2|%3").arg(path).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

CTransportDaemon::CTransportDaemon(QObject *parent) : QObject(parent)
{
    // The factory runs once for each accepted connection. It ties the new protocol to the daemon's
    // signals, so that one report, stopping notice or close reaches every connected interface.
    m_server = new CIpcProtocolServer([this] {
        auto *protocol = new CTransportDaemonProtocol;
        connect(this, &CTransportDaemon::report, protocol, &CTransportDaemonProtocol::sendReport);
        connect(this, &CTransportDaemon::closeConnections, protocol, &CTransportDaemonProtocol::closeConnection);
        connect(this, &CTransportDaemon::stopping, protocol, &CTransportDaemonProtocol::sendStopping);
        connect(protocol, &CTransportDaemonProtocol::request, this, &CTransportDaemon::onRequest);
        connect(protocol, &CTransportDaemonProtocol::handshakeDone, this, &CTransportDaemon::onHandshakeDone);
        return protocol;
    });
    m_server->setParent(this);
    connect(&m_aliveTimer, &QTimer::timeout, this, &CTransportDaemon::sendStillAlive);
    // A single-shot timer that defers a state file write asked for too soon after the last one.
    m_keepTimer.setSingleShot(true);
    connect(&m_keepTimer, &QTimer::timeout, this, &CTransportDaemon::keepAbonentTimes);
    // Tasks written while the daemon was down are taken as soon as it runs.
    connect(&m_taskTimer, &QTimer::timeout, this, &CTransportDaemon::scanTasks);
    m_taskTimer.start(taskScanIntervalMs);
    QTimer::singleShot(0, this, &CTransportDaemon::scanTasks);
    loadAbonentsStates();
    useScenario(TransportScenario());
}

CTransportDaemon::~CTransportDaemon() = default;

void CTransportDaemon::loadAbonentsStates()
{
    // Stored states survive a restart of the daemon.
    // Read without waiting on a FIFO planted in its place (the directory is the operators').
    const MessageFiles::ReadResult states = MessageFiles::readFile(Global::abonentsStatesFile(), 16 * 1024 * 1024);
    if (states.status != MessageFiles::ReadResult::Read)
        return;
    // Uncompressed, the data may be at most 64 MiB.
    QByteArray payload = MessageFiles::uncompress(states.data, 64 * 1024 * 1024);
    QDataStream in(&payload, QIODevice::ReadOnly);
    Global::pinStream(in);
    qint32 count = 0;
    in >> count;
    // Reading stops at the declared count, at a stream error or at the end of the data. A count of
    // zero or less reads nothing.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok && !in.atEnd(); ++i) {
        QString name;
        AbonentTimes t;
        in >> name >> t.lastAnswer >> t.lastQuery;
        // A record is kept only if all three of its fields were read, so a truncated last record
        // is dropped.
        if (in.status() == QDataStream::Ok)
            m_abonents.insert(name, t);
    }
}

TransportHooks CTransportDaemon::hooks()
{
    TransportHooks hooks;
    // Every hook captures this, so the hooks are valid only while the daemon lives.
    hooks.broadcast = [this](const CIpcPacket &packet) { broadcast(packet); };
    hooks.taskToInterface = [this](int level, const CTask &task, const QString &what) { sendTaskToInterface(level, task, what); };
    hooks.protocol = [this](const QString &kind, const QString &text) { writeProtocolLine(kind, text); };
    hooks.abonentTime = [this](const QString &key, const QDateTime &time, bool answer) { setAbonentTime(key, time, answer); };
    return hooks;
}

void CTransportDaemon::useScenario(const TransportScenario &scenario)
{
    m_scenario = scenario;
    // The old mode is destroyed before the old player it was handed is replaced, so it never holds
    // a pointer to a destroyed player.
    m_mode.reset();
    m_player = std::make_unique<CScenarioPlayer>(scenario, hooks());
    connect(m_player.get(), &CScenarioPlayer::stoppingRequested, this, &CTransportDaemon::stopping);
    connect(m_player.get(), &CScenarioPlayer::disconnectRequested, this, &CTransportDaemon::closeConnections);
    connect(m_player.get(), &CScenarioPlayer::exitRequested, this, &CTransportDaemon::shutdown);
    // The lambda reads m_mode when the signal fires, so it reaches whichever mode is current at
    // that moment.
    connect(m_player.get(), &CScenarioPlayer::outputMessageAutoDeleted, this,
            [this](const QString &messageId) { m_mode->outputMessageAutoDeleted(messageId); });
    CScenarioMode::Hooks modeHooks;
    modeHooks.transport = hooks();
    // Poll times from the scenario are broadcast but not written to disk; the mode asks for a
    // write through keepAbonentTimes when it wants one.
    modeHooks.pollTime = [this](const QString &key, const QDateTime &time, bool answer) { setAbonentTime(key, time, answer, false); };
    modeHooks.keepAbonentTimes = [this] { keepAbonentTimes(); };
    m_mode = std::make_unique<CScenarioMode>(scenario, m_player.get(), modeHooks);
}

void CTransportDaemon::startStation()
{
    // The station mode is made at most once, and never while the scenario plays alone.
    if (m_scenario.playsAlone() || m_isStation)
        return;
    auto station = std::make_unique<CStationMode>(hooks());
    CStationMode *started = station.get();
    // The station becomes the current mode before it starts, so anything it triggers while
    // starting reaches it through m_mode. The scenario mode is destroyed here, but the player
    // stays.
    m_mode = std::move(station);
    m_isStation = true;
    started->start();
}

QString CTransportDaemon::loadScenario(const QString &path)
{
    TransportScenario scenario;
    const QString error = scenario.load(path);
    // If loading fails, the current scenario and mode stay as they were.
    if (error.isEmpty())
        useScenario(scenario);
    return error;
}

bool CTransportDaemon::listen()
{
    // The server listens only on the loopback address, at the port taken from the settings.
    const quint16 port = quint16(int(Keys::transportIpcPort));
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        Global::log(category, QStringLiteral("Не удалось открыть порт %1. %2").arg(port).arg(m_server->errorString()));
        return false;
    }
    Global::log(category, QStringLiteral("Транспорт слушает порт %1").arg(port));
    writeProtocolLine(QStringLiteral("  информация  "), QStringLiteral("Транспорт запущен"));
    // Still-alive notices begin only once the port is open.
    m_aliveTimer.start(Keys::stillAliveInterval);
    return true;
}

void CTransportDaemon::shutdown()
{
    Global::log(category, QStringLiteral("Плановое завершение транспорта"));
    // A write that is waiting on the keep timer is done now, so the last times reach the disk
    // before exit.
    if (m_keepTimer.isActive())
        keepAbonentTimes();
    writeProtocolLine(QStringLiteral("  информация  "), QStringLiteral("Транспорт остановлен"));
    emit stopping();
    // Let the notice leave the sockets before the connections close.
    QTimer::singleShot(300, this, [this] {
        emit closeConnections();
        m_server->close();
        QCoreApplication::quit();
    });
}

void CTransportDaemon::broadcast(const CIpcPacket &packet)
{
    // The packet is serialised once and the same bytes are emitted to every connected protocol.
    emit report(serializePacket(packet));
}

void CTransportDaemon::sendStillAlive()
{
    broadcast(CPacketStillAlive());
}

void CTransportDaemon::onHandshakeDone()
{
    sendStillAlive();
    // Every handshake gets a still-alive notice. Only the first one starts the mode and the
    // scenario player.
    if (m_interfaceSeen)
        return;
    m_interfaceSeen = true;
    m_mode->firstHandshake();
    m_player->start();
}

void CTransportDaemon::sendTaskToInterface(int level, const CTask &task, const QString &what)
{
    // The task goes into a new file in the toInterface directory of its level. It is announced
    // only after it has been saved, and a failed save is only logged.
    const QString taskPath = CTask::newTaskFileName(Global::toInterfaceDir(level).absolutePath());
    const QString error = task.save(taskPath, false);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось записать задачу %1. %2").arg(what, error));
        return;
    }
    Global::log(category, QStringLiteral("Записана задача %1 '%2'").arg(what, taskPath));
    CPacketNewTask announce;
    announce.path = taskPath;
    broadcast(announce);
}

void CTransportDaemon::onRequest(const QVariantMap &r)
{
    const QString packet = r.value(QStringLiteral("packet")).toString();
    // The daemon handles four packets itself; every other packet is logged and passed to the mode.
    if (packet == QLatin1String("newMessage")) {
        newOutputMessage(r);
    } else if (packet == QLatin1String("newTask")) {
        newTask(r.value(QStringLiteral("path")).toString());
    } else if (packet == QLatin1String("channelsStateRequest")) {
        Global::log(category, QStringLiteral("Получен запрос состояний каналов"));
        CPacketChannelsState p;
        p.data = m_mode->channelsStateData();
        broadcast(p);
    } else if (packet == QLatin1String("stopTransport")) {
        Global::log(category, QStringLiteral("Получен сигнал остановки транспорта"));
        shutdown();
    } else {
        logRequest(packet, r);
        // An auto-deletion answer goes to the player as well as to the mode, and to the player
        // first.
        if (packet == QLatin1String("autoDeletionResponse"))
            m_player->autoDeletionAnswered(r.value(QStringLiteral("messageId")).toString(), r.value(QStringLiteral("canDelete")).toBool());
        m_mode->request(packet, r);
    }
}

void CTransportDaemon::newOutputMessage(const QVariantMap &r)
{
    const QString path = r.value(QStringLiteral("path")).toString();
    // The dirType must be Output, and the path must lie inside the output tree of some level;
    // anything else is logged and ignored.
    if (r.value(QStringLiteral("dirType")).toInt() != Output || !insideAnyLevel(path, &Global::outputDir)) {
        Global::log(category, QStringLiteral("Отклонено новое сообщение вне каталога исходящих: тип %1, путь '%2'")
                                  .arg(r.value(QStringLiteral("dirType")).toInt())
                                  .arg(path));
        return;
    }
    Global::log(category, QStringLiteral("Получено новое исходящее сообщение '%1'").arg(path));
    writeProtocolLine(QStringLiteral("  информация  "), QStringLiteral("Принято к передаче сообщение %1").arg(path));
    m_mode->newOutputMessage(path);
}

void CTransportDaemon::newTask(const QString &path)
{
    // The path must lie inside a toTransport tree. takeAnnouncedTask then narrows this to a file
    // directly in such a directory.
    if (!insideAnyLevel(path, &Global::toTransportDir)) {
        Global::log(category, QStringLiteral("Отклонена задача вне каталога задач транспорта: '%1'").arg(path));
        return;
    }
    Global::log(category, QStringLiteral("Получена задача '%1' (%2 байт)").arg(path).arg(QFileInfo(path).size()));
    takeAnnouncedTask(path);
}

void CTransportDaemon::logRequest(const QString &packet, const QVariantMap &r)
{
    QStringList fields;
    // Every field but the packet name is written as key=value. For example, packet
    // autoDeletionResponse with messageId 7 and canDelete true becomes "canDelete=true,
    // messageId=7".
    for (auto it = r.begin(); it != r.end(); ++it) {
        if (it.key() != QLatin1String("packet"))
            fields << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
    }
    Global::log(category, QStringLiteral("Получен пакет %1 %2").arg(packet, fields.join(QStringLiteral(", "))));
}

void CTransportDaemon::takeAnnouncedTask(const QString &path)
{
    // Only a task file right in a toTransport directory; a deeper path is not the interface's.
    const int level = TransportPaths::levelHolding(path, &Global::toTransportDir);
    // A negative level means the path is not held by any toTransport directory. A name without the
    // .task suffix is refused too.
    if (level < 0 || !path.endsWith(QLatin1String(".task"))) {
        Global::log(category, QStringLiteral("Отклонена задача, не являющаяся файлом задачи транспорта: '%1'").arg(path));
        return;
    }
    // An announced task is dropped at once if it cannot be read; it is not left for a later scan.
    handleTask(level, QFileInfo(path).fileName(), true);
}

void CTransportDaemon::scanTasks()
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QDir dir = Global::toTransportDir(level);
        // System entries too: a link or a FIFO named as a task is dropped, not left to return.
        const QStringList names = dir.entryList({QStringLiteral("*.task")}, QDir::Files | QDir::System, QDir::Name);
        QSet<QString> present;
        for (const QString &name : names) {
            present.insert(dir.absoluteFilePath(name));
            handleTask(level, name, false);
        }
        // Only the stuck entries of this directory are pruned, against the names just listed.
        forgetGoneStuckTasks(dir, present);
    }
}

void CTransportDaemon::forgetGoneStuckTasks(const QDir &dir, const QSet<QString> &present)
{
    // So that a new file of the same name is read.
    for (auto it = m_stuckTasks.begin(); it != m_stuckTasks.end();) {
        // The part before the first '|' of the identity is the task path.
        const QString stuckPath = it->section(QLatin1Char('|'), 0, 0);
        if (QFileInfo(stuckPath).absolutePath() == dir.absolutePath() && !present.contains(stuckPath))
            it = m_stuckTasks.erase(it);
        else
            ++it;
    }
}

void CTransportDaemon::handleTask(int level, const QString &name, bool announced)
{
    const QString dirPath = Global::toTransportDir(level).absolutePath();
    const QString path = dirPath + QLatin1Char('/') + name;
    SafeFs::Fd dir;
    // A missing task directory is skipped without a log line; any other failure to open it is
    // logged.
    if (!openTaskDir(dirPath, &dir))
        return;
    // Handled before, but the file could not be removed: it is not applied twice.
    if (m_stuckTasks.contains(taskIdentity(path)) || SafeFs::kindAt(dir.get(), name) == SafeFs::Kind::Missing)
        return;
    // The file is removed only when takeTask is done with it, whether it was applied or dropped as
    // unreadable.
    if (takeTask(dir.get(), name, path, announced))
        removeTask(dir.get(), name, path);
}

bool CTransportDaemon::openTaskDir(const QString &dirPath, SafeFs::Fd *dir)
{
    bool missing = false;
    const QString error = Global::openDir(dirPath, false, dir, &missing);
    if (error.isEmpty())
        return true;
    if (!missing)
        Global::log(category, QStringLiteral("Не удалось открыть каталог задач '%1'. %2").arg(dirPath, error));
    return false;
}

bool CTransportDaemon::takeTask(int dirFd, const QString &name, const QString &path, bool announced)
{
    QByteArray content;
    // The file is read through the directory descriptor, at most maxTaskFileSize bytes; a read
    // error leaves task empty, and the file is treated like one that did not parse.
    QString error = SafeFs::readFileAt(dirFd, name, &content, maxTaskFileSize);
    std::unique_ptr<CTask> task;
    if (error.isEmpty())
        task.reset(CTask::fromByteArray(content, &error));
    if (task) {
        applyTask(path, *task);
        return true;
    }
    // The interface writes a task in place and announces it when done: a file the scan
    // finds unreadable may still be being written, and only a stale one is dropped.
    if (!announced && mayStillBeWritten(path))
        return false;
    Global::log(category, QStringLiteral("Задача '%1' не прочитана и удалена. %2").arg(path, error));
    return true;
}

bool CTransportDaemon::mayStillBeWritten(const QString &path)
{
    // An age that is negative, as with a modification time in the future, does not count as being
    // written, so such a file is dropped. An age below twice Keys::maxWritingTime keeps the file.
    const qint64 age = QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTime());
    return age >= 0 && age < 2 * int(Keys::maxWritingTime);
}

void CTransportDaemon::removeTask(int dirFd, const QString &name, const QString &path)
{
    const QString error = SafeFs::removeFileAt(dirFd, name);
    if (error.isEmpty())
        return;
    Global::log(category, QStringLiteral("Не удалось удалить задачу '%1'. %2").arg(path, error));
    // The identity is remembered so later scans do not apply the same file again, until it changes
    // or disappears.
    m_stuckTasks.insert(taskIdentity(path));
}

void CTransportDaemon::applyTask(const QString &path, const CTask &task)
{
    if (const auto *deleted = dynamic_cast<const CTaskOutputMessageDeleted *>(&task)) {
        Global::log(category, QStringLiteral("Задача '%1': исходящее сообщение id '%2' удалено оператором")
                                  .arg(path, deleted->messageId));
        m_mode->outputMessageDeleted(deleted->messageId, deleted->receivers);
    } else if (const auto *status = dynamic_cast<const CTaskMessageStatus *>(&task)) {
        Global::log(category, QStringLiteral("Задача '%1': статус сообщения id '%2' уровня %3 у абонента '%4' (отправитель '%5'): "
                                             "%6 (%7), время %8, комментарий '%9'")
                                  .arg(path, status->messageId)
                                  .arg(status->secrecy)
                                  .arg(status->abonent, status->sender)
                                  .arg(status->status)
                                  .arg(CMessageStatusModel::statusName(status->status),
                                       status->statusTime.toUTC().toString(Qt::ISODate), status->comment));
        m_mode->statusFromInterface(*status);
    } else {
        // The types the transport itself writes mean nothing when they come back.
        Global::log(category, QStringLiteral("Задача '%1' типа %2 не предназначена транспорту и удалена").arg(path).arg(task.type));
    }
}

void CTransportDaemon::setAbonentTime(const QString &name, const QDateTime &time, bool answer, bool write)
{
    // operator[] makes an entry for a name not seen before.
    AbonentTimes &t = m_abonents[name];
    if (answer) {
        t.lastAnswer = time;
        CPacketAbonentLastAnswer p;
        p.filteredName = name;
        p.lastAnswer = time;
        broadcast(p);
    } else {
        t.lastQuery = time;
        CPacketAbonentLastQuery p;
        p.filteredName = name;
        p.lastQuery = time;
        broadcast(p);
    }
    // When write is false nothing is stored. While the timer runs, the write it has pending will
    // carry this change.
    if (!write || m_keepTimer.isActive())
        return;
    // At once, unless it was written a moment ago: then once more when the moment is over.
    if (m_lastKept.isValid() && m_lastKept.elapsed() < keepIntervalMs)
        m_keepTimer.start(int(keepIntervalMs - m_lastKept.elapsed()));
    else
        keepAbonentTimes();
}

void CTransportDaemon::keepAbonentTimes()
{
    // The timer is stopped because this also runs straight from shutdown and from the mode's hook,
    // and a write still pending would then be redundant.
    m_keepTimer.stop();
    m_lastKept.start();
    const QString error = writeAbonentsStates();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось записать состояния абонентов. %1").arg(error));
}

QString CTransportDaemon::writeAbonentsStates()
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    Global::pinStream(out);
    // The count comes first, then the records in sorted name order, so the same table always gives
    // the same bytes.
    out << qint32(m_abonents.size());
    QStringList names = m_abonents.keys();
    names.sort();
    for (const QString &name : qAsConst(names)) {
        const AbonentTimes &t = m_abonents[name];
        out << name << t.lastAnswer << t.lastQuery;
    }
    // qCompress here pairs with MessageFiles::uncompress in loadAbonentsStates.
    return Global::safeSaving(Global::abonentsStatesFile(), qCompress(payload));
}

void CTransportDaemon::writeProtocolLine(const QString &kind, const QString &text)
{
    // Beside the daemons' logs: every operator reads it, only the daemon writes it.
    QFile f;
    bool isNew = false;
    // The file of the day: an interface started after midnight reads the new one.
    const QString path = Global::daemonLogDir().absoluteFilePath(
        QStringLiteral("workingProtocol_%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd"))));
    // The file is created readable and writable by the owner and readable by the group. If it
    // cannot be opened, the line is silently lost.
    if (!Global::openForAppend(path, &f, &isNew, S_IRUSR | S_IWUSR | S_IRGRP).isEmpty())
        return;
    // Each line is the time, the kind and the text, separated by tabs and ended by CRLF.
    f.write(QStringLiteral("%1\t%2\t%3\r\n")
                .arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")), kind, text)
                .toUtf8());
    f.close();
}
