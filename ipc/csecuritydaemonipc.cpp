/*
 * Runs a blocking client for a local security daemon. A worker thread opens a TCP connection to
 * localhost and drives a CSecurityDaemonIpcClientProtocol, while the CSecurityDaemonIpc singleton
 * lets any thread queue a request and poll for its answer. The protocol exchanges versions with
 * the daemon and answers its challenge, holding requests in m_queue until that handshake is done
 * and then sending them on the next tick. The facade serialises requests with m_requestMutex and
 * touches the protocol only under m_protocolMutex. It turns each failure either into a returned
 * error text or into fatal, which raises a shared flag and calls the installed handler.
 */
#include "ipc/csecuritydaemonipc.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "ipc/securitypackets.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtDebug>
#include <atomic>

namespace {

// The protocol category covers the packet exchange and handshake; the link category covers the
// facade's connection and answer failures.
const QString protocolCategory = QStringLiteral("CSecurityDaemonIpcClientProtocol");
const QString linkCategory = QStringLiteral("CSecurityDaemonIpc");

// Set by fatal and cleared only by resetDaemonFailedForTesting. While it is set, the three
// settings routes return at once without contacting the daemon.
std::atomic<bool> g_daemonFailed{false};
// Created on the first instance() call and guarded by g_instanceMutex; after deleteInstance the
// next instance() call builds a fresh object.
CSecurityDaemonIpc *g_instance = nullptr;
QMutex g_instanceMutex;

// Copies of these handlers are taken under the mutex and called after it is released, so a handler
// may replace itself without deadlocking.
struct Handlers
{
    QMutex mutex;
    CSecurityDaemonIpc::ErrorHandler fatal;
    CSecurityDaemonIpc::ErrorHandler uiWarning;
};

// A function-local static is built on its first call, so the handlers can be set before any other
// object in this file exists.
Handlers &handlers()
{
    static Handlers h;
    return h;
}

// Both texts take the operation's error prefix as %1 and serve as the text shown for fatal
// connection and answer failures.
const QString noConnection = QStringLiteral("%1.\nНе удалось соединиться с сервисом безопасности.");
const QString noAnswer = QStringLiteral("%1.\nНе удалось получить ответ от сервиса безопасности.");

} // namespace

// --- Protocol ---------------------------------------------------------------------------

CSecurityDaemonIpcClientProtocol::CSecurityDaemonIpcClientProtocol(QObject *parent) : CIpcProtocol(parent) {}

// Returns a new factory on each call.
CIpcPacketsFactory *CSecurityDaemonIpcClientProtocol::createPacketsFactory()
{
    return new CSecurityDaemonPacketsFactory;
}

int CSecurityDaemonIpcClientProtocol::state() const
{
    QMutexLocker lock(&m_mutex);
    return m_state;
}

void CSecurityDaemonIpcClientProtocol::setState(int state)
{
    QMutexLocker lock(&m_mutex);
    m_state = state;
}

// Returns to Start and drops unsent frames, unread results and pending discards. A later
// connection therefore repeats the handshake, and no answer from the old link is taken as the
// answer to a new request.
void CSecurityDaemonIpcClientProtocol::reset()
{
    QMutexLocker lock(&m_mutex);
    m_state = ClientHandshake::Start;
    m_queue.clear();
    m_results.clear();
    m_discard = 0;
}

// Takes requests from any thread; only tick, run by the protocol, writes them to the socket.
void CSecurityDaemonIpcClientProtocol::enqueue(const CIpcPacket &packet, const QString &logText)
{
    if (!logText.isEmpty())
        Global::log(protocolCategory, logText, dkIpcSecurityDaemon);
    // Serialising before taking the lock keeps the lock held only for the append and the state
    // change.
    const QByteArray frame = serializePacket(packet);
    {
        QMutexLocker lock(&m_mutex);
        m_queue.append(frame);
        // Only Ready moves to RequestsQueued. During the handshake the frame simply waits, and the
        // challenge answer in handshakePacket picks RequestsQueued when the queue is not empty.
        if (m_state == ClientHandshake::Ready)
            m_state = ClientHandshake::RequestsQueued;
    }
    // Called after the lock is released, so nothing done on the tick's behalf finds m_mutex held
    // here.
    requestTick();
}

// No log text is passed, so setting keys and values never reach the protocol log, unlike the file
// and journal requests.
void CSecurityDaemonIpcClientProtocol::setValue(bool uiFile, const QString &key, const QVariant &value)
{
    CPacketSetSetting p;
    p.uiFile = uiFile;
    p.key = key;
    p.value = value;
    enqueue(p);
}

void CSecurityDaemonIpcClientProtocol::sync(bool uiFile)
{
    CPacketSync p;
    p.uiFile = uiFile;
    enqueue(p);
}

