/*
 * Accepts daemon connections, names the peer's user id from the kernel, charges the handshake
 * quota and hands the descriptor to a worker thread, which builds the socket and protocol on its
 * own event loop. A worker's load rises in serve() before the connection is queued and falls in
 * open()'s failure paths or in end(). The handshake quota taken at accept is returned in open()
 * for links without a handshake, in handshakeDone() once the handshake is declared, or in end() or
 * drop otherwise. A connection past its handshake holds a per-user working slot until end().
 * close() stops everything, waits, terminates stragglers and then resets the quota.
 */
#include "ipc/cipcprotocolserver.h"

#include "core/log.h"
#include "core/settingskeys.h"
#include "ipc/cipcprotocol.h"
#include "platform/peercredentials.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString category = QStringLiteral("CIpcProtocolServer");

// The port is read from the family's own struct, converted from network order; any family other
// than IPv4 or IPv6 leaves the port as SocketEnd sets it.
Platform::SocketEnd endOf(const sockaddr_storage &address)
{
    Platform::SocketEnd end;
    end.address = QHostAddress(reinterpret_cast<const sockaddr *>(&address));
    if (address.ss_family == AF_INET)
        end.port = ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    else if (address.ss_family == AF_INET6)
        end.port = ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return end;
}

// The user id owning the other end of an accepted connection, -1 when the kernel's tables
// do not tell; *peer gets "address:port" for the log.
qint64 peerUser(qintptr descriptor, QString *peer)
{
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localSize = sizeof local;
    socklen_t remoteSize = sizeof remote;
    // If either end cannot be read, -1 is returned and incomingConnection() rejects the
    // connection.
    if (::getsockname(int(descriptor), reinterpret_cast<sockaddr *>(&local), &localSize) != 0
        || ::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&remote), &remoteSize) != 0)
        return -1;
    const Platform::SocketEnd remoteEnd = endOf(remote);
    *peer = QStringLiteral("%1:%2").arg(remoteEnd.address.toString()).arg(remoteEnd.port);
    // Both ends are needed to find the connection in the kernel's tables; an empty optional
    // becomes -1.
    const std::optional<uint> uid = Platform::loopbackPeerUid(endOf(local), remoteEnd);
    return uid ? qint64(*uid) : -1;
}

} // namespace

// The settings are read once: workers copy the limits when they are created, so later changes
// reach only new workers. The quota is owned here and shared with every worker by pointer.
CIpcProtocolServer::CIpcProtocolServer(ProtocolMaker maker, QObject *parent)
    : QTcpServer(parent),
      m_maker(std::move(maker)),
      // Read here, on the daemon's main thread: a first read may write the default back.
      m_threads(Keys::ipcServerThreads),
      m_handshakeTimeout(Keys::ipcHandshakeTimeout),
      m_handshakeMaxFrameLength(Keys::ipcHandshakeMaxFrameLength),
      m_handshakesPerUser(Keys::ipcHandshakesPerUser),
      m_handshakesTotal(Keys::ipcHandshakesTotal),
      m_connectionsPerUser(Keys::ipcConnectionsPerUser),
      m_quota(std::make_unique<_CIpcHandshakeQuota>())
{
    NIRTA_TRACE;
}

CIpcProtocolServer::~CIpcProtocolServer()
{
    NIRTA_TRACE;
    // A QThread destroyed while it runs takes the process down with it.
    close();
}

// Each worker's load is read under that worker's own mutex, so the sum is not one consistent
// snapshot across workers.
int CIpcProtocolServer::connectionCount() const
{
    int count = 0;
    for (const _CIpcProtocolServerWorker *worker : m_workers)
        count += worker->load();
    return count;
}

// A connection is listed only after open() has adopted its socket on the worker, so one still
// queued to a worker is not found.
bool CIpcProtocolServer::isWorking(const QString &address, int port) const
{
    for (const _CIpcProtocolServerWorker *worker : m_workers) {
        if (worker->hosts(address, port))
            return true;
    }
    return false;
}

