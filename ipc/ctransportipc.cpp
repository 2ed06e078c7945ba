/*
 * Keeps the interface linked to the transport daemon over a local TCP socket. The facade owns a
 * worker thread that connects to localhost, builds the protocol once, runs an event loop until the
 * connection ends, then pauses about a second and retries until stopped. The protocol first trades
 * versions with the daemon and answers its challenge. Requests from the GUI are emitted as signals
 * of the proxy singleton, serialised into a mutex-guarded queue, and sent only once the handshake
 * is Ready. Reports from the daemon come back as the facade's signals, with message and task paths
 * checked against the allowed directories first. The handshake state and the protocol pointer the
 * facade reads are atomic, so both threads can look at them.
 */
#include "ipc/ctransportipc.h"

#include "core/global.h"
#include "core/log.h"
#include "core/messagedirtype.h"
#include "core/settingskeys.h"
#include "ipc/transportpackets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QTcpSocket>

namespace {

// Log category for everything the protocol reports; the worker and the facade log under their own
// names.
const QString protocolCategory = QStringLiteral("CTransportIpcClientProtocol");

// The one proxy that instance() hands out: created on the first call, freed and reset to null by
// deleteInstance, after which instance() builds a new one.
_CTransportIpcProxy *g_proxy = nullptr;

// The transport may only name message directories of the message trees and task files of
// the interface's task directories; anything else is not acted on.
bool messageDirAllowed(int dirType, const QString &path)
{
    // Accepted as soon as the path lies inside the tree of this type at any secrecy level; for
    // example an Output path under outputDir(1) passes on the second pass. With no levels the loop
    // never runs and the path is refused.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        QDir tree;
        switch (dirType) {
        case Incomplete: tree = Global::incompleteDir(level); break;
        case Input: tree = Global::inputDir(level); break;
        case Output: tree = Global::outputDir(level); break;
        case Draft: tree = Global::draftDir(level); break;
        case Transit: tree = Global::transitDir(level); break;
        // An unknown directory type is refused at once, before any path is checked.
        default: return false;
        }
        if (Global::isInside(path, tree))
            return true;
    }
    return false;
}

// Same scan as messageDirAllowed, but against each level's interface task directory only.
bool taskFileAllowed(const QString &path)
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (Global::isInside(path, Global::toInterfaceDir(level)))
            return true;
    }
    return false;
}

} // namespace

// --- Protocol ---------------------------------------------------------------------------

CTransportIpcClientProtocol::CTransportIpcClientProtocol(CTransportIpc *link, QObject *parent)
    : CIpcProtocol(parent), m_link(link)
{
}

CIpcPacketsFactory *CTransportIpcClientProtocol::createPacketsFactory()
{
    return new CTransportIpcPacketsFactory;
}

// Guarded by the mutex because the facade reads it from its own thread while the worker writes it
// on each version or StillAlive packet.
QDateTime CTransportIpcClientProtocol::lastAlive() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastAlive;
}

int CTransportIpcClientProtocol::state() const
{
    return m_state.load();
}

// After this the handshake starts over: the next tick sends our version again. Requests still
// queued and the last-alive time are dropped, so none carry over.
void CTransportIpcClientProtocol::clear()
{
    m_state = ClientHandshake::Start;
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
    m_lastAlive = QDateTime();
}

void CTransportIpcClientProtocol::touchAlive()
{
    QMutexLocker lock(&m_mutex);
    m_lastAlive = QDateTime::currentDateTime();
}

// Serialises outside the lock and appends under it, so requests keep their order whatever state
// the handshake is in; tick sends them only in the Ready state.
void CTransportIpcClientProtocol::enqueue(const CIpcPacket &packet, const QString &logText)
{
    Global::log(protocolCategory, logText, dkIpcTransport);
    const QByteArray frame = serializePacket(packet);
    {
        QMutexLocker lock(&m_mutex);
        m_queue.append(frame);
    }
    // A tick reaches tick(), which is the only place where queued frames leave.
    requestTick();
}