void CSecurityDaemonIpcClientProtocol::writeFile(const QString &path, const QByteArray &data)
{
    CPacketFile p;
    p.path = path;
    p.data = data;
    enqueue(p, QStringLiteral("Запись файла %1").arg(path));
}

void CSecurityDaemonIpcClientProtocol::removeFile(const QString &path)
{
    CPacketRemoveFile p;
    p.path = path;
    enqueue(p, QStringLiteral("Удаление файла %1").arg(path));
}

void CSecurityDaemonIpcClientProtocol::removeDir(const QString &path)
{
    CPacketRemoveDir p;
    p.path = path;
    enqueue(p, QStringLiteral("Удаление каталога %1").arg(path));
}

void CSecurityDaemonIpcClientProtocol::daemonControl(const QString &name, bool start)
{
    CPacketDaemonControl p;
    p.name = name;
    p.start = start;
    enqueue(p, QStringLiteral("Управление демоном '%1' - %2")
                   .arg(name, start ? QStringLiteral("запуск") : QStringLiteral("остановка")));
}

void CSecurityDaemonIpcClientProtocol::journalMessageStatus(const QString &table, int secrecy, const QString &messageId,
                                                            const QString &status, const QString &details)
{
    CPacketJournalMessageStatus p;
    p.table = table;
    p.secrecy = secrecy;
    p.messageId = messageId;
    p.status = status;
    p.details = details;
    enqueue(p, QStringLiteral("Добавление в журнал нового статуса сообщения. Таблица: %1, id сообщения: %2, "
                              "секретность: %3, статус: %4")
                   .arg(table, messageId)
                   .arg(secrecy)
                   .arg(status));
}

void CSecurityDaemonIpcClientProtocol::journalOutputMessageStatus(int secrecy, const QString &messageId,
                                                                  const QString &receiver, const QString &status,
                                                                  const QString &details)
{
    CPacketJournalOutputMessageStatus p;
    p.secrecy = secrecy;
    p.messageId = messageId;
    p.receiver = receiver;
    p.status = status;
    p.details = details;
    enqueue(p, QStringLiteral("Добавление в журнал нового статуса исхоядщего сообщения. Id сообщения: %1, "
                              "получатель: %2, секретность: %3, статус: %4")
                   .arg(messageId, receiver)
                   .arg(secrecy)
                   .arg(status));
}

void CSecurityDaemonIpcClientProtocol::exportLogs(const QString &path)
{
    CPacketExportLogs p;
    p.path = path;
    enqueue(p, QStringLiteral("Экспорт логов в '%1'").arg(path));
}

// Results are handed out oldest first. Because the facade keeps at most one request in flight, the
// oldest result belongs to the oldest request that was not discarded.
bool CSecurityDaemonIpcClientProtocol::readResult(QString *result)
{
    QMutexLocker lock(&m_mutex);
    if (m_results.isEmpty())
        return false;
    *result = m_results.takeFirst();
    return true;
}

// Increments a counter; dispatchPacket drops that many of the next results before storing any.
void CSecurityDaemonIpcClientProtocol::discardNextResult()
{
    QMutexLocker lock(&m_mutex);
    ++m_discard;
}

// The protocol's tick (no packet), the handshake, then the answers to requests.
void CSecurityDaemonIpcClientProtocol::processPacket(CIpcPacket *packet)
{
    if (!packet)
        tick();
    else if (!handshakePacket(packet))
        dispatchPacket(packet);
}

// Reached when processPacket gets a null packet. In Start it opens the handshake with our version;
// in RequestsQueued it flushes the queue. Every other state sends nothing.
void CSecurityDaemonIpcClientProtocol::tick()
{
    const int current = state();
    if (current == ClientHandshake::Start) {
        Global::log(protocolCategory, QStringLiteral("Отправка версии IPC протокола %1").arg(protocolVersion),
                    dkIpcSecurityDaemon);
        CPacketIpcSecurityVersion version;
        version.version = protocolVersion;
        sendPacket(version);
        setState(ClientHandshake::VersionSent);
    } else if (current == ClientHandshake::RequestsQueued) {
        // Swapping the list out and setting Ready under the lock means a request enqueued while
        // these frames are being written lands in the emptied m_queue. It turns the state back to
        // RequestsQueued, so it goes out on the following tick.
        QList<QByteArray> frames;
        {
            QMutexLocker lock(&m_mutex);
            frames.swap(m_queue);
            m_state = ClientHandshake::Ready;
        }
        // Frames are written outside the lock, so callers enqueueing from other threads are not
        // blocked by socket writes.
        for (const QByteArray &frame : qAsConst(frames))
            sendFrame(frame);
    }
}

