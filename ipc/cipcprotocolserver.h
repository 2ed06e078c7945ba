#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QTcpServer>
#include <QThread>
#include <functional>

class CIpcProtocol;
class _CIpcProtocolServerWorker;

// The daemon side of a link: every accepted connection runs its own protocol object on its
// own worker thread. Worker threads are reused once their connection has ended.
class CIpcProtocolServer : public QTcpServer
{
    Q_OBJECT
public:
    // Called on the worker thread of each connection; returns a new protocol that the
    // worker owns.
    using ProtocolMaker = std::function<CIpcProtocol *()>;

    explicit CIpcProtocolServer(ProtocolMaker maker, QObject *parent = nullptr);
    ~CIpcProtocolServer() override;

    int connectionCount() const;
    bool isWorking(const QString &address, int port) const;
    // Stops listening, asks every connection to stop, waits up to
    // "Details/ipcProtocolMaxStopTime" and terminates the workers that are still running.
    void close();

signals:
    void connected(QString address, int port);
    void disconnected(QString address, int port);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    bool anyWorkerRunning() const;

    ProtocolMaker m_maker;
    QList<_CIpcProtocolServerWorker *> m_workers;
};

class _CIpcProtocolServerWorker : public QThread
{
    Q_OBJECT
public:
    explicit _CIpcProtocolServerWorker(QObject *parent = nullptr);
    ~_CIpcProtocolServerWorker() override;

    // Hands the next connection to the worker; called before start() while it is idle.
    void serve(qintptr descriptor, const CIpcProtocolServer::ProtocolMaker &maker);
    // Sets stopRequested on the protocol, or on the one about to be made. Any thread.
    void stop();

    QString address() const;
    int port() const;

signals:
    void connected(QString address, int port);
    void disconnected(QString address, int port);

protected:
    void run() override;

private:
    qintptr m_descriptor = -1;
    CIpcProtocolServer::ProtocolMaker m_maker;
    mutable QMutex m_mutex;
    // Guarded by m_mutex.
    CIpcProtocol *m_protocol = nullptr;
    bool m_stopRequested = false;
    QString m_address;
    int m_port = 0;
};