void CTransportIpcClientProtocol::sendOwnVersion()
{
    Global::log(protocolCategory, QStringLiteral("Отправка версии IPC протокола %1").arg(protocolVersion), dkIpcTransport);
    CPacketTransportVersion version;
    version.version = protocolVersion;
    sendPacket(version);
    // The state moves only after our version is handed to sendPacket, so handshakePacket compares
    // versions only once ours is on its way.
    m_state = ClientHandshake::VersionSent;
}

// The protocol's tick (no packet), the handshake, then the packets of the work.
void CTransportIpcClientProtocol::processPacket(CIpcPacket *packet)
{
    if (!packet)
        tick();
    else if (!handshakePacket(packet))
        dispatchPacket(packet);
}

void CTransportIpcClientProtocol::tick()
{
    // First tick after start or clear: we speak first with our version, and nothing else goes out
    // on that tick.
    if (m_state == ClientHandshake::Start) {
        sendOwnVersion();
        return;
    }
    // During VersionSent and VersionAgreed, requests keep waiting in the queue.
    if (m_state != ClientHandshake::Ready)
        return;
    QList<QByteArray> frames;
    {
        QMutexLocker lock(&m_mutex);
        if (m_queue.isEmpty())
            return;
        Global::log(protocolCategory, QStringLiteral("Отправка %1 пакетов").arg(m_queue.size()), dkIpcTransport);
        // The swap empties the shared queue in one step, so frames are written outside the lock,
        // and requests enqueued meanwhile wait for the next tick.
        frames.swap(m_queue);
    }
    for (const QByteArray &frame : qAsConst(frames))
        sendFrame(frame);
}

// The daemon's version and challenge; true when the packet was one of them.
bool CTransportIpcClientProtocol::handshakePacket(CIpcPacket *packet)
{
    // Any version packet counts as a sign of life, even one that comes out of turn.
    if (auto *version = dynamic_cast<CPacketTransportVersion *>(packet)) {
        touchAlive();
        Global::log(protocolCategory, QStringLiteral("Получен пакет с версией IPC протокола %1").arg(version->version),
                    dkIpcTransport);
        // When the daemon speaks first, ours goes out now, and the check below runs at once.
        if (m_state == ClientHandshake::Start)
            sendOwnVersion();
        if (m_state == ClientHandshake::VersionSent) {
            // Exact match only: with protocolVersion 18, a daemon sending 17 or 19 is disconnected
            // and connected() is never emitted.
            if (version->version == protocolVersion) {
                m_state = ClientHandshake::VersionAgreed;
                emit m_link->connected();
            } else {
                Global::log(protocolCategory, QStringLiteral("Версия IPC протокола транспорта %1 отличается от ожидаемой %2. "
                                                             "Разъединение.")
                                                  .arg(version->version)
                                                  .arg(protocolVersion));
                disconnectFromHost();
            }
            return true;
        }
        // A version after agreement changes no state; it is logged and consumed.
        Global::log(protocolCategory, QStringLiteral("Получена версия IPC протокола %1 от транспорта, хотя мы ее не ожидаем")
                                          .arg(version->version));
        Global::log(protocolCategory, QStringLiteral("Получен пакет %1 хотя мы его не ожидаем").arg(packet->type));
        return true;
    }

    if (auto *request = dynamic_cast<CPacketTransportProtectRequest *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получен первичный ключ безопасности"), dkIpcTransport);
        // The challenge is only answered after the versions agree; one that comes in any other
        // state is logged and dropped, so the state never reaches Ready out of order.
        if (m_state != ClientHandshake::VersionAgreed) {
            Global::log(protocolCategory, QStringLiteral("Получен первичный ключ безопасности, хотя мы его не ожидаем"));
            Global::log(protocolCategory, QStringLiteral("Получен пакет %1 хотя мы его не ожидаем").arg(packet->type));
            return true;
        }
        answerChallenge<CPacketTransportProtectResponse, CPacketTransportHello>(request->data, protocolCategory, dkIpcTransport);
        // Ready is set only after answerChallenge returns, so no queued request goes out ahead of
        // it on the next tick.
        m_state = ClientHandshake::Ready;
        return true;
    }
    return false;
}