// The daemon's version and challenge; true when the packet was one of them.
bool CSecurityDaemonIpcClientProtocol::handshakePacket(CIpcPacket *packet)
{
    // A version packet is always consumed here, whether it is expected, mismatched or unexpected,
    // so it never reaches dispatchPacket.
    if (auto *version = dynamic_cast<CPacketIpcSecurityVersion *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получен пакет с версией протокола %1").arg(version->version),
                    dkIpcSecurityDaemon);
        // When the daemon speaks first, we send our version before comparing. The state then reads
        // VersionSent and the check below handles the daemon's version at once.
        if (state() == ClientHandshake::Start) {
            CPacketIpcSecurityVersion own;
            own.version = protocolVersion;
            sendPacket(own);
            setState(ClientHandshake::VersionSent);
        }
        if (state() == ClientHandshake::VersionSent) {
            if (version->version == protocolVersion) {
                Global::log(protocolCategory, QStringLiteral("Версия IPC протокола демона безопасности совпадает с ожидаемой"),
                            dkIpcSecurityDaemon);
                setState(ClientHandshake::VersionAgreed);
            } else {
                Global::log(protocolCategory, QStringLiteral("Версия IPC протокола демона безопасности %1 отличается от "
                                                             "ожидаемой %2. Разъединение.")
                                                  .arg(version->version)
                                                  .arg(protocolVersion));
                // A version mismatch closes the link without moving past VersionSent, so no queued
                // request is sent over it.
                disconnectFromHost();
            }
            return true;
        }
        // A version arriving in any later state is logged and swallowed, and the handshake state
        // stays as it was.
        Global::log(protocolCategory, QStringLiteral("Получена версия IPC протокола %1 от демона безопасности, хотя мы ее не ожидаем")
                                          .arg(version->version));
        qDebug() << "CSecurityDaemonIpcClientProtocol: Received unexpected packet" << packet->type << "in state" << state();
        return true;
    }

    // The daemon's challenge is accepted only after the versions match. In any other state it is
    // logged and ignored, which leaves the handshake where it was.
    if (auto *request = dynamic_cast<CPacketSecurityProtectRequest *>(packet)) {
        Global::log(protocolCategory, QStringLiteral("Получен первичный ключ безопасности"), dkIpcSecurityDaemon);
        if (state() != ClientHandshake::VersionAgreed) {
            Global::log(protocolCategory, QStringLiteral("Получен первичный ключ безопасности, хотя мы его не ожидаем"));
            qDebug() << "CSecurityDaemonIpcClientProtocol: Received unexpected packet" << packet->type << "in state"
                     << state();
            return true;
        }
        // The challenge data is answered through the generic helper using the response and hello
        // packet types.
        answerChallenge<CPacketSecurityProtectResponse, CPacketIpcSecurityHello>(request->data, protocolCategory, dkIpcSecurityDaemon);
        QMutexLocker lock(&m_mutex);
        // Requests queued during the handshake make the state RequestsQueued, so the next tick
        // sends them. With an empty queue the link is simply Ready.
        m_state = m_queue.isEmpty() ? ClientHandshake::Ready : ClientHandshake::RequestsQueued;
        return true;
    }
    return false;
}

void CSecurityDaemonIpcClientProtocol::dispatchPacket(CIpcPacket *packet)
{
    // Example: a caller times out on request A, so m_discard becomes 1. When A's result arrives it
    // is dropped and m_discard returns to 0. The result of the next request B is then stored for
    // its caller.
    if (auto *result = dynamic_cast<CPacketResult *>(packet)) {
        QMutexLocker lock(&m_mutex);
        if (m_discard > 0) {
            --m_discard;
        } else {
            m_results.append(result->result);
        }
        // Frames queued meanwhile still have to go out on the next tick.
        if (m_state != ClientHandshake::RequestsQueued)
            m_state = ClientHandshake::Ready;
        return;
    }

    qDebug() << "CSecurityDaemonIpcClientProtocol: Received unexpected packet" << packet->type << "in state" << state();
}

// --- Worker -----------------------------------------------------------------------------

_CSecurityDaemonIpcWorker::_CSecurityDaemonIpcWorker(CSecurityDaemonIpc *owner) : m_owner(owner) {}

// Each run is one connection attempt. The thread ends when the connect times out or when the
// protocol's finished signal stops the event loop, and init starts a new run when needed.
void _CSecurityDaemonIpcWorker::run()
{
    auto *socket = new QTcpSocket;
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(int(Keys::securityDaemonIpcPort)),
                          QIODevice::ReadWrite);
    // A refused or slow connection ends the thread without publishing a protocol. The wait loops
    // in init see the worker stop and give up early.
    if (!socket->waitForConnected(m_owner->m_connectTimeout)) {
        delete socket;
        return;
    }
    auto *protocol = new CSecurityDaemonIpcClientProtocol;
    // A direct connection calls quit from whichever thread emits finished, so the event loop ends
    // even if nothing is left to deliver a queued signal.
    connect(protocol, &CIpcProtocol::finished, this, &QThread::quit, Qt::DirectConnection);
    protocol->setSocket(socket);
    protocol->start();
    // Published only after the socket is set and the protocol started. From here protocolRunning
    // can report true and withProtocol can reach it.
    m_owner->setProtocol(protocol);
    exec();
    // Unpublishing takes m_protocolMutex, which withProtocol holds for a whole call. So once this
    // returns, no caller is still using the pointer that is deleted next.
    m_owner->setProtocol(nullptr);
    delete protocol;
}

