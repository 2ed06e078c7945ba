// Opens connections to a daemon's port and never finishes their handshake, for tests of what
// a daemon allows a peer that has not proved who it is:
//   stallclient PORT COUNT MODE[,MODE...]
// Connection i takes the (i mod n)-th mode: silent (sends nothing), partial (half a version
// frame), version (the version packet, then nothing more), large (the length of a 64 MiB
// frame, then its body for as long as the daemon takes it).
// Prints "OPEN i" once a connection is up, "CLOSED i SENT" when the daemon has closed it
// (SENT: the bytes written to it), and "FAILED i" when it could not be opened. Exits 0 once
// every connection is closed, 1 when some are still open after two minutes, 2 on bad usage.
#include "ipc/cipcpacket.h"
#include "ipc/securitypackets.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr qint64 chunkSize = 64 * 1024;

struct Connection
{
    int index = 0;
    QString mode;
    std::unique_ptr<QTcpSocket> socket;
    qint64 sent = 0;
    qint64 toSend = 0; // what is left of a large frame's body
    bool done = false;
};

void say(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

QByteArray versionFrame()
{
    CPacketIpcSecurityVersion packet;
    packet.version = SecurityPacket::protocolVersion;
    return serializePacket(packet);
}

void write(Connection &c, const QByteArray &bytes)
{
    c.socket->write(bytes);
    c.sent += bytes.size();
}

void feedLargeBody(Connection &c)
{
    while (c.toSend > 0 && c.socket->bytesToWrite() < chunkSize
           && c.socket->state() == QAbstractSocket::ConnectedState) {
        const qint64 n = qMin(chunkSize, c.toSend);
        write(c, QByteArray(int(n), '\x5a'));
        c.toSend -= n;
    }
}

void begin(Connection &c)
{
    say("OPEN " + QByteArray::number(c.index));
    if (c.mode == QLatin1String("partial")) {
        write(c, versionFrame().left(6));
    } else if (c.mode == QLatin1String("version")) {
        write(c, versionFrame());
    } else if (c.mode == QLatin1String("large")) {
        QByteArray head(8, '\0');
        qToBigEndian<quint32>(quint32(maxIpcFrameLength), head.data());
        qToBigEndian<qint32>(SecurityPacket::File, head.data() + 4);
        write(c, head);
        c.toSend = maxIpcFrameLength - 4;
        feedLargeBody(c);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool portOk = false;
    bool countOk = false;
    const quint16 port = args.size() == 4 ? args.at(1).toUShort(&portOk) : 0;
    const int count = args.size() == 4 ? args.at(2).toInt(&countOk) : 0;
    const QStringList modes = args.size() == 4 ? args.at(3).split(QLatin1Char(',')) : QStringList();
    const QStringList known{QStringLiteral("silent"), QStringLiteral("partial"), QStringLiteral("version"),
                            QStringLiteral("large")};
    if (!portOk || !countOk || count <= 0 || modes.isEmpty())
        return 2;
    for (const QString &mode : modes) {
        if (!known.contains(mode))
            return 2;
    }

    std::vector<Connection> connections;
    // Sized once: the handlers below hold references into it.
    connections.resize(size_t(count));
    int left = count;
    auto finish = [&](Connection &c, const char *what) {
        if (c.done)
            return;
        c.done = true;
        say(QByteArray(what) + ' ' + QByteArray::number(c.index) + ' ' + QByteArray::number(c.sent));
        if (--left == 0)
            QCoreApplication::exit(0);
    };
    for (int i = 0; i < count; ++i) {
        Connection &c = connections[size_t(i)];
        c.index = i;
        c.mode = modes.at(i % modes.size());
        c.socket = std::make_unique<QTcpSocket>();
        QTcpSocket *socket = c.socket.get();
        QObject::connect(socket, &QTcpSocket::connected, [&c] { begin(c); });
        // What the daemon answers is of no interest; it must not pile up either.
        QObject::connect(socket, &QTcpSocket::readyRead, [socket] { socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, [&c] { feedLargeBody(c); });
        QObject::connect(socket, &QTcpSocket::disconnected, [&c, &finish] { finish(c, "CLOSED"); });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, [&c, &finish, socket](QAbstractSocket::SocketError) {
            if (socket->state() == QAbstractSocket::ConnectingState || socket->state() == QAbstractSocket::UnconnectedState)
                finish(c, c.sent > 0 || socket->error() != QAbstractSocket::ConnectionRefusedError ? "CLOSED" : "FAILED");
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(1); });
    return app.exec();
}
