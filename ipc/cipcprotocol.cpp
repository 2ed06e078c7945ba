#include "ipc/cipcprotocol.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {

const QString category = QStringLiteral("CIpcProtocol");

// Built into both daemons as well; a setting of the installation may replace it.
const char defaultHandshakeSecret[] =
    "Qm4v+Tz8/Kp2r-Lx6*Wb9h:Dq3 Yc7}Nf1{Gs5&Hj0%Ue8#Rk2Vo4-Ma6+Zi9/Pt3*Cw7xEy1Lb";
static_assert(sizeof(defaultHandshakeSecret) - 1 == 75, "the handshake secret is 75 bytes without a terminator");

constexpr char digestMask = 0x13;

// Checked before a frame is turned into text: a hex dump of every frame would cost more
// than the link itself when nobody reads it.
bool ipcDataLogged()
{
    return Global::debugKindOn(dkIpcData);
}

QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

QByteArray ipcHandshakeSecret()
{
    const QString text = Keys::handshakeSecret.value();
    if (!text.isEmpty())
        return text.toUtf8();
    return QByteArray(defaultHandshakeSecret, int(sizeof(defaultHandshakeSecret) - 1));
}

CIpcProtocol::CIpcProtocol(QObject *parent) : QObject(parent)
{
    NIRTA_TRACE;
}

CIpcProtocol::~CIpcProtocol()
{
    NIRTA_TRACE;
    qDeleteAll(m_packets);
    m_packets.clear();
    delete m_socket;
    delete m_timer;
    delete m_factory;
}

void CIpcProtocol::setSocket(QTcpSocket *socket)
{
    NIRTA_TRACE;
    if (socket == m_socket)
        return;
    delete m_socket;
    m_socket = socket;
    // Owned from now on: a parent (a server that handed the socket out) must not delete it
    // behind our back.
    if (m_socket && m_socket->parent())
        m_socket->setParent(nullptr);
    m_reader.setDevice(m_socket);
    if (m_socket)
        connect(m_socket, &QIODevice::readyRead, this, &CIpcProtocol::requestTick);
    applyHandshakeLimits();
}

void CIpcProtocol::enforceHandshake(int timeoutMs, qint32 maxFrameLength)
{
    NIRTA_TRACE;
    m_handshakeTimeout = qMax(timeoutMs, 1);
    m_handshakeMaxFrameLength = qBound(minIpcFrameLength, maxFrameLength, maxIpcFrameLength);
    applyHandshakeLimits();
}

void CIpcProtocol::applyHandshakeLimits()
{
    if (m_handshakeTimeout <= 0)
        return;
    const bool limited = handshakeLimited();
    m_reader.setMaxLength(limited ? m_handshakeMaxFrameLength : maxIpcFrameLength);
    // Without a bound QTcpSocket takes in whatever the peer sends, whatever the reader
    // thinks of it. Room for one whole frame and its length is all a handshake needs.
    if (m_socket)
        m_socket->setReadBufferSize(limited ? 4 + qint64(m_handshakeMaxFrameLength) : 0);
}

void CIpcProtocol::declareHandshakeDone()
{
    NIRTA_TRACE;
    if (m_handshakeDone.exchange(true))
        return;
    applyHandshakeLimits();
    emit handshakeCompleted();
}

void CIpcProtocol::checkHandshakeDeadline()
{
    if (!handshakeLimited() || m_stopRequested.load() || m_handshakeClock.elapsed() <= m_handshakeTimeout)
        return;
    const QString peer = m_socket ? QStringLiteral("%1:%2").arg(m_socket->peerAddress().toString()).arg(m_socket->peerPort())
                                  : QString();
    Global::log(category, QStringLiteral("Рукопожатие с %1 не завершено за %2 мс. Разрыв соединения.")
                              .arg(peer)
                              .arg(m_handshakeTimeout));
    m_stopRequested.store(true);
}

void CIpcProtocol::rearmBoundedRead()
{
    // A socket with a bounded buffer stops reading when the buffer is full and starts again
    // only once a read has emptied it. Frames taken out of a full buffer can leave the start
    // of the next one behind, and then nothing would ever complete it: setting the bound
    // anew lets the socket read up to the bound again.
    if (!m_socket || m_socket->bytesAvailable() == 0)
        return;
    const qint64 bound = m_socket->readBufferSize();
    m_socket->setReadBufferSize(0);
    m_socket->setReadBufferSize(bound);
}

void CIpcProtocol::requestTick()
{
    if (!m_timerActive.load() || m_tickQueued.exchange(true))
        return;
    // Queued even on the protocol's own thread: a tick must never run inside a write that
    // is waiting for its bytes to leave, or inside another tick.
    QMetaObject::invokeMethod(this, [this] {
        m_tickQueued.store(false);
        if (m_timerActive.load())
            internalTick();
    }, Qt::QueuedConnection);
}

void CIpcProtocol::start()
{
    NIRTA_TRACE;
    if (!m_timer) {
        m_timer = new QTimer;
        m_timer->setInterval(tickInterval);
        connect(m_timer, &QTimer::timeout, this, &CIpcProtocol::internalTick);
    }
    if (!m_factory)
        m_factory = createPacketsFactory();
    clear();
    reset();
    m_stopRequested.store(false);
    m_reader.reset();
    m_handshakeDone.store(false);
    applyHandshakeLimits();
    m_handshakeClock.start();
    m_timer->start();
    m_timerActive.store(true);
}