// --- Facade -----------------------------------------------------------------------------

CSecurityDaemonIpc *CSecurityDaemonIpc::instance()
{
    // Lazy creation under the lock means concurrent first calls share one instance.
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance)
        g_instance = new CSecurityDaemonIpc;
    return g_instance;
}

void CSecurityDaemonIpc::deleteInstance()
{
    QMutexLocker lock(&g_instanceMutex);
    // Deleting the instance runs the destructor, which stops the worker thread. Deleting when none
    // exists only resets the null pointer.
    delete g_instance;
    g_instance = nullptr;
}

void CSecurityDaemonIpc::setFatalErrorHandler(ErrorHandler handler)
{
    QMutexLocker lock(&handlers().mutex);
    handlers().fatal = std::move(handler);
}

void CSecurityDaemonIpc::setUiSettingsWarningHandler(ErrorHandler handler)
{
    QMutexLocker lock(&handlers().mutex);
    handlers().uiWarning = std::move(handler);
}

bool CSecurityDaemonIpc::daemonFailed()
{
    return g_daemonFailed.load();
}

void CSecurityDaemonIpc::resetDaemonFailedForTesting()
{
    g_daemonFailed.store(false);
}

void CSecurityDaemonIpc::installSettingsRoute()
{
    // Each lambda looks up instance() at call time instead of capturing a pointer. The routes
    // therefore keep working after deleteInstance, using a freshly created instance.
    CSettingsFile::setProtectedRoute(
        [](bool uiFile, const QString &key, const QVariant &value) {
            CSecurityDaemonIpc::instance()->internalSetSettings(uiFile, key, value);
        },
        [](bool uiFile) { return CSecurityDaemonIpc::instance()->internalSync(uiFile); },
        [](bool uiFile, const QHash<QString, QVariant> &values) {
            return CSecurityDaemonIpc::instance()->retrySettings(uiFile, values);
        });
}

// These four limits are read once here and stay fixed for the instance's lifetime. The export-logs
// limit is different: it is read on every exportLogs call.
CSecurityDaemonIpc::CSecurityDaemonIpc()
    : m_worker(new _CSecurityDaemonIpcWorker(this)), m_connectTimeout(Keys::securityDaemonConnectTimeout),
      m_threadStartTimeout(Keys::securityDaemonThreadStartTimeout),
      m_threadStopTimeout(Keys::securityDaemonThreadStopTimeout),
      m_responseTimeout(Keys::securityDaemonResponseTimeout)
{
}

CSecurityDaemonIpc::~CSecurityDaemonIpc()
{
    // The protocol is asked to stop under the lock, so it cannot be unpublished and deleted in the
    // middle of the call.
    if (m_worker->isRunning()) {
        {
            QMutexLocker lock(&m_protocolMutex);
            if (m_protocol)
                m_protocol->stop();
        }
        // A thread that has not stopped within m_threadStopTimeout is terminated, then waited on
        // without a limit before the worker object is deleted.
        if (!m_worker->wait(m_threadStopTimeout)) {
            Global::log(linkCategory, QStringLiteral("Поток протокола не остановился во время. Поток будет убит."));
            m_worker->terminate();
            m_worker->wait();
        }
    }
    delete m_worker;
}

void CSecurityDaemonIpc::setProtocol(CSecurityDaemonIpcClientProtocol *protocol)
{
    QMutexLocker lock(&m_protocolMutex);
    m_protocol = protocol;
}

// The lock is held for the whole call, which is what keeps the protocol alive during it. A call
// must therefore not invoke anything that takes m_protocolMutex again.
bool CSecurityDaemonIpc::withProtocol(const std::function<void(CSecurityDaemonIpcClientProtocol *)> &call)
{
    QMutexLocker lock(&m_protocolMutex);
    if (!m_protocol)
        return false;
    call(m_protocol);
    return true;
}

bool CSecurityDaemonIpc::protocolRunning()
{
    QMutexLocker lock(&m_protocolMutex);
    // A published protocol counts as running only while its timer is active. Callers use this both
    // to see that a connection is up and to detect that it was lost.
    return m_protocol && m_protocol->isTimerActive();
}

