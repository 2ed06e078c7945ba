#pragma once

#include "core/global.h"
#include "core/log.h"

#include "ipc/cipcframereader.h"
#include "ipc/cipcpacket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <atomic>

class QTcpSocket;
class QTimer;

// One connection of a daemon link: reads frames from its socket on a 20 ms tick and hands
// each packet to processPacket, and writes frames. Each link derives its own protocol.
// The object, its socket and its timer live on one thread; only stop() and isTimerActive()
// may be called from others.
class CIpcProtocol : public QObject
{
    Q_OBJECT
public:
    explicit CIpcProtocol(QObject *parent = nullptr);
    ~CIpcProtocol() override;

    // Takes ownership; a socket held before (another one) is deleted.
    void setSocket(QTcpSocket *socket);
    QTcpSocket *socket() const { return m_socket; }
    bool isTimerActive() const { return m_timerActive.load(); }
    bool isStopRequested() const { return m_stopRequested.load(); }

    // True for a protocol whose peer must pass a handshake before it is trusted: the
    // accepting side then enforces the handshake limits on it.
    virtual bool hasHandshake() const { return false; }
    // The accepting side of a link asks for this before start(): until the derived protocol
    // declares its handshake done, the connection is dropped after timeoutMs, frames longer
    // than maxFrameLength end it, and the socket buffers little more than one such frame.
    // A peer that has not proved who it is must cost the daemon next to nothing.
    void enforceHandshake(int timeoutMs, qint32 maxFrameLength);
    bool isHandshakeDone() const { return m_handshakeDone.load(); }

    // The answer to a handshake challenge: SHA3-512 of (challenge + secret), every byte
    // XOR 0x13. 64 raw bytes.
    static QByteArray packetDigest(const QByteArray &challenge);

    static constexpr int tickInterval = 20;

    // Runs a tick as soon as the protocol's thread is free, besides the regular ones, so that
    // arriving data and queued requests need not wait for the next 20 ms. Callable from any
    // thread; never runs the tick inside the caller.
    void requestTick();

signals:
    void finished();
    // Emitted once per start(), on the protocol's thread, when the handshake is declared done.
    void handshakeCompleted();

public slots:
    void start();
    void stop();

protected:
    // Given a packet: handle it; it belongs to the protocol's cache and is overwritten by the
    // next frame of its type, so keep nothing of it but copies. Given nullptr: the periodic
    // work of the link, on every tick of a connected socket with no frame pending.
    virtual void processPacket(CIpcPacket *packet) = 0;
    virtual CIpcPacketsFactory *createPacketsFactory() = 0;
    virtual void reset();
    virtual void clear();
    virtual void connectionClosed();

    // Frames are queued and written together with one flush: at the end of the tick that
    // sent them, or, when sent from outside a tick, as soon as the thread is free. The order
    // of frames is the order of the calls.
    void sendFrame(const QByteArray &frame);
    void sendPacket(const CIpcPacket &packet);
    // Writes out the queued frames, then closes the connection. Use this rather than the
    // socket's own disconnectFromHost(), which would lose what is still queued.
    void disconnectFromHost();

    // The peer has passed the handshake: lifts what enforceHandshake() imposed.
    void declareHandshakeDone();

    // The client's side of the handshake, the same on both links: answer the challenge with
    // its digest, wipe both keys, then introduce the user and the application directory.
    template <typename Response, typename Hello>
    void answerChallenge(QByteArray &challenge, const QString &category, int debugKind);

private slots:
    void internalTick();

private:
    // False when the connection must end (a type the factory does not know).
    bool handleFrame(const QByteArray &frame);
    void stopTimer();
    void flushOutgoing();
    void scheduleFlush();
    bool handshakeLimited() const { return m_handshakeTimeout > 0 && !m_handshakeDone.load(); }
    void applyHandshakeLimits();
    void checkHandshakeDeadline();
    void rearmBoundedRead();

    QTcpSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_timerActive{false};
    std::atomic<bool> m_tickQueued{false};
    std::atomic<bool> m_handshakeDone{false};
    bool m_inTick = false;
    bool m_flushQueued = false;
    QByteArray m_outgoing;
    int m_handshakeTimeout = 0; // 0: nothing enforced
    qint32 m_handshakeMaxFrameLength = maxIpcFrameLength;
    QElapsedTimer m_handshakeClock;
    CIpcFrameReader m_reader;
    CIpcPacketsFactory *m_factory = nullptr;
    QMap<int, CIpcPacket *> m_packets;
};

// The shared secret of the handshake digest: "Security/handshakeSecret" of settings.ini
// when present and not empty (its UTF-8 bytes), else the secret built into every program of
// the installation. Never logged, never written back.
QByteArray ipcHandshakeSecret();

template <typename Response, typename Hello>
void CIpcProtocol::answerChallenge(QByteArray &challenge, const QString &category, int debugKind)
{
    Response response;
    response.data = packetDigest(challenge);
    Global::log(category, QStringLiteral("Отправка вторичногшо ключа"), debugKind);
    sendPacket(response);
    response.data.fill('\0');
    response.data.clear();
    challenge.fill('\0');
    challenge.clear();
    Hello hello;
    hello.userName = Global::userName();
    hello.workingDir = Global::appDir().absolutePath();
    Global::log(category, QStringLiteral("Отправка hello пакета. Пользователь %1, рабочий каталог %2")
                              .arg(hello.userName, hello.workingDir),
                debugKind);
    sendPacket(hello);
}