void CIpcProtocolServer::close()
{
    NIRTA_TRACE;
    // Listening stops first, so no new incomingConnection() arrives while the connections are
    // being stopped.
    QTcpServer::close();
    for (_CIpcProtocolServerWorker *worker : qAsConst(m_workers))
        worker->stopAll();
    const int maxStopTime = Keys::ipcProtocolMaxStopTime;
    QElapsedTimer timer;
    timer.start();
    // Events are processed so that the workers' queued disconnected signals reach this thread; the
    // count is polled about every millisecond until maxStopTime runs out.
    while (connectionCount() > 0 && timer.elapsed() < maxStopTime) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    if (connectionCount() > 0) {
        Global::log(category, QStringLiteral("Некоторые IPC потоки не завершились во время и будут убиты принудительно"));
        // The list is copied because workers are removed from m_workers inside the loop.
        const QList<_CIpcProtocolServerWorker *> workers = m_workers;
        for (_CIpcProtocolServerWorker *worker : workers) {
            // A worker with no connections left is only quit in the next loop.
            if (worker->load() == 0)
                continue;
            worker->terminate();
            worker->wait();
            // abandon() runs after wait(), so the dead thread cannot touch its connections while
            // they are cut off.
            worker->abandon();
            // Whatever it left behind belongs to a dead event loop: a later connection gets
            // a fresh thread.
            m_workers.removeOne(worker);
            delete worker;
        }
    }
    // The remaining workers have no connections; quitting their loop lets run() reach endAll(),
    // and a worker that does not end within maxStopTime is terminated.
    for (_CIpcProtocolServerWorker *worker : qAsConst(m_workers)) {
        worker->quit();
        if (!worker->wait(maxStopTime)) {
            worker->terminate();
            worker->wait();
        }
    }
    // Terminated workers never gave back what they held, so the counts are reset here.
    m_quota->clear();
}

_CIpcProtocolServerWorker *CIpcProtocolServer::leastLoadedWorker()
{
    // The first worker with the lowest load wins ties. Example: m_threads 4 and loads {2, 3}: best
    // has 2, but the pool has only 2 threads, so a third is made.
    _CIpcProtocolServerWorker *best = nullptr;
    int bestLoad = 0;
    for (_CIpcProtocolServerWorker *worker : qAsConst(m_workers)) {
        const int load = worker->load();
        if (!best || load < bestLoad) {
            best = worker;
            bestLoad = load;
        }
    }
    // Threads are added only while every one has work: a daemon with one client runs one.
    if (best && (bestLoad == 0 || m_workers.size() >= m_threads))
        return best;
    // The worker's signals are emitted on its own thread and reach this object queued, on the
    // server's thread.
    auto *worker = new _CIpcProtocolServerWorker(m_maker, {m_handshakeTimeout, m_handshakeMaxFrameLength, m_connectionsPerUser},
                                                 m_quota.get(), this);
    connect(worker, &_CIpcProtocolServerWorker::connected, this, &CIpcProtocolServer::connected);
    connect(worker, &_CIpcProtocolServerWorker::disconnected, this, &CIpcProtocolServer::disconnected);
    m_workers.append(worker);
    return worker;
}

void CIpcProtocolServer::incomingConnection(qintptr descriptor)
{
    NIRTA_TRACE;
    QString peer;
    const qint64 user = peerUser(descriptor, &peer);
    // Whoever the kernel cannot name has no quota to count against, and no hello of theirs
    // could be checked.
    if (user < 0) {
        Global::log(category, QStringLiteral("Соединение %1 отклонено: не удалось определить владельца соединения.").arg(peer));
        ::close(int(descriptor));
        return;
    }
    // The quota is taken for every link, with or without a handshake; open() gives it back at once
    // for links without one.
    const QString refusal = m_quota->take(user, m_handshakesPerUser, m_handshakesTotal);
    if (!refusal.isEmpty()) {
        Global::log(category, QStringLiteral("Соединение %1 отклонено: %2.").arg(peer, refusal));
        ::close(int(descriptor));
        return;
    }
    _CIpcProtocolServerWorker *worker = leastLoadedWorker();
    // resume() comes before serve(): it restarts a thread ended by close() and clears m_stopping,
    // and the queued open() waits on the context until the thread's event loop runs.
    worker->resume();
    worker->serve(descriptor, user);
}

// --- Quota --------------------------------------------------------------------------------

QString _CIpcHandshakeQuota::take(qint64 user, int perUser, int total)
{
    QMutexLocker lock(&m_mutex);
    // value() gives 0 for a user not yet counted. Example: perUser 3 and 3 pending: refused.
    const int mine = m_perUser.value(user);
    if (mine >= perUser) {
        return QStringLiteral("у пользователя uid %1 уже %2 соединений без завершенного рукопожатия").arg(user).arg(mine);
    }
    // The per-user check comes first, so when both limits are full the refusal names the user.
    if (m_total >= total)
        return QStringLiteral("всего уже %1 соединений без завершенного рукопожатия").arg(m_total);
    m_perUser.insert(user, mine + 1);
    ++m_total;
    return QString();
}