bool CSecurityDaemonIpc::isWorkerRunning() const
{
    return m_worker->isRunning();
}

// The flag is raised before the handler runs, so even a handler that never returns leaves the
// settings routes disabled.
void CSecurityDaemonIpc::fatal(const QString &text)
{
    g_daemonFailed.store(true);
    ErrorHandler handler;
    {
        QMutexLocker lock(&handlers().mutex);
        handler = handlers().fatal;
    }
    // The handler is called outside the handlers lock. A handler that sets a new handler would
    // otherwise block on the non-recursive mutex.
    if (handler)
        handler(text);
    else
        Global::log(linkCategory, text);
}

// Returns true only when a protocol is published and running. With wait false the start and
// connect steps each wait about 100 ms, and failures return false without calling fatal. With wait
// true each failure also calls fatal with the noConnection text.
bool CSecurityDaemonIpc::init(const QString &errorPrefix, bool wait)
{
    NIRTA_TRACE;
    QElapsedTimer timer;
    // A thread whose connection has just ended, or one still connecting, is let finish
    // first: starting anew is only possible once it has.
    if (m_worker->isRunning() && !protocolRunning()) {
        timer.start();
        // This first wait allows m_connectTimeout plus 500 ms whatever wait is, because a
        // connection already in progress may still succeed.
        while (m_worker->isRunning() && !protocolRunning() && timer.elapsed() < m_connectTimeout + 500)
            QThread::msleep(10);
        if (protocolRunning())
            return true;
        // A thread whose link has ended gets up to 100 ms to finish. If it is still running
        // afterwards, the start step is skipped and the final loop waits on it.
        m_worker->wait(100);
    }
    if (!m_worker->isRunning()) {
        // This is reached when no worker thread is running, either on the first request or after
        // an earlier connection ended.
        m_worker->start(QThread::InheritPriority);
        timer.start();
        // Example: with wait false the thread gets 100 ms to be seen running or finished, before
        // any connect time is spent.
        const int limit = wait ? m_threadStartTimeout : 100;
        while (!m_worker->isRunning() && !m_worker->isFinished() && timer.elapsed() < limit)
            QThread::msleep(10);
        if (!m_worker->isRunning() && !m_worker->isFinished()) {
            Global::log(linkCategory, QStringLiteral("Не удалось дождаться запуска потока протокола"));
            if (wait)
                fatal(noConnection.arg(errorPrefix));
            return false;
        }
    }
    timer.start();
    // With wait true this is the full connect timeout. That matches the worker's own
    // waitForConnected limit, so the loop usually ends when the worker either publishes or exits.
    const int limit = wait ? m_connectTimeout : 100;
    // A worker that could not connect ends at once: no use waiting for it any longer.
    while (!protocolRunning() && m_worker->isRunning() && timer.elapsed() < limit)
        QThread::msleep(10);
    if (!protocolRunning()) {
        Global::log(linkCategory, QStringLiteral("Не удалось дождаться запуска протокола"));
        if (wait)
            fatal(noConnection.arg(errorPrefix));
        return false;
    }
    return true;
}

// Polls every 10 ms. The result is checked before the connection, so an answer stored just before
// the link dropped still counts as a Result. Once the protocol has been unpublished, its results
// can no longer be read.
CSecurityDaemonIpc::Outcome CSecurityDaemonIpc::waitForResult(int timeoutMs, QString *result)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        bool got = false;
        withProtocol([&](CSecurityDaemonIpcClientProtocol *p) { got = p->readResult(result); });
        if (got)
            return Outcome::Result;
        if (!protocolRunning())
            return Outcome::ConnectionLost;
        if (timer.elapsed() > timeoutMs) {
            // The late answer to this request is marked for dropping, so it is not read as the
            // next request's result.
            withProtocol([](CSecurityDaemonIpcClientProtocol *p) { p->discardNextResult(); });
            return Outcome::TimedOut;
        }
        QThread::msleep(10);
    }
}

// Every facade request holds m_requestMutex from init to the answer, so at most one request is in
// flight. That is what lets results be matched to requests in order.
void CSecurityDaemonIpc::writeFile(const QString &path, const QByteArray &data)
{
    NIRTA_TRACE;
    QMutexLocker lock(&m_requestMutex);
    const QString prefix = QStringLiteral("Ошибка записи в файл %1").arg(path);
    if (!init(prefix, true))
        return;
    withProtocol([&](CSecurityDaemonIpcClientProtocol *p) { p->writeFile(path, data); });
    QString result;
    switch (waitForResult(m_responseTimeout, &result)) {
    case Outcome::Result:
        // An empty result means success; any other text is the daemon's error, and it is reported
        // as fatal.
        if (!result.isEmpty()) {
            Global::log(linkCategory, QStringLiteral("Не удалось записать файл %1. %2.").arg(path, result));
            fatal(QStringLiteral("Сервис безопасности сообщает об ошибке записи файла %1\n\n%2").arg(path, result));
        }
        return;
    case Outcome::TimedOut:
        Global::log(linkCategory, QStringLiteral("Не удалось дождаться ответа от демона \"безопасности\" в writeFile '%1'").arg(path));
        fatal(noAnswer.arg(prefix));
        return;
    case Outcome::ConnectionLost:
        Global::log(linkCategory, QStringLiteral("Соединение с демоном \"безопасности\" было потеряно в writeFile '%1'").arg(path));
        fatal(QStringLiteral("%1.\nСоединение с сервисом безопасности было потеряно.").arg(prefix));
        return;
    }
}