void CIpcProtocol::stop()
{
    NIRTA_TRACE;
    m_stopRequested.store(true);
}

void CIpcProtocol::reset()
{
}

void CIpcProtocol::clear()
{
}

void CIpcProtocol::connectionClosed()
{
}

void CIpcProtocol::stopTimer()
{
    if (m_timer)
        m_timer->stop();
    m_timerActive.store(false);
}

// Runs every 20 ms and so carries no function trace.
void CIpcProtocol::internalTick()
{
    // Whatever the tick sends goes out in one write when it ends, however it ends.
    struct TickScope
    {
        CIpcProtocol *protocol;
        explicit TickScope(CIpcProtocol *p) : protocol(p) { protocol->m_inTick = true; }
        ~TickScope()
        {
            protocol->m_inTick = false;
            protocol->flushOutgoing();
        }
    } scope(this);

    const bool connected = m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    checkHandshakeDeadline();
    if (m_stopRequested.load()) {
        stopTimer();
        if (m_socket)
            disconnectFromHost();
        clear();
        emit finished();
        return;
    }
    for (;;) {
        QByteArray frame;
        const CIpcFrameReader::Result result = m_reader.read(&frame);
        if (result == CIpcFrameReader::Frame) {
            if (!handleFrame(frame))
                return;
            continue;
        }
        if (result == CIpcFrameReader::BadLength) {
            Global::log(category,
                        QStringLiteral("Недопустимая длина кадра %1. Разрыв соединения.").arg(m_reader.badLength()));
            m_stopRequested.store(true);
            // Dropped now rather than on the next tick: the peer is likely still sending.
            requestTick();
            return;
        }
        if (handshakeLimited() && (result == CIpcFrameReader::NeedHeader || result == CIpcFrameReader::NeedBody))
            rearmBoundedRead();
        if (result == CIpcFrameReader::NeedHeader && connected) {
            processPacket(nullptr);
            return;
        }
        // A partial frame, a null length (the next header is read on the next tick) or
        // nothing more from a socket that is gone.
        break;
    }
    if (connected)
        return;
    stopTimer();
    connectionClosed();
    clear();
    emit finished();
}

bool CIpcProtocol::handleFrame(const QByteArray &frame)
{
    if (ipcDataLogged())
        Global::log(category, QStringLiteral("Чтение: %1").arg(hexText(frame)), dkIpcData);
    const qint32 type = CIpcFrameReader::frameType(frame);
    CIpcPacket *packet = m_packets.value(type);
    if (!packet) {
        packet = m_factory ? m_factory->createPacket(type) : nullptr;
        if (!packet) {
            Global::log(category,
                        QStringLiteral("Фабрика протоколов не смогла создать пакет для типа %1. Остановка.").arg(type));
            m_reader.reset();
            m_stopRequested.store(true);
            return false;
        }
        m_packets.insert(type, packet);
    }
    if (!CIpcFrameReader::readBody(frame, packet)) {
        // One broken body says nothing about the frames around it: the length kept the
        // stream in step, so only this packet is lost.
        Global::log(category, QStringLiteral("Тело пакета типа %1 (%2 байт) повреждено. Пакет пропущен.")
                                  .arg(type)
                                  .arg(frame.size() - 4));
        return true;
    }
    processPacket(packet);
    return true;
}

void CIpcProtocol::sendFrame(const QByteArray &frame)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        Global::log(category, QStringLiteral("Попытка записать данные в несоединенный сокет"));
        if (m_socket)
            disconnectFromHost();
        return;
    }
    if (ipcDataLogged())
        Global::log(category, QStringLiteral("Запись: %1").arg(hexText(frame)), dkIpcData);
    m_outgoing.append(frame);
    if (!m_inTick)
        scheduleFlush();
}

void CIpcProtocol::scheduleFlush()
{
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_flushQueued = false;
        flushOutgoing();
    }, Qt::QueuedConnection);
}

void CIpcProtocol::flushOutgoing()
{
    if (m_outgoing.isEmpty())
        return;
    QByteArray pending;
    pending.swap(m_outgoing);
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        // The connection went away after the frames were queued: they cannot be delivered.
        Global::log(category, QStringLiteral("Попытка записать данные в несоединенный сокет"));
        return;
    }
    const int maxWriteTime = Keys::ipcSocketMaxWriteTime;
    if (!Global::writeAll(m_socket, pending, maxWriteTime)) {
        Global::log(category, QStringLiteral("Не удалось записать данные в сокет за отведенное время. %1. Разрыв "
                                             "соединения.")
                                  .arg(m_socket->errorString()));
        m_socket->disconnectFromHost();
        return;
    }
    m_socket->flush();
}

void CIpcProtocol::disconnectFromHost()
{
    flushOutgoing();
    if (m_socket)
        m_socket->disconnectFromHost();
}

void CIpcProtocol::sendPacket(const CIpcPacket &packet)
{
    sendFrame(serializePacket(packet));
}

QByteArray CIpcProtocol::packetDigest(const QByteArray &challenge)
{
    QByteArray secret = ipcHandshakeSecret();
    QByteArray mixed;
    mixed.reserve(challenge.size() + secret.size());
    mixed.append(challenge);
    mixed.append(secret);
    for (char &byte : mixed)
        byte = char(byte ^ digestMask);
    const QByteArray digest = QCryptographicHash::hash(mixed, QCryptographicHash::RealSha3_512);
    // The secret and what is derived from it do not linger in freed memory.
    mixed.fill('\0');
    secret.fill('\0');
    return digest;
}
