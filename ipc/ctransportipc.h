#pragma once

#include "ipc/handshakestate.h"

#include "ipc/cipcprotocol.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <atomic>

class CTransportIpc;
class QTcpSocket;

// The interface's side of the transport daemon's protocol: handshake, reports turned into
// the facade's signals, and requests queued until the handshake is done.
class CTransportIpcClientProtocol : public CIpcProtocol
{
    Q_OBJECT

public:
    static constexpr qint32 protocolVersion = 18;

    explicit CTransportIpcClientProtocol(CTransportIpc *link, QObject *parent = nullptr);
    QDateTime lastAlive() const;
    int state() const;

public slots:
    void abonentsFileChanged();
    void secrecyFileChanged();
    void generalSettingsChanged();
    void channelsSettingsChanged();
    void channelsEnableSettingsChanged();
    void stopTransport();
    void newMessage(int messageDirType, const QString &messageDirPath);
    void transmitInfoChanged(const QString &messageId);
    void notifyTransport();
    void newTask(const QString &taskFilePath);
    void messageDeleted(int dirType, const QString &messageId);
    void autoDeletionSettingsChanged();
    void autoDeletionResponse(const QString &messageId, bool canDelete);
    void requestChannelsState();

protected:
    void processPacket(CIpcPacket *packet) override;
    CIpcPacketsFactory *createPacketsFactory() override;
    void clear() override;

private:
    void enqueue(const CIpcPacket &packet, const QString &logText);
    void sendOwnVersion();
    void touchAlive();
    // Sends what waits: our version first, then the queued requests once the hello is out.
    void tick();
    bool handshakePacket(CIpcPacket *packet);
    void dispatchPacket(CIpcPacket *packet);

    CTransportIpc *m_link;
    mutable QMutex m_mutex;
    std::atomic<int> m_state{ClientHandshake::Start};
    QList<QByteArray> m_queue;
    QDateTime m_lastAlive;
};

class CTransportIpcWorker : public QThread
{
    Q_OBJECT

public:
    explicit CTransportIpcWorker(CTransportIpc *link);
    void stop();
    CTransportIpcClientProtocol *protocol() const { return m_protocol.load(); }

protected:
    void run() override;

private:
    CTransportIpc *m_link;
    std::atomic<bool> m_stop{false};
    std::atomic<CTransportIpcClientProtocol *> m_protocol{nullptr};
};

// The GUI side of the transport link: starts and stops the worker and carries the
// daemon's reports as queued signals.
class CTransportIpc : public QObject
{
    Q_OBJECT

public:
    explicit CTransportIpc(QObject *parent = nullptr);
    ~CTransportIpc() override;

    void start();
    void stop();
    bool isRunning() const;
    // Local time of the last keep-alive or version from the daemon; null when none.
    QDateTime lastAlive() const;

signals:
    void connected();
    void disconnected();
    void abonentLastQueryChanged(QString filteredName, QDateTime lastQueryUtc);
    void abonentLastAnswerChanged(QString filteredName, QDateTime lastAnswerUtc);
    void newMessage(int messageDirType, QString messageDirPath);
    void updateMessage(QString messageId, bool transit);
    void messageProgress(QString messageId, QStringList filteredAbonentNames, int progress, bool transit);
    void speed(int sended, int received);
    void newTask(QString taskFilePath);
    void channelsState(QByteArray data);
    void stopping();
    void autoDeletionRequest(QString messageId);

private:
    friend class CTransportIpcWorker;
    void connectProxy(CTransportIpcClientProtocol *protocol);

    CTransportIpcWorker *m_worker;
};

// The requests of the GUI to the transport daemon: emitting one of these signals queues the
// matching packet in the worker thread.
class _CTransportIpcProxy : public QObject
{
    Q_OBJECT

public:
    static _CTransportIpcProxy *instance();
    static void deleteInstance();

signals:
    void abonentsFileChanged();
    void secrecyFileChanged();
    void generalSettingsChanged();
    void channelsSettingsChanged();
    void channelsEnableSettingsChanged();
    void stopTransport();
    void newMessage(int messageDirType, const QString &messageDirPath);
    void transmitInfoChanged(const QString &messageId);
    void notifyTransport();
    void newTask(const QString &taskFilePath);
    void messageDeleted(int dirType, const QString &messageId);
    void autoDeletionSettingsChanged();
    void autoDeletionResponse(const QString &messageId, bool canDelete);
    void requestChannelsState();

private:
    _CTransportIpcProxy() = default;
};