// Unlike writeFile, a lost connection here is only logged, while a daemon error or a timeout is
// still fatal.
void CSecurityDaemonIpc::removeFile(const QString &path)
{
    NIRTA_TRACE;
    QMutexLocker lock(&m_requestMutex);
    const QString prefix = QStringLiteral("Ошибка удаления файла %1").arg(path);
    if (!init(prefix, true))
        return;
    withProtocol([&](CSecurityDaemonIpcClientProtocol *p) { p->removeFile(path); });
    QString result;
    switch (waitForResult(m_responseTimeout, &result)) {
    case Outcome::Result:
        if (!result.isEmpty()) {
            Global::log(linkCategory, QStringLiteral("Не удалось удалить файл %1. %2.").arg(path, result));
            fatal(QStringLiteral("Сервис безопасности сообщает об ошибке удаления файла %1\n\n%2").arg(path, result));
        }
        return;
    case Outcome::TimedOut:
        Global::log(linkCategory, QStringLiteral("Не удалось дождаться ответа от демона \"безопасности\" в removeFile '%1'").arg(path));
        fatal(noAnswer.arg(prefix));
        return;
    case Outcome::ConnectionLost:
        Global::log(linkCategory, QStringLiteral("Соединение с демоном \"безопасности\" было потеряно в removeFile '%1'").arg(path));
        return;
    }
}

// Uses init without waiting, so it never calls fatal. Every failure becomes the returned text, and
// an empty string means the file was removed.
QString CSecurityDaemonIpc::tryRemoveFile(const QString &path)
{
    NIRTA_TRACE;
    QMutexLocker lock(&m_requestMutex);
    const QString prefix = QStringLiteral("Ошибка удаления файла %1").arg(path);
    if (!init(prefix, false))
        return QStringLiteral("Нет связи с сервисом безопасности");
    withProtocol([&](CSecurityDaemonIpcClientProtocol *p) { p->removeFile(path); });
    QString result;
    switch (waitForResult(m_responseTimeout, &result)) {
    case Outcome::Result:
        return result;
    case Outcome::TimedOut:
        return noAnswer.arg(prefix);
    case Outcome::ConnectionLost:
        return QStringLiteral("Соединение с сервисом безопасности было потеряно");
    }
    // Reached only if the outcome is outside the three enum values.
    return QString();
}

// The connection failure is fatal through init, and a timeout is both fatal and returned. A lost
// connection and the daemon's own error text are only returned.
QString CSecurityDaemonIpc::removeDir(const QString &path)
{
    NIRTA_TRACE;
    QMutexLocker lock(&m_requestMutex);
    const QString prefix = QStringLiteral("Ошибка удаления каталога %1").arg(path);
    if (!init(prefix, true))
        return QStringLiteral("Ошибка инициализации работы со службой безопасности");
    withProtocol([&](CSecurityDaemonIpcClientProtocol *p) { p->removeDir(path); });
    QString result;
    switch (waitForResult(m_responseTimeout, &result)) {
    case Outcome::Result:
        return result;
    case Outcome::TimedOut:
        Global::log(linkCategory, QStringLiteral("Не удалось дождаться ответа от демона \"безопасности\" в removeDir '%1'").arg(path));
        fatal(noAnswer.arg(prefix));
        return noAnswer.arg(prefix);
    case Outcome::ConnectionLost:
        Global::log(linkCategory, QStringLiteral("Соединение с демоном \"безопасности\" было потеряно в removeDir '%1'").arg(path));
        return QStringLiteral("Соединение с сервисом безопасности было потеряно");
    }
    return QString();
}