// Each report from the daemon maps to one facade signal, emitted from the worker thread; the first
// matching type handles the packet and returns.
void CTransportIpcClientProtocol::dispatchPacket(CIpcPacket *packet)
{
    // A keep-alive only refreshes lastAlive; nothing is emitted.
    if (dynamic_cast<CPacketStillAlive *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получен пакет StillAlive"), dkIpcTransport);
        touchAlive();
        return;
    }
    if (auto *p = dynamic_cast<CPacketAbonentLastQuery *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получен пакет AbonentLastQuery: Фильтрованное имя: %1, Время запроса: %2")
                                          .arg(p->filteredName, p->lastQuery.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))),
                    dkIpcTransport);
        emit m_link->abonentLastQueryChanged(p->filteredName, p->lastQuery);
        return;
    }
    if (auto *p = dynamic_cast<CPacketAbonentLastAnswer *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получен пакет AbonentLastAnswer: Фильтрованное имя: %1, Время ответа: %2")
                                          .arg(p->filteredName, p->lastAnswer.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))),
                    dkIpcTransport);
        emit m_link->abonentLastAnswerChanged(p->filteredName, p->lastAnswer);
        return;
    }
    if (auto *p = dynamic_cast<CPacketNewMessage *>(packet)) {
        Global::log(protocolCategory,
                    QStringLiteral("Получен пакет нового сообщения: Тип: %1, Путь: %2").arg(p->dirType).arg(p->path),
                    dkIpcTransport);
        // Paths outside the message trees are logged and dropped without a signal, so the GUI
        // never acts on them.
        if (!messageDirAllowed(p->dirType, p->path)) {
            Global::log(protocolCategory, QStringLiteral("Сообщение вне каталогов сообщений не принято: тип %1, путь '%2'")
                                              .arg(p->dirType)
                                              .arg(p->path));
            return;
        }
        emit m_link->newMessage(p->dirType, p->path);
        return;
    }
    if (auto *p = dynamic_cast<CPacketUpdateMessage *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получен пакет обновления сообщения. Id сообщения: %1, транзитное: %2")
                                          .arg(p->messageId)
                                          .arg(p->transit),
                    dkIpcTransport);
        emit m_link->updateMessage(p->messageId, p->transit);
        return;
    }
    if (auto *p = dynamic_cast<CPacketMessageProgress *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получен пакет с прогрессом сообщения. id сообщения: %1, абонент: %2, "
                                                     "прогресс: %3, транзитное: %4")
                                          .arg(p->messageId, p->abonents.join(QStringLiteral("; ")))
                                          .arg(p->progress)
                                          .arg(p->transit),
                    dkIpcTransport);
        emit m_link->messageProgress(p->messageId, p->abonents, p->progress, p->transit);
        return;
    }
    if (auto *p = dynamic_cast<CPacketSpeed *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получен пакет с общей скоростью транспорта - передача: %1, прием: %2")
                                          .arg(p->sended)
                                          .arg(p->received),
                    dkIpcTransport);
        emit m_link->speed(p->sended, p->received);
        return;
    }
    if (auto *p = dynamic_cast<CPacketNewTask *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получено уведомление о новой задаче '%1'").arg(p->path), dkIpcTransport);
        // Task paths outside every interface task directory are logged and dropped in the same
        // way.
        if (!taskFileAllowed(p->path)) {
            Global::log(protocolCategory, QStringLiteral("Задача вне каталогов задач интерфейса не принята: '%1'").arg(p->path));
            return;
        }
        emit m_link->newTask(p->path);
        return;
    }
    if (auto *p = dynamic_cast<CPacketChannelsState *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получены состояния каналов"), dkIpcTransport);
        emit m_link->channelsState(p->data);
        return;
    }
    if (dynamic_cast<CPacketStopping *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получено уведомление о плановом завершении транспорта"), dkIpcTransport);
        emit m_link->stopping();
        return;
    }
    if (auto *p = dynamic_cast<CPacketAutoDeletionRequest *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получен запрос на автоматическое удаление сообщения с id '%1'").arg(p->messageId),
                    dkIpcTransport);
        emit m_link->autoDeletionRequest(p->messageId);
        return;
    }
    // Any type not matched above is logged and ignored.
    Global::log(protocolCategory, QStringLiteral("Получен пакет %1 хотя мы его не ожидаем").arg(packet->type));
}

