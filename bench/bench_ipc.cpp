// Small frames over loopback: frames per second and round-trip latency through
// CIpcProtocol (a 20 ms tick plus a tick on arriving data), beside a plain event-driven
// QTcpSocket loop measured in the same run.
#include "core/global.h"
#include "ipc/cipcprotocol.h"
#include "ipc/cipcprotocolserver.h"
#include "ipc/transportpackets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Sends every packet straight back.
class EchoProtocol : public CIpcProtocol
{
protected:
    void processPacket(CIpcPacket *packet) override
    {
        if (packet)
            sendPacket(*packet);
    }
    CIpcPacketsFactory *createPacketsFactory() override { return new CTransportIpcPacketsFactory; }
};

class BenchClient : public CIpcProtocol
{
    Q_OBJECT

public:
    enum Mode { Throughput, Latency };
    BenchClient(Mode mode, int count) : m_mode(mode), m_count(count) {}
    std::vector<qint64> rtts;
    qint64 elapsedNs = 0;

signals:
    void done();

protected:
    void processPacket(CIpcPacket *packet) override
    {
        if (!packet) {
            if (m_mode == Throughput && m_sent == 0) {
                m_timer.start();
                CPacketSpeed p;
                QByteArray all;
                for (int i = 0; i < m_count; ++i) {
                    p.sended = i;
                    all += serializePacket(p);
                }
                m_sent = m_count;
                sendFrame(all);
            } else if (m_mode == Latency && m_sent == m_received && m_sent < m_count) {
                sendOne();
            }
            return;
        }
        ++m_received;
        if (m_mode == Latency) {
            rtts.push_back(m_timer.nsecsElapsed());
            if (m_sent < m_count)
                sendOne();
        }
        if (m_received == m_count) {
            elapsedNs = m_timer.nsecsElapsed();
            emit done();
        }
    }
    CIpcPacketsFactory *createPacketsFactory() override { return new CTransportIpcPacketsFactory; }

private:
    void sendOne()
    {
        CPacketSpeed p;
        p.sended = m_sent++;
        m_timer.start();
        sendPacket(p);
    }
    Mode m_mode;
    int m_count;
    int m_sent = 0;
    int m_received = 0;
    QElapsedTimer m_timer;
};

void report(const char *what, int count, qint64 ns)
{
    std::printf("%-48s %10.0f frames/s  (%d frames in %.1f ms)\n", what, double(count) * 1e9 / double(qMax<qint64>(ns, 1)),
                count, double(ns) / 1e6);
}

void reportLatency(const char *what, std::vector<qint64> rtts)
{
    if (rtts.empty())
        return;
    std::sort(rtts.begin(), rtts.end());
    const double median = double(rtts[rtts.size() / 2]) / 1000.0;
    const double p99 = double(rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)]) / 1000.0;
    std::printf("%-48s median %9.1f us, 99%% %9.1f us  (%zu round trips)\n", what, median, p99, rtts.size());
}

bool runClient(BenchClient &client, quint16 port)
{
    auto *socket = new QTcpSocket;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(3000))
        return false;
    client.setSocket(socket);
    QEventLoop loop;
    QObject::connect(&client, &BenchClient::done, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    client.start();
    loop.exec();
    client.stop();
    return true;
}

// The same exchange with a plain socket: 12-byte frames echoed by an event-driven server.
class PlainEchoServer : public QThread
{
public:
    quint16 port = 0;
    QTcpServer *server = nullptr;

protected:
    void run() override
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        port = s.serverPort();
        server = &s;
        QObject::connect(&s, &QTcpServer::newConnection, [&s] {
            QTcpSocket *c = s.nextPendingConnection();
            QObject::connect(c, &QTcpSocket::readyRead, c, [c] { c->write(c->readAll()); });
        });
        exec();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int frames = quick ? 2000 : 200000;
    const int trips = quick ? 20 : 200;

    QTemporaryDir base;
    QDir(base.path()).mkpath(QStringLiteral("bin"));
    Global::setAppDirForTesting(QDir(base.path()).absoluteFilePath(QStringLiteral("bin")));

    CIpcProtocolServer server([] { return new EchoProtocol; });
    server.listen(QHostAddress::LocalHost, 0);
    std::printf("bench_ipc (%s), CPacketSpeed frames of 16 bytes\n", quick ? "quick" : "full");

    BenchClient throughput(BenchClient::Throughput, frames);
    if (!runClient(throughput, server.serverPort()))
        return 1;
    report("CIpcProtocol echo, throughput", frames, throughput.elapsedNs);
    BenchClient latency(BenchClient::Latency, trips);
    if (!runClient(latency, server.serverPort()))
        return 1;
    reportLatency("CIpcProtocol echo, round trip", latency.rtts);
    server.close();

    PlainEchoServer plain;
    plain.start();
    while (!plain.port)
        QThread::msleep(1);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, plain.port);
    if (!socket.waitForConnected(3000))
        return 1;
    const QByteArray frame(16, 'x');
    QElapsedTimer timer;
    timer.start();
    socket.write(QByteArray(frame).repeated(frames));
    qint64 received = 0;
    while (received < qint64(frames) * frame.size() && socket.waitForReadyRead(5000))
        received += socket.readAll().size();
    report("plain QTcpSocket echo, throughput", frames, timer.nsecsElapsed());
    std::vector<qint64> rtts;
    for (int i = 0; i < trips * 10; ++i) {
        timer.start();
        socket.write(frame);
        qint64 got = 0;
        while (got < frame.size() && socket.waitForReadyRead(5000))
            got += socket.readAll().size();
        rtts.push_back(timer.nsecsElapsed());
    }
    reportLatency("plain QTcpSocket echo, round trip", rtts);
    socket.disconnectFromHost();
    plain.quit();
    plain.wait();
    return 0;
}

#include "bench_ipc.moc"