// Nothing here calls fatal: init does not wait, and every outcome, including the daemon's answer,
// goes back to the caller as text.
QString CSecurityDaemonIpc::daemonControl(const QString &name, bool start)
{
    NIRTA_TRACE;
    QMutexLocker lock(&m_requestMutex);
    const QString prefix = QStringLiteral("Ошибка упраления демоном '%1'").arg(name);
    if (!init(prefix, false))
        return QStringLiteral("Не удалось соединиться с сервисом безопасности");
    withProtocol([&](CSecurityDaemonIpcClientProtocol *p) { p->daemonControl(name, start); });
    const QString action = start ? QStringLiteral("запуск") : QStringLiteral("остановка");
    QString result;
    switch (waitForResult(m_responseTimeout, &result)) {
    case Outcome::Result:
        return result;
    case Outcome::TimedOut:
        Global::log(linkCategory, QStringLiteral("Не удалось дождаться ответа от демона \"безопасности\" в daemonControl '%1' %2")
                                      .arg(name, action));
        return noAnswer.arg(prefix);
    case Outcome::ConnectionLost:
        Global::log(linkCategory, QStringLiteral("Соединение с демоном \"безопасности\" было потеряно в daemonControl '%1' %2")
                                      .arg(name, action));
        return QStringLiteral("Соединение с сервисом безопасности было потеряно");
    }
    return QString();
}

// Every failure here is fatal: the connection, a daemon error, a timeout and a lost connection.
void CSecurityDaemonIpc::journalMessageStatus(const QString &table, int secrecy, const QString &messageId,
                                              const QString &status, const QString &details)
{
    NIRTA_TRACE;
    QMutexLocker lock(&m_requestMutex);
    const QString prefix = QStringLiteral("Ошибка добавления статуса в журнал сообщений");
    if (!init(prefix, true))
        return;
    withProtocol([&](CSecurityDaemonIpcClientProtocol *p) { p->journalMessageStatus(table, secrecy, messageId, status, details); });
    QString result;
    switch (waitForResult(m_responseTimeout, &result)) {
    case Outcome::Result:
        if (!result.isEmpty()) {
            Global::log(linkCategory, QStringLiteral("Не удалось добавить статус сообщения в журнал. %1").arg(result));
            fatal(QStringLiteral("Сервис безопасности сообщает об ошибке добавления статуса сообщения в журнал\n\n%1").arg(result));
        }
        return;
    case Outcome::TimedOut:
        Global::log(linkCategory, QStringLiteral("Не удалось дождаться ответа от демона \"безопасности\" в journalMessageStatus '%1'").arg(table));
        fatal(noAnswer.arg(prefix));
        return;
    case Outcome::ConnectionLost:
        Global::log(linkCategory, QStringLiteral("Соединение с демоном \"безопасности\" было потеряно в journalMessageStatus '%1'").arg(table));
        fatal(QStringLiteral("Соединение с сервисом безопасности было потеряно"));
        return;
    }
}

// Handles failures the same way as journalMessageStatus: each one is fatal.
void CSecurityDaemonIpc::journalOutputMessageStatus(int secrecy, const QString &messageId, const QString &receiver,
                                                    const QString &status, const QString &details)
{
    NIRTA_TRACE;
    QMutexLocker lock(&m_requestMutex);
    const QString prefix = QStringLiteral("Ошибка добавления статуса в журнал исходящих сообщений");
    if (!init(prefix, true))
        return;
    withProtocol([&](CSecurityDaemonIpcClientProtocol *p) {
        p->journalOutputMessageStatus(secrecy, messageId, receiver, status, details);
    });
    QString result;
    switch (waitForResult(m_responseTimeout, &result)) {
    case Outcome::Result:
        if (!result.isEmpty()) {
            Global::log(linkCategory, QStringLiteral("Не удалось добавить статус исходящего сообщения в журнал. %1").arg(result));
            fatal(QStringLiteral("Сервис безопасности сообщает об ошибке добавления статуса исходящего сообщения в журнал\n\n%1")
                      .arg(result));
        }
        return;
    case Outcome::TimedOut:
        Global::log(linkCategory, QStringLiteral("Не удалось дождаться ответа от демона \"безопасности\" в journalOutputMessageStatus"));
        fatal(noAnswer.arg(prefix));
        return;
    case Outcome::ConnectionLost:
        Global::log(linkCategory, QStringLiteral("Соединение с демоном \"безопасности\" было потеряно в journalOutputMessageStatus"));
        fatal(QStringLiteral("Соединение с сервисом безопасности было потеряно"));
        return;
    }
}

// No failure is fatal. The answer is awaited with a separate limit because exporting can take
// longer than other requests.
QString CSecurityDaemonIpc::exportLogs(const QString &path)
{
    NIRTA_TRACE;
    QMutexLocker lock(&m_requestMutex);
    const QString prefix = QStringLiteral("Ошибка экспорта логов");
    if (!init(prefix, false))
        return QStringLiteral("Не удалось соединиться с сервисом безопасности");
    withProtocol([&](CSecurityDaemonIpcClientProtocol *p) { p->exportLogs(path); });
    QString result;
    // The limit is read at the moment of the call, so a changed setting takes effect on the next
    // export.
    switch (waitForResult(Keys::securityDaemonLogsExportResponseTimeout.readNow(), &result)) {
    case Outcome::Result:
        return result;
    case Outcome::TimedOut:
        Global::log(linkCategory, QStringLiteral("Не удалось дождаться ответа от демона \"безопасности\" в exportLogs"));
        return QStringLiteral("Не удалось получить ответ от сервиса безопасности");
    case Outcome::ConnectionLost:
        Global::log(linkCategory, QStringLiteral("Соединение с демоном \"безопасности\" было потеряно в exportLogs"));
        return QStringLiteral("Соединение с сервисом безопасности было потеряно");
    }
    return QString();
}