// These slots run in the protocol's thread when the proxy's signal arrives; each one only queues a
// packet, whatever the handshake state.
void CTransportIpcClientProtocol::abonentsFileChanged()
{
    enqueue(CPacketAbonentsFileChanged(), QStringLiteral("Отправляем уведомление об изменении списка абонентов"));
}

void CTransportIpcClientProtocol::secrecyFileChanged()
{
    enqueue(CPacketSecrecyFileChanged(), QStringLiteral("Отправляем уведомление об изменении настроек секретности"));
}

void CTransportIpcClientProtocol::generalSettingsChanged()
{
    enqueue(CPacketGeneralSettingsChanged(), QStringLiteral("Отправляем уведомление об изменении общих настроек"));
}

void CTransportIpcClientProtocol::channelsSettingsChanged()
{
    enqueue(CPacketChannelSettingsChanged(), QStringLiteral("Отправляем уведомление об изменении настроек каналов"));
}

void CTransportIpcClientProtocol::channelsEnableSettingsChanged()
{
    enqueue(CPacketChannelEnableSettingsChanged(), QStringLiteral("Отправляем уведомление об изменении настроек рабочих каналов"));
}

void CTransportIpcClientProtocol::stopTransport()
{
    enqueue(CPacketStopTransport(), QStringLiteral("Отправляем сигнал остановки транспорта"));
}

// The type number is sent as it is; messageDirTypeName only shapes the log text.
void CTransportIpcClientProtocol::newMessage(int messageDirType, const QString &messageDirPath)
{
    CPacketNewMessage p;
    p.dirType = messageDirType;
    p.path = messageDirPath;
    enqueue(p, QStringLiteral("Отправляем уведомление о новом %1 сообщении '%2'")
                   .arg(messageDirTypeName(messageDirType), messageDirPath));
}

void CTransportIpcClientProtocol::transmitInfoChanged(const QString &messageId)
{
    CPacketTransmitInfoChanged p;
    p.messageId = messageId;
    enqueue(p, QStringLiteral("Отправляем уведомление об изменении информации о передаче сообщения с id %1").arg(messageId));
}

void CTransportIpcClientProtocol::notifyTransport()
{
    enqueue(CPacketNotification(), QStringLiteral("Отправляем уведомление что что-то произошло"));
}

void CTransportIpcClientProtocol::newTask(const QString &taskFilePath)
{
    CPacketNewTask p;
    p.path = taskFilePath;
    enqueue(p, QStringLiteral("Отправляем уведомление о новой задаче '%1'").arg(taskFilePath));
}

void CTransportIpcClientProtocol::messageDeleted(int dirType, const QString &messageId)
{
    CPacketMessageDeleted p;
    p.dirType = dirType;
    p.messageId = messageId;
    enqueue(p, QStringLiteral("Отправляем уведомление об удалении %1 сообщения с id '%2'")
                   .arg(messageDirTypeName(dirType), messageId));
}

