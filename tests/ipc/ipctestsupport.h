#pragma once

// Shared pieces of the IPC tests: hand-made frames, a protocol that records what it is given,
// a connected loopback pair and a view of the log written since a point.

#include "formats/datastream.h"
#include "core/global.h"
#include "core/log.h"
#include "ipc/cipcprotocol.h"
#include "ipc/transportpackets.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>
#include <functional>
#include <memory>

namespace IpcTest {

inline QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A frame with any length field and type, for what no packet class would write.
inline QByteArray rawFrame(qint32 type, const QByteArray &body)
{
    return be32(quint32(4 + body.size())) + be32(quint32(type)) + body;
}

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

inline CPacketNewMessage newMessage(qint32 dirType, const QString &path)
{
    CPacketNewMessage packet;
    packet.dirType = dirType;
    packet.path = path;
    return packet;
}

// The log text written after construction.
class LogWatch
{
public:
    LogWatch()
    {
        Global::log(QStringLiteral("IpcTest"), QStringLiteral("--- mark ---"));
        m_start = QFile(Global::logFilePath()).size();
    }
    QString text() const
    {
        QFile file(Global::logFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        file.seek(m_start);
        return QString::fromUtf8(file.readAll());
    }
    bool contains(const QString &text) const { return this->text().contains(text); }

private:
    qint64 m_start = 0;
};

// Records every call the connection makes into the link.
class RecordingProtocol : public CIpcProtocol
{
public:
    struct Received
    {
        CIpcPacket *object;
        qint32 type;
        QByteArray frame; // the packet as it was during the call
    };

    QList<Received> received;
    int idleTicks = 0;
    int clears = 0;
    int resets = 0;
    int closes = 0;
    std::function<void(CIpcPacket *)> onPacket;

    using CIpcProtocol::declareHandshakeDone;
    using CIpcProtocol::disconnectFromHost;
    using CIpcProtocol::sendFrame;
    using CIpcProtocol::sendPacket;

protected:
    void processPacket(CIpcPacket *packet) override
    {
        if (!packet) {
            ++idleTicks;
            return;
        }
        received.append({packet, packet->type, serializePacket(*packet)});
        if (onPacket)
            onPacket(packet);
    }
    CIpcPacketsFactory *createPacketsFactory() override { return new CTransportIpcPacketsFactory; }
    void reset() override { ++resets; }
    void clear() override { ++clears; }
    void connectionClosed() override { ++closes; }
};

// A protocol on the accepting end of a loopback connection and the raw peer socket.
struct LoopbackLink
{
    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
    std::unique_ptr<RecordingProtocol> protocol;
    std::unique_ptr<QSignalSpy> finished;

    // Connects a fresh peer and hands the accepted socket to the protocol (made if none).
    bool connect()
    {
        if (!server.isListening() && !server.listen(QHostAddress::LocalHost, 0))
            return false;
        peer = std::make_unique<QTcpSocket>();
        peer->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!peer->waitForConnected(5000) || !server.waitForNewConnection(5000))
            return false;
        QTcpSocket *accepted = server.nextPendingConnection();
        if (!accepted)
            return false;
        if (!protocol) {
            protocol = std::make_unique<RecordingProtocol>();
            finished = std::make_unique<QSignalSpy>(protocol.get(), &CIpcProtocol::finished);
        }
        protocol->setSocket(accepted);
        protocol->start();
        return true;
    }

    void send(const QByteArray &bytes)
    {
        peer->write(bytes);
        peer->flush();
    }

    // Exactly n bytes from the protocol's end, or fewer after 5 s.
    QByteArray receive(int n)
    {
        QElapsedTimer timer;
        timer.start();
        while (peer->bytesAvailable() < n && timer.elapsed() < 5000) {
            QCoreApplication::processEvents();
            peer->waitForReadyRead(10);
        }
        return peer->read(n);
    }

    // True once the protocol's end is gone as seen from the peer.
    bool peerDisconnected()
    {
        if (peer->state() == QAbstractSocket::ConnectedState)
            peer->waitForDisconnected(10);
        return peer->state() != QAbstractSocket::ConnectedState;
    }
};

} // namespace IpcTest
