#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QTcpServer>
#include <QThread>
#include <functional>
#include <memory>

class CIpcProtocol;
class _CIpcProtocolServerWorker;
class _CIpcHandshakeQuota;

// The daemon side of a link. A few worker threads, each with its own event loop, host every
// accepted connection; a connection's socket and protocol are made on the worker that
// serves it, the one with the fewest connections. Until its protocol (one that has a
// handshake) declares the handshake done, a connection has a deadline and a small frame
// limit, and counts against a quota per peer user and a global one: a local user who stalls
// handshakes by the hundred costs the daemon little and keeps nobody else from being served.
class CIpcProtocolServer : public QTcpServer
{
    Q_OBJECT
public:
    // Called on the worker thread of each connection; returns a new protocol that the
    // worker owns.
    using ProtocolMaker = std::function<CIpcProtocol *()>;

    // Reads "Details/ipcServerThreads" and the handshake limits ("Details/ipcHandshake...").
    explicit CIpcProtocolServer(ProtocolMaker maker, QObject *parent = nullptr);
    ~CIpcProtocolServer() override;

    int connectionCount() const;
    bool isWorking(const QString &address, int port) const;
    // Stops listening, asks every connection to stop, waits up to
    // "Details/ipcProtocolMaxStopTime" and terminates the workers whose connections are
    // still running. No worker thread runs afterwards.
    void close();

signals:
    void connected(QString address, int port);
    void disconnected(QString address, int port);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    _CIpcProtocolServerWorker *leastLoadedWorker();

    ProtocolMaker m_maker;
    int m_threads;
    int m_handshakeTimeout;
    qint32 m_handshakeMaxFrameLength;
    int m_handshakesPerUser;
    int m_handshakesTotal;
    int m_connectionsPerUser;
    std::unique_ptr<_CIpcHandshakeQuota> m_quota;
    QList<_CIpcProtocolServerWorker *> m_workers;
};

// Connections whose handshake is not done yet, per user id of the peer and in all, and
// connections past their handshake per user. Taken on the listening thread, given back on
// the workers'.
class _CIpcHandshakeQuota
{
public:
    // Empty when there is room for one more of the user, else why there is none.
    QString take(qint64 user, int perUser, int total);
    void giveBack(qint64 user);
    QString takeWorking(qint64 user, int perUser);
    void giveBackWorking(qint64 user);
    void clear();

private:
    QMutex m_mutex;
    QHash<qint64, int> m_perUser;
    QHash<qint64, int> m_workingPerUser;
    int m_total = 0;
};

// One thread of the pool: an event loop that hosts many connections.
class _CIpcProtocolServerWorker : public QThread
{
    Q_OBJECT
public:
    struct Limits
    {
        int handshakeTimeout;
        qint32 handshakeMaxFrameLength;
        int connectionsPerUser;
    };

    _CIpcProtocolServerWorker(const CIpcProtocolServer::ProtocolMaker &maker, const Limits &limits,
                              _CIpcHandshakeQuota *quota, QObject *parent);
    ~_CIpcProtocolServerWorker() override;

    // Starts the thread if it is not running and lets it accept connections again.
    void resume();
    // Hands an accepted connection over, counted in the quota for `user`; its socket and
    // protocol are made on this thread. Any thread.
    void serve(qintptr descriptor, qint64 user);
    // Asks every protocol of this worker to stop; a connection still on its way here is
    // closed when it arrives. Any thread.
    void stopAll();
    // Connections handed over and not yet ended.
    int load() const;
    bool hosts(const QString &address, int port) const;
    // After terminate(): what the thread held is given up for lost (it may be in any
    // state), but the peers are cut off so that none waits for an answer.
    void abandon();

signals:
    void connected(QString address, int port);
    void disconnected(QString address, int port);

protected:
    void run() override;

private:
    struct Connection
    {
        CIpcProtocol *protocol;
        QString address;
        int port;
        qint64 user;
        qintptr descriptor;
        bool awaitingHandshake;
        bool working;
    };

    // These run on the worker's thread.
    void open(qintptr descriptor, qint64 user);
    void handshakeDone(CIpcProtocol *protocol);
    void end(CIpcProtocol *protocol);
    void endAll();

    CIpcProtocolServer::ProtocolMaker m_maker;
    Limits m_limits;
    _CIpcHandshakeQuota *m_quota;
    // Lives on the worker's thread: what is queued to it runs there.
    QObject *m_context;
    mutable QMutex m_mutex;
    // Guarded by m_mutex.
    QList<Connection> m_connections;
    int m_load = 0;
    bool m_stopping = false;
};