void _CIpcHandshakeQuota::giveBack(qint64 user)
{
    QMutexLocker lock(&m_mutex);
    // An unknown user is ignored and the total is left alone, so a giveBack after clear() does not
    // push m_total below zero.
    auto it = m_perUser.find(user);
    if (it == m_perUser.end())
        return;
    if (--it.value() <= 0)
        m_perUser.erase(it);
    --m_total;
}

QString _CIpcHandshakeQuota::takeWorking(qint64 user, int perUser)
{
    QMutexLocker lock(&m_mutex);
    int &mine = m_workingPerUser[user];
    if (mine >= perUser)
        return QStringLiteral("у пользователя uid %1 уже %2 соединений").arg(user).arg(mine);
    ++mine;
    return QString();
}

void _CIpcHandshakeQuota::giveBackWorking(qint64 user)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_workingPerUser.find(user);
    if (it != m_workingPerUser.end() && --it.value() <= 0)
        m_workingPerUser.erase(it);
}

void _CIpcHandshakeQuota::clear()
{
    QMutexLocker lock(&m_mutex);
    m_perUser.clear();
    m_workingPerUser.clear();
    m_total = 0;
}

// --- Worker -------------------------------------------------------------------------------

_CIpcProtocolServerWorker::_CIpcProtocolServerWorker(const CIpcProtocolServer::ProtocolMaker &maker,
                                                     const Limits &limits, _CIpcHandshakeQuota *quota,
                                                     QObject *parent)
    : QThread(parent), m_maker(maker), m_limits(limits), m_quota(quota), m_context(new QObject)
{
    NIRTA_TRACE;
    m_context->moveToThread(this);
}

_CIpcProtocolServerWorker::~_CIpcProtocolServerWorker()
{
    NIRTA_TRACE;
    // The thread has ended: nothing runs on the context any more.
    delete m_context;
}

void _CIpcProtocolServerWorker::resume()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = false;
    }
    if (!isRunning())
        start(QThread::LowPriority);
}

void _CIpcProtocolServerWorker::serve(qintptr descriptor, qint64 user)
{
    {
        QMutexLocker lock(&m_mutex);
        // The load rises before open() is queued, so leastLoadedWorker() and close() see the
        // connection at once.
        ++m_load;
    }
    QMetaObject::invokeMethod(m_context, [this, descriptor, user] { open(descriptor, user); }, Qt::QueuedConnection);
}

// A connection whose protocol is still being made has a null protocol here; open() sees m_stopping
// when it finishes.
void _CIpcProtocolServerWorker::stopAll()
{
    NIRTA_TRACE;
    QMutexLocker lock(&m_mutex);
    m_stopping = true;
    for (const Connection &connection : qAsConst(m_connections)) {
        if (connection.protocol) {
            connection.protocol->stop();
            // The tick is requested so the stop takes effect without waiting for the next 20 ms
            // tick.
            connection.protocol->requestTick();
        }
    }
}

int _CIpcProtocolServerWorker::load() const
{
    QMutexLocker lock(&m_mutex);
    return m_load;
}

bool _CIpcProtocolServerWorker::hosts(const QString &address, int port) const
{
    QMutexLocker lock(&m_mutex);
    for (const Connection &connection : m_connections) {
        if (connection.port == port && connection.address == address)
            return true;
    }
    return false;
}

void _CIpcProtocolServerWorker::abandon()
{
    QMutexLocker lock(&m_mutex);
    // shutdown() cuts the peers off without closing the descriptors, which still belong to the
    // dead thread's sockets.
    for (const Connection &connection : qAsConst(m_connections))
        ::shutdown(int(connection.descriptor), SHUT_RDWR);
    m_connections.clear();
    m_load = 0;
}

void _CIpcProtocolServerWorker::run()
{
    // exec() returns when close() quits the loop; endAll() then ends whatever is still registered.
    exec();
    endAll();
}

