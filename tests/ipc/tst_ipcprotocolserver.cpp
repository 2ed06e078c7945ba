// The daemon-side server over real loopback connections: each client on its own worker
// thread, workers reused, the connected/disconnected signals, and close() with workers that
// stop and with one that does not.

#include "app/rangedsetting.h"
#include "ipc/cipcprotocolserver.h"
#include "ipc/transportpackets.h"
#include "tests/ipc/ipctestsupport.h"
#include "tests/support/testinstallation.h"

#include <QMutex>
#include <QSet>
#include <QtTest>
#include <atomic>

using namespace IpcTest;

namespace {

// Answers every packet with the same packet; a Stopping packet blocks it until released.
class EchoProtocol : public CIpcProtocol
{
public:
    struct Shared
    {
        QMutex mutex;
        QList<QThread *> threads; // one per packet handled
        std::atomic<bool> blocked{false};
        std::atomic<bool> release{false};
    };

    explicit EchoProtocol(Shared *shared) : m_shared(shared) {}

protected:
    void processPacket(CIpcPacket *packet) override
    {
        if (!packet)
            return;
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->threads.append(QThread::currentThread());
        }
        if (packet->type == TransportPacket::Stopping) {
            m_shared->blocked = true;
            while (!m_shared->release)
                QThread::msleep(5);
            return;
        }
        sendPacket(*packet);
    }
    CIpcPacketsFactory *createPacketsFactory() override { return new CTransportIpcPacketsFactory; }

private:
    Shared *m_shared;
};

struct Client
{
    QTcpSocket socket;

    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    }
    // Sends a version packet and waits for it to come back.
    bool echo(qint32 version)
    {
        CPacketTransportVersion packet;
        packet.version = version;
        const QByteArray frame = serializePacket(packet);
        socket.write(frame);
        socket.flush();
        QElapsedTimer timer;
        timer.start();
        while (socket.bytesAvailable() < frame.size() && timer.elapsed() < 5000) {
            QCoreApplication::processEvents();
            socket.waitForReadyRead(10);
        }
        return socket.read(frame.size()) == frame;
    }
    bool disconnectedByServer()
    {
        if (socket.state() == QAbstractSocket::ConnectedState)
            socket.waitForDisconnected(10);
        return socket.state() != QAbstractSocket::ConnectedState;
    }
};

} // namespace

class TestIpcProtocolServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servesEachClientOnItsOwnThread();
    void closeTerminatesWorkersThatDoNotStop();

private:
    TestInstallation m_installation;
};

void TestIpcProtocolServer::initTestCase()
{
    QVERIFY(m_installation.isValid());
    m_installation.useInProcess();
}

void TestIpcProtocolServer::servesEachClientOnItsOwnThread()
{
    EchoProtocol::Shared shared;
    CIpcProtocolServer server([&shared] { return new EchoProtocol(&shared); });
    QSignalSpy connected(&server, &CIpcProtocolServer::connected);
    QSignalSpy disconnected(&server, &CIpcProtocolServer::disconnected);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const LogWatch log;

    Client first;
    Client second;
    QVERIFY(first.connectTo(server.serverPort()));
    QVERIFY(second.connectTo(server.serverPort()));
    QVERIFY(first.echo(1));
    QVERIFY(second.echo(2));
    QVERIFY(first.echo(3));

    QTRY_COMPARE(connected.count(), 2);
    QSet<int> ports;
    for (const QList<QVariant> &args : qAsConst(connected)) {
        QCOMPARE(args.at(0).toString(), QStringLiteral("127.0.0.1"));
        ports.insert(args.at(1).toInt());
    }
    QCOMPARE(ports, (QSet<int>{first.socket.localPort(), second.socket.localPort()}));
    QCOMPARE(server.connectionCount(), 2);
    QVERIFY(server.isWorking(QStringLiteral("127.0.0.1"), first.socket.localPort()));
    QVERIFY(server.isWorking(QStringLiteral("127.0.0.1"), second.socket.localPort()));
    QVERIFY(!server.isWorking(QStringLiteral("127.0.0.1"), server.serverPort()));

    QThread *firstThread = nullptr;
    {
        QMutexLocker lock(&shared.mutex);
        QCOMPARE(shared.threads.size(), 3);
        firstThread = shared.threads.at(0);
        QCOMPARE(shared.threads.at(2), firstThread);
        QVERIFY(shared.threads.at(1) != firstThread);
        QVERIFY(!shared.threads.contains(QThread::currentThread()));
    }

    // The first client leaves: its worker ends and says so.
    const int firstPort = first.socket.localPort();
    first.socket.disconnectFromHost();
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(disconnected.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(disconnected.at(0).at(1).toInt(), firstPort);
    QTRY_COMPARE(server.connectionCount(), 1);
    QVERIFY(!server.isWorking(QStringLiteral("127.0.0.1"), firstPort));

    // A newcomer is served by the idle worker.
    Client third;
    QVERIFY(third.connectTo(server.serverPort()));
    QVERIFY(third.echo(4));
    {
        QMutexLocker lock(&shared.mutex);
        QCOMPARE(shared.threads.last(), firstThread);
    }
    QTRY_COMPARE(server.connectionCount(), 2);

    server.close();
    QVERIFY(!server.isListening());
    QCOMPARE(server.connectionCount(), 0);
    QTRY_COMPARE(disconnected.count(), 3);
    QTRY_VERIFY(second.disconnectedByServer());
    QTRY_VERIFY(third.disconnectedByServer());
    QVERIFY(!log.contains(QStringLiteral("будут убиты принудительно")));
}

void TestIpcProtocolServer::closeTerminatesWorkersThatDoNotStop()
{
    QTest::qWait(20);
    m_installation.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/ipcProtocolMaxStopTime"), 200}});
    QTest::qWait(20);
    CRangedSetting::resetAllForTesting();

    EchoProtocol::Shared shared;
    CIpcProtocolServer server([&shared] { return new EchoProtocol(&shared); });
    QSignalSpy disconnected(&server, &CIpcProtocolServer::disconnected);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    Client willing;
    Client stuck;
    QVERIFY(willing.connectTo(server.serverPort()));
    QVERIFY(stuck.connectTo(server.serverPort()));
    QVERIFY(willing.echo(1));
    stuck.socket.write(serializePacket(CPacketStopping()));
    stuck.socket.flush();
    QTRY_VERIFY(shared.blocked);
    QTRY_COMPARE(server.connectionCount(), 2);

    const LogWatch log;
    server.close();
    QCOMPARE(server.connectionCount(), 0);
    QVERIFY(log.contains(
        QStringLiteral("Некоторые IPC потоки не завершились во время и будут убиты принудительно")));
    // The willing worker ended normally; the terminated one never says goodbye.
    QTRY_COMPARE(disconnected.count(), 1);
    QTRY_VERIFY(willing.disconnectedByServer());
    shared.release = true;
}

// Terminating a worker unwinds its thread through its event loop: Qt's own dispatcher takes
// that quietly, glib's is left with a broken source behind.
int main(int argc, char **argv)
{
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    TestIpcProtocolServer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ipcprotocolserver.moc"