void CTransportIpcClientProtocol::autoDeletionSettingsChanged()
{
    enqueue(CPacketAutoDeletionSettingsChanged(),
            QStringLiteral("Отправляем уведомление об изменении настроек автоудаления сообщений"));
}

// Answer to the daemon's autoDeletionRequest for the same message id.
void CTransportIpcClientProtocol::autoDeletionResponse(const QString &messageId, bool canDelete)
{
    CPacketAutoDeletionResponse p;
    p.messageId = messageId;
    p.canDelete = canDelete;
    enqueue(p, QStringLiteral("Отправляем ответ на запрос автоматического удаления сообщения с id '%1' - %2")
                   .arg(messageId, canDelete ? QStringLiteral("можно удалять") : QStringLiteral("удалять пока нельзя")));
}

void CTransportIpcClientProtocol::requestChannelsState()
{
    enqueue(CPacketChannelsStateRequest(), QStringLiteral("Отправляем запрос состояний каналов"));
}

// --- Worker -----------------------------------------------------------------------------

CTransportIpcWorker::CTransportIpcWorker(CTransportIpc *link) : m_link(link) {}

// The flag is checked by every wait in run(); the protocol, once it exists, is told to stop as
// well.
void CTransportIpcWorker::stop()
{
    m_stop = true;
    if (CTransportIpcClientProtocol *protocol = m_protocol.load())
        protocol->stop();
}

void CTransportIpcWorker::run()
{
    const quint16 port = quint16(int(Keys::transportIpcPort));
    const int connectTimeout = Keys::ipcConnectTimeout;
    QTcpSocket *socket = nullptr;
    CTransportIpcClientProtocol *protocol = nullptr;
    // Each pass connects, runs the connection until it ends, pauses, and retries, until a stop is
    // asked.
    while (!m_stop) {
        // One socket serves every attempt; it is made only on the first pass.
        if (!socket)
            socket = new QTcpSocket;
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port, QIODevice::ReadWrite);
        QElapsedTimer timer;
        timer.start();
        // Waits at most connectTimeout ms for lookup and connect, pumping events so the socket
        // advances; a pass takes about 10 to 30 ms, so a stop is noticed quickly.
        while (timer.elapsed() < connectTimeout && !m_stop
               && (socket->state() == QAbstractSocket::HostLookupState
                   || socket->state() == QAbstractSocket::ConnectingState)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        if (socket->state() == QAbstractSocket::ConnectedState) {
            Global::log(QStringLiteral("CIpcWorker"), QStringLiteral("Установлено соединение с транспортом"));
            // The protocol is built once in this thread and kept across reconnects, so the proxy's
            // connections and the finished-to-quit link are made only once.
            if (!protocol) {
                protocol = new CTransportIpcClientProtocol(m_link);
                // A direct connection, so quit runs in the signalling thread and ends the exec()
                // below when the connection finishes.
                connect(protocol, &CIpcProtocol::finished, this, &QThread::quit, Qt::DirectConnection);
                protocol->setSocket(socket);
                m_link->connectProxy(protocol);
                // Published only after it is wired, so the facade's protocol() never sees an
                // object that is only half set up.
                m_protocol = protocol;
            }
            // A stop that came while connecting must not be lost by start() clearing it.
            if (!m_stop) {
                protocol->start();
                if (m_stop)
                    protocol->stop();
                // This thread's event loop: the protocol's slots and the socket run here until
                // quit.
                exec();
            }
            Global::log(QStringLiteral("CTransportIpcWorker"), QStringLiteral("Соединение с транспортом потеряно"));
            // Emitted after every connected attempt, including one that a stop ended.
            emit m_link->disconnected();
        } else {
            // A failed or timed-out attempt is aborted, so the next connectToHost starts from an
            // unconnected socket.
            socket->abort();
        }
        // About one second between attempts, 10 × 100 ms, cut short as soon as a stop is asked.
        for (int i = 0; i < 10 && !m_stop; ++i)
            QThread::msleep(100);
    }
    // Cleared before the delete, so protocol() returns null from then on.
    m_protocol = nullptr;
    if (protocol)
        delete protocol; // and the socket with it
    else
        delete socket;
}