// Only queues the value and returns without awaiting any answer; internalSync is where the outcome
// is collected. After a fatal failure, values are dropped silently.
void CSecurityDaemonIpc::internalSetSettings(bool uiFile, const QString &key, const QVariant &value)
{
    if (daemonFailed())
        return;
    QMutexLocker lock(&m_requestMutex);
    if (!init(QStringLiteral("Ошибка изменения внутренних настроек"), true))
        return;
    withProtocol([&](CSecurityDaemonIpcClientProtocol *p) { p->setValue(uiFile, key, value); });
}

// True means the settings file is done with these values; false means it keeps them for
// retrySettings. After a fatal failure it reports true so nothing is retried.
bool CSecurityDaemonIpc::internalSync(bool uiFile)
{
    if (daemonFailed())
        return true;
    QMutexLocker lock(&m_requestMutex);
    const QString prefix = QStringLiteral("Ошибка изменения внутренних настроек");
    // A lost interface-settings write is a nuisance, not a reason to stop the program: it is
    // tried again. For the general file init has reported the failure as fatal.
    if (!init(prefix, !uiFile))
        return !uiFile;
    withProtocol([&](CSecurityDaemonIpcClientProtocol *p) { p->sync(uiFile); });
    return settingsSyncAnswer(uiFile, true);
}

// Every value is sent again followed by a sync. No init failure or timeout on this path is fatal,
// so the caller can keep retrying until the daemon is back.
bool CSecurityDaemonIpc::retrySettings(bool uiFile, const QHash<QString, QVariant> &values)
{
    if (daemonFailed())
        return true;
    QMutexLocker lock(&m_requestMutex);
    if (!init(QStringLiteral("Ошибка изменения внутренних настроек"), false))
        return false;
    // All values and the sync are queued within one protocol call. A single answer, the sync's, is
    // then awaited.
    withProtocol([&](CSecurityDaemonIpcClientProtocol *p) {
        for (auto it = values.begin(); it != values.end(); ++it)
            p->setValue(uiFile, it.key(), it.value());
        p->sync(uiFile);
    });
    return settingsSyncAnswer(uiFile, false);
}

// The answer to a settings sync. A daemon that goes away (a restart) takes the values with
// it: that is no reason to end the program, the values are sent again once it is back.
bool CSecurityDaemonIpc::settingsSyncAnswer(bool uiFile, bool timeOutIsFatal)
{
    // Outcomes: an empty result returns true. A daemon error returns true after a warning for the
    // interface file, or after fatal for the general file. A timeout is fatal with true only for
    // the general file when timeOutIsFatal, and otherwise returns false. A lost connection always
    // returns false so the values are resent.
    const QString prefix = QStringLiteral("Ошибка изменения внутренних настроек");
    QString result;
    switch (waitForResult(m_responseTimeout, &result)) {
    case Outcome::Result:
        if (result.isEmpty())
            return true;
        // An interface-settings error goes to the warning handler, or to the log when none is set.
        // It never raises the failure flag, and it still counts as done.
        if (uiFile) {
            ErrorHandler handler;
            {
                QMutexLocker handlersLock(&handlers().mutex);
                handler = handlers().uiWarning;
            }
            if (handler)
                handler(result);
            else
                Global::log(linkCategory, result);
            return true;
        }
        Global::log(linkCategory, QStringLiteral("Не удалось изменить настройки. %1.").arg(result));
        fatal(QStringLiteral("Сервис безопасности сообщает об ошибке изменения настроек\n\n%1").arg(result));
        return true;
    case Outcome::TimedOut:
        Global::log(linkCategory, QStringLiteral("Не удалось дождаться ответа от демона \"безопасности\" в internalSync"));
        // Example: internalSync(false) times out, giving fatal and true. retrySettings(false, …)
        // timing out returns false, as does any interface-file timeout.
        if (!uiFile && timeOutIsFatal) {
            fatal(noAnswer.arg(prefix));
            return true;
        }
        return false;
    case Outcome::ConnectionLost:
        Global::log(linkCategory, QStringLiteral("Соединение с демоном \"безопасности\" было потеряно в internalSync. "
                                                 "Настройки будут переданы повторно"));
        return false;
    }
    return false;
}