void _CIpcProtocolServerWorker::open(qintptr descriptor, qint64 user)
{
    NIRTA_TRACE;
    // drop undoes both serve() and the quota taken at accept: it closes the descriptor, returns
    // the handshake quota and lowers the load.
    auto drop = [this, descriptor, user] {
        ::close(int(descriptor));
        m_quota->giveBack(user);
        QMutexLocker lock(&m_mutex);
        --m_load;
    };
    {
        QMutexLocker lock(&m_mutex);
        // A connection that arrives after stopAll() is dropped without a socket being made.
        if (m_stopping) {
            lock.unlock();
            drop();
            return;
        }
    }
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        Global::log(category, QStringLiteral("Не удалось принять входящее соединение. %1").arg(socket->errorString()));
        delete socket;
        drop();
        return;
    }
    const QString address = socket->peerAddress().toString();
    const int port = socket->peerPort();
    {
        QMutexLocker lock(&m_mutex);
        // The entry is registered with a null protocol and awaitingHandshake set, so hosts() finds
        // it while the protocol is made.
        m_connections.append({nullptr, address, port, user, descriptor, true, false});
    }
    emit connected(address, port);

    // An empty maker or a null result undoes the connection, and disconnected is emitted to pair
    // the connected already sent.
    CIpcProtocol *protocol = m_maker ? m_maker() : nullptr;
    if (!protocol) {
        delete socket;
        m_quota->giveBack(user);
        {
            QMutexLocker lock(&m_mutex);
            m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                               [descriptor](const Connection &c) { return c.descriptor == descriptor; }),
                                m_connections.end());
            --m_load;
        }
        emit disconnected(address, port);
        return;
    }
    protocol->setSocket(socket);
    if (protocol->hasHandshake()) {
        protocol->enforceHandshake(m_limits.handshakeTimeout, m_limits.handshakeMaxFrameLength);
        connect(protocol, &CIpcProtocol::handshakeCompleted, m_context, [this, protocol] { handshakeDone(protocol); });
    }
    // Queued: the protocol is deleted there, and it emits from inside its own tick.
    connect(protocol, &CIpcProtocol::finished, m_context, [this, protocol] { end(protocol); }, Qt::QueuedConnection);
    protocol->start();
    // Nothing to wait for on a link without a handshake.
    const bool awaitingHandshake = protocol->hasHandshake();
    // A link without a handshake never sets working, so the per-user connection limit does not
    // count it.
    if (!awaitingHandshake)
        m_quota->giveBack(user);
    QMutexLocker lock(&m_mutex);
    // Only the entry for this descriptor that has no protocol yet is filled in.
    for (Connection &connection : m_connections) {
        if (connection.descriptor == descriptor && !connection.protocol) {
            connection.protocol = protocol;
            connection.awaitingHandshake = awaitingHandshake;
        }
    }
    // A stop asked for while the protocol was being made still counts: start() has just
    // cleared the protocol's own flag.
    if (m_stopping)
        protocol->stop();
}

// The worker's mutex is held while the quota's mutex is taken; the quota never takes the worker's,
// so the two never lock in opposite order.
void _CIpcProtocolServerWorker::handshakeDone(CIpcProtocol *protocol)
{
    qint64 user = -1;
    QString refusal;
    {
        QMutexLocker lock(&m_mutex);
        auto it = std::find_if(m_connections.begin(), m_connections.end(),
                               [protocol](const Connection &c) { return c.protocol == protocol; });
        // Only the first completion counts; a later handshakeCompleted signal for the same
        // connection returns here.
        if (it == m_connections.end() || !it->awaitingHandshake)
            return;
        it->awaitingHandshake = false;
        user = it->user;
        refusal = m_quota->takeWorking(user, m_limits.connectionsPerUser);
        it->working = refusal.isEmpty();
    }
    // The handshake slot is returned whether the working slot was granted or refused.
    m_quota->giveBack(user);
    if (!refusal.isEmpty()) {
        Global::log(category, QStringLiteral("Соединение отклонено после рукопожатия: %1.").arg(refusal));
        // A refused connection keeps working false, so end() gives no working slot back for it.
        protocol->stop();
        protocol->requestTick();
    }
}

// The entry is removed under the mutex first; a second end() for the same protocol finds nothing
// and returns.
void _CIpcProtocolServerWorker::end(CIpcProtocol *protocol)
{
    NIRTA_TRACE;
    Connection connection{};
    {
        QMutexLocker lock(&m_mutex);
        auto it = std::find_if(m_connections.begin(), m_connections.end(),
                               [protocol](const Connection &c) { return c.protocol == protocol; });
        if (it == m_connections.end())
            return;
        connection = *it;
        m_connections.erase(it);
    }
    if (connection.awaitingHandshake)
        m_quota->giveBack(connection.user);
    if (connection.working)
        m_quota->giveBackWorking(connection.user);
    delete protocol;
    {
        QMutexLocker lock(&m_mutex);
        --m_load;
    }
    emit disconnected(connection.address, connection.port);
}

// The protocols are collected first because end() takes the mutex itself.
void _CIpcProtocolServerWorker::endAll()
{
    // Normally empty: close() quits a worker once its connections have ended.
    QList<CIpcProtocol *> protocols;
    {
        QMutexLocker lock(&m_mutex);
        for (const Connection &connection : qAsConst(m_connections)) {
            if (connection.protocol)
                protocols.append(connection.protocol);
        }
    }
    for (CIpcProtocol *protocol : qAsConst(protocols))
        end(protocol);
}