// --- Facade -----------------------------------------------------------------------------

CTransportIpc::CTransportIpc(QObject *parent) : QObject(parent), m_worker(new CTransportIpcWorker(this))
{
    // Registered so that QDateTime arguments of the facade's signals can cross threads in queued
    // connections.
    qRegisterMetaType<QDateTime>();
    // Makes the proxy exist before any request is emitted.
    _CTransportIpcProxy::instance();
}

CTransportIpc::~CTransportIpc()
{
    // The thread must end before its worker object, and the proxy its protocol is wired to, are
    // freed.
    stop();
    delete m_worker;
    _CTransportIpcProxy::deleteInstance();
}

void CTransportIpc::start()
{
    m_worker->start(QThread::InheritPriority);
}

void CTransportIpc::stop()
{
    // Nothing to do when the thread never started or has already ended.
    if (!m_worker->isRunning())
        return;
    m_worker->stop();
    // Waits ipcClientThreadStopTimeout ms; after that the thread is forcibly terminated and waited
    // for again.
    if (!m_worker->wait(int(Keys::ipcClientThreadStopTimeout))) {
        Global::log(QStringLiteral("CTransportIpc"), QStringLiteral("Поток протокола не остановился во время. Поток будет убит."));
        m_worker->terminate();
        m_worker->wait();
    }
}

bool CTransportIpc::isRunning() const
{
    return m_worker->isRunning();
}

QDateTime CTransportIpc::lastAlive() const
{
    // Null before the first connection and after run() ends, which gives a null QDateTime.
    CTransportIpcClientProtocol *protocol = m_worker->protocol();
    return protocol ? protocol->lastAlive() : QDateTime();
}

// Called from the worker thread, where the protocol lives, so a proxy signal emitted in another
// thread reaches its slot queued.
void CTransportIpc::connectProxy(CTransportIpcClientProtocol *protocol)
{
    _CTransportIpcProxy *proxy = _CTransportIpcProxy::instance();
    using P = _CTransportIpcProxy;
    using T = CTransportIpcClientProtocol;
    connect(proxy, &P::abonentsFileChanged, protocol, &T::abonentsFileChanged);
    connect(proxy, &P::secrecyFileChanged, protocol, &T::secrecyFileChanged);
    connect(proxy, &P::generalSettingsChanged, protocol, &T::generalSettingsChanged);
    connect(proxy, &P::channelsSettingsChanged, protocol, &T::channelsSettingsChanged);
    connect(proxy, &P::channelsEnableSettingsChanged, protocol, &T::channelsEnableSettingsChanged);
    connect(proxy, &P::stopTransport, protocol, &T::stopTransport);
    connect(proxy, &P::newMessage, protocol, &T::newMessage);
    connect(proxy, &P::transmitInfoChanged, protocol, &T::transmitInfoChanged);
    connect(proxy, &P::notifyTransport, protocol, &T::notifyTransport);
    connect(proxy, &P::newTask, protocol, &T::newTask);
    connect(proxy, &P::messageDeleted, protocol, &T::messageDeleted);
    connect(proxy, &P::autoDeletionSettingsChanged, protocol, &T::autoDeletionSettingsChanged);
    connect(proxy, &P::autoDeletionResponse, protocol, &T::autoDeletionResponse);
    connect(proxy, &P::requestChannelsState, protocol, &T::requestChannelsState);
}

_CTransportIpcProxy *_CTransportIpcProxy::instance()
{
    // Created on first use and without a parent, so only deleteInstance frees it.
    if (!g_proxy)
        g_proxy = new _CTransportIpcProxy;
    return g_proxy;
}

void _CTransportIpcProxy::deleteInstance()
{
    delete g_proxy;
    g_proxy = nullptr;
}
