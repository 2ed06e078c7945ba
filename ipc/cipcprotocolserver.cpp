#include "ipc/cipcprotocolserver.h"

#include "app/log.h"
#include "app/settingskeys.h"
#include "ipc/cipcprotocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

namespace {

const QString category = QStringLiteral("CIpcProtocolServer");

} // namespace

CIpcProtocolServer::CIpcProtocolServer(ProtocolMaker maker, QObject *parent)
    : QTcpServer(parent), m_maker(std::move(maker))
{
    NIRTA_TRACE;
}

CIpcProtocolServer::~CIpcProtocolServer()
{
    NIRTA_TRACE;
    // A QThread destroyed while it runs takes the process down with it.
    close();
}

int CIpcProtocolServer::connectionCount() const
{
    int count = 0;
    for (const _CIpcProtocolServerWorker *worker : m_workers) {
        if (worker->isRunning())
            ++count;
    }
    return count;
}

bool CIpcProtocolServer::isWorking(const QString &address, int port) const
{
    for (const _CIpcProtocolServerWorker *worker : m_workers) {
        if (worker->isRunning() && worker->port() == port && worker->address() == address)
            return true;
    }
    return false;
}

bool CIpcProtocolServer::anyWorkerRunning() const
{
    for (const _CIpcProtocolServerWorker *worker : m_workers) {
        if (worker->isRunning())
            return true;
    }
    return false;
}

void CIpcProtocolServer::close()
{
    NIRTA_TRACE;
    QTcpServer::close();
    for (_CIpcProtocolServerWorker *worker : qAsConst(m_workers)) {
        if (worker->isRunning())
            worker->stop();
    }
    const int maxStopTime = Keys::ipcProtocolMaxStopTime;
    QElapsedTimer timer;
    timer.start();
    while (anyWorkerRunning() && timer.elapsed() < maxStopTime) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    if (!anyWorkerRunning())
        return;
    Global::log(category, QStringLiteral("Некоторые IPC потоки не завершились во время и будут убиты принудительно"));
    for (_CIpcProtocolServerWorker *worker : qAsConst(m_workers)) {
        if (worker->isRunning()) {
            worker->terminate();
            worker->wait();
        }
    }
}

void CIpcProtocolServer::incomingConnection(qintptr descriptor)
{
    NIRTA_TRACE;
    _CIpcProtocolServerWorker *worker = nullptr;
    for (_CIpcProtocolServerWorker *candidate : qAsConst(m_workers)) {
        if (!candidate->isRunning()) {
            worker = candidate;
            break;
        }
    }
    if (!worker) {
        worker = new _CIpcProtocolServerWorker(this);
        connect(worker, &_CIpcProtocolServerWorker::connected, this, &CIpcProtocolServer::connected);
        connect(worker, &_CIpcProtocolServerWorker::disconnected, this, &CIpcProtocolServer::disconnected);
        m_workers.append(worker);
    }
    worker->serve(descriptor, m_maker);
    worker->start(QThread::LowPriority);
}

// --- Worker -------------------------------------------------------------------------------

_CIpcProtocolServerWorker::_CIpcProtocolServerWorker(QObject *parent) : QThread(parent)
{
    NIRTA_TRACE;
}

_CIpcProtocolServerWorker::~_CIpcProtocolServerWorker()
{
    NIRTA_TRACE;
}

void _CIpcProtocolServerWorker::serve(qintptr descriptor, const CIpcProtocolServer::ProtocolMaker &maker)
{
    NIRTA_TRACE;
    QMutexLocker lock(&m_mutex);
    m_descriptor = descriptor;
    m_maker = maker;
    m_stopRequested = false;
    m_protocol = nullptr;
    m_address.clear();
    m_port = 0;
}

void _CIpcProtocolServerWorker::stop()
{
    NIRTA_TRACE;
    QMutexLocker lock(&m_mutex);
    m_stopRequested = true;
    if (m_protocol)
        m_protocol->stop();
}

QString _CIpcProtocolServerWorker::address() const
{
    QMutexLocker lock(&m_mutex);
    return m_address;
}

int _CIpcProtocolServerWorker::port() const
{
    QMutexLocker lock(&m_mutex);
    return m_port;
}

void _CIpcProtocolServerWorker::run()
{
    NIRTA_TRACE;
    QTcpSocket *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(m_descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        Global::log(category, QStringLiteral("Не удалось принять входящее соединение. %1").arg(socket->errorString()));
        delete socket;
        return;
    }
    const QString address = socket->peerAddress().toString();
    const int port = socket->peerPort();
    {
        QMutexLocker lock(&m_mutex);
        m_address = address;
        m_port = port;
    }
    emit connected(address, port);

    CIpcProtocol *protocol = m_maker ? m_maker() : nullptr;
    if (protocol) {
        connect(protocol, &CIpcProtocol::finished, this, &QThread::quit, Qt::DirectConnection);
        protocol->setSocket(socket);
        {
            QMutexLocker lock(&m_mutex);
            m_protocol = protocol;
        }
        protocol->start();
        // A stop that came before the protocol existed still counts; start() has just
        // cleared the protocol's own flag.
        {
            QMutexLocker lock(&m_mutex);
            if (m_stopRequested)
                protocol->stop();
        }
        exec();
        {
            QMutexLocker lock(&m_mutex);
            m_protocol = nullptr;
        }
        delete protocol;
    } else {
        delete socket;
    }
    emit disconnected(address, port);
}
