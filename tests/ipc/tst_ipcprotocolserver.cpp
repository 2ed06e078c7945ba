// The daemon-side server over real loopback connections: clients spread over the workers,
// an idle worker reused, a small pool hosting many connections, the connected/disconnected
// signals, close() with workers that stop and with one that does not, and what a connection
// may do before its handshake: the deadline, the frame limit and the quotas.

#include "core/rangedsetting.h"
#include "ipc/cipcprotocolserver.h"
#include "ipc/transportpackets.h"
#include "tests/ipc/ipctestsupport.h"
#include "tests/support/testinstallation.h"

#include <QMutex>
#include <QSet>
#include <QtTest>
#include <atomic>
#include <unistd.h>

using namespace IpcTest;

namespace {

// Answers every packet with the same packet; a Hello completes its handshake first; a
// Stopping packet blocks it until released.
class EchoProtocol : public CIpcProtocol
{
public:
    // State shared by every protocol one server makes in a test. The mutex guards threads. The
    // atomics are read from the test thread while workers write them. handshake is set before the
    // server listens.
    struct Shared
    {
        QMutex mutex;
        QList<QThread *> threads; // one per packet handled
        std::atomic<int> strangers{0}; // packets handled off the thread that made the protocol
        // Set when a Stopping packet starts blocking its worker. release ends the wait loop.
        std::atomic<bool> blocked{false};
        std::atomic<bool> release{false};
        bool handshake = true;
    };

    // m_madeOn records the constructing thread, so processPacket can count packets handled on any
    // other thread.
    explicit EchoProtocol(Shared *shared) : m_shared(shared), m_madeOn(QThread::currentThread()) {}
    bool hasHandshake() const override { return m_shared->handshake; }

protected:
    void processPacket(CIpcPacket *packet) override
    {
        // A null packet is ignored and not recorded.
        if (!packet)
            return;
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->threads.append(QThread::currentThread());
        }
        if (QThread::currentThread() != m_madeOn)
            ++m_shared->strangers;
        // The Hello completes the handshake before it is echoed.
        if (packet->type == TransportPacket::Hello)
            declareHandshakeDone();
        // A Stopping packet is never echoed. It keeps its worker spinning until release is set, so
        // that worker cannot stop when asked.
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
    QThread *m_madeOn;
};

// A blocking client socket driven from the test thread.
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
        return echo(serializePacket(packet));
    }
    bool echo(const QByteArray &frame)
    {
        // Echo writes the frame, then polls for up to 5 s while handling this thread's events, so
        // the server and the signal spies living here are not starved.
        socket.write(frame);
        socket.flush();
        QElapsedTimer timer;
        timer.start();
        while (socket.bytesAvailable() < frame.size() && timer.elapsed() < 5000) {
            QCoreApplication::processEvents();
            socket.waitForReadyRead(10);
        }
        // Exactly the frame's size is read, so a short or different answer fails.
        return socket.read(frame.size()) == frame;
    }
    bool greet()
    {
        CPacketTransportHello hello;
        hello.userName = QStringLiteral("operator");
        return echo(serializePacket(hello));
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // disconnectedByServer waits only 10 ms, because callers repeat it through QTRY or qWaitFor.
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
    void fewThreadsHostManyConnections();
    void unfinishedHandshakeIsDropped();
    void frameLimitLiftedByHandshake();
    void handshakeQuota_data();
    void handshakeQuota();
    void connectionsPerUserAfterHandshake();

private:
    // Writes the server's keys, the given ones over the defaults, and forgets cached values.
    void configure(const QVariantMap &values);

    TestInstallation m_installation;
};

// Every call writes the full set of keys, the defaults overridden by values. Cached settings are
// then reset so the server reads them afresh.
void TestIpcProtocolServer::configure(const QVariantMap &values)
{
    QVariantMap all{{QStringLiteral("Details/ipcServerThreads"), 4},
                    {QStringLiteral("Details/ipcHandshakeTimeout"), 5000},
                    {QStringLiteral("Details/ipcHandshakeMaxFrameLength"), 65536},
                    {QStringLiteral("Details/ipcHandshakesPerUser"), 8},
                    {QStringLiteral("Details/ipcHandshakesTotal"), 64},
                    {QStringLiteral("Details/ipcConnectionsPerUser"), 32},
                    {QStringLiteral("Details/ipcProtocolMaxStopTime"), 1500}};
    for (auto it = values.begin(); it != values.end(); ++it)
        all.insert(it.key(), it.value());
    // A later write must look newer to the watched settings file.
    QTest::qWait(20);
    m_installation.writeIni(QStringLiteral("settings.ini"), all);
    QTest::qWait(20);
    CRangedSetting::resetAllForTesting();
}

void TestIpcProtocolServer::initTestCase()
{
    QVERIFY(m_installation.isValid());
    m_installation.useInProcess();
}

void TestIpcProtocolServer::servesEachClientOnItsOwnThread()
{
    EchoProtocol::Shared shared;
    // The factory lambda is called for each connection, and all the protocols it makes share one
    // Shared.
    CIpcProtocolServer server([&shared] { return new EchoProtocol(&shared); });
    QSignalSpy connected(&server, &CIpcProtocolServer::connected);
    QSignalSpy disconnected(&server, &CIpcProtocolServer::disconnected);
    // Port 0 lets the system pick a free port, which serverPort() then reports.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const LogWatch log;

    Client first;
    Client second;
    QVERIFY(first.connectTo(server.serverPort()));
    QVERIFY(second.connectTo(server.serverPort()));
    // The echoes go first, second, first, so threads[0] and threads[2] must match and differ from
    // threads[1].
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
    // The listening port itself is not a served connection.
    QVERIFY(!server.isWorking(QStringLiteral("127.0.0.1"), server.serverPort()));

    QThread *firstThread = nullptr;
    {
        QMutexLocker lock(&shared.mutex);
        QCOMPARE(shared.threads.size(), 3);
        firstThread = shared.threads.at(0);
        QCOMPARE(shared.threads.at(2), firstThread);
        QVERIFY(shared.threads.at(1) != firstThread);
        // No packet is handled on the test thread.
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
        // The newcomer's packet runs on the thread freed by the first client.
        QCOMPARE(shared.threads.last(), firstThread);
    }
    QTRY_COMPARE(server.connectionCount(), 2);

    // close() stops listening and reports zero connections at once. The remaining two disconnects
    // bring the count to 3.
    server.close();
    QVERIFY(!server.isListening());
    QCOMPARE(server.connectionCount(), 0);
    QTRY_COMPARE(disconnected.count(), 3);
    QTRY_VERIFY(second.disconnectedByServer());
    QTRY_VERIFY(third.disconnectedByServer());
    // Every worker stopped in time, so none was forcibly terminated.
    QVERIFY(!log.contains(QStringLiteral("будут убиты принудительно")));
}

void TestIpcProtocolServer::closeTerminatesWorkersThatDoNotStop()
{
    QTest::qWait(20);
    // A 200 ms stop time makes close() give up quickly on the blocked worker.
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
    // The test waits until the worker is really blocked before closing.
    QTRY_VERIFY(shared.blocked);
    QTRY_COMPARE(server.connectionCount(), 2);

    const LogWatch log;
    server.close();
    // The count is zero right after close(), even with a terminated worker.
    QCOMPARE(server.connectionCount(), 0);
    QVERIFY(log.contains(
        QStringLiteral("Некоторые IPC потоки не завершились во время и будут убиты принудительно")));
    // The willing worker ended normally; the terminated one never says goodbye.
    QTRY_COMPARE(disconnected.count(), 1);
    QTRY_VERIFY(willing.disconnectedByServer());
    shared.release = true;
}

namespace {

int processThreads()
{
    // Reads the Threads line of /proc/self/status, for example "Threads:\t7" gives 7. It returns
    // -1 if the file cannot be opened or has no such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

} // namespace

void TestIpcProtocolServer::fewThreadsHostManyConnections()
{
    // Three worker threads are used. The per-user handshake quota of 100 keeps 13 pending
    // connections of one user from being refused under the default of 8.
    configure({{QStringLiteral("Details/ipcServerThreads"), 3}, {QStringLiteral("Details/ipcHandshakesPerUser"), 100}});
    EchoProtocol::Shared shared;
    CIpcProtocolServer server([&shared] { return new EchoProtocol(&shared); });
    QSignalSpy disconnected(&server, &CIpcProtocolServer::disconnected);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const int threadsBefore = processThreads();

    // One client sits in the middle of a frame; the others are served all the same, on
    // whichever thread hosts them.
    Client halfway;
    QVERIFY(halfway.connectTo(server.serverPort()));
    // Only the first five bytes of a frame are sent, so this connection stays mid-frame.
    halfway.send(serializePacket(CPacketStillAlive()).left(5));
    const int count = 12;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>());
        QVERIFY(clients.back()->connectTo(server.serverPort()));
    }
    for (int i = 0; i < count; ++i)
        QVERIFY2(clients[size_t(i)]->echo(i), qPrintable(QString::number(i)));
    QCOMPARE(server.connectionCount(), count + 1);
    for (const auto &client : clients)
        QVERIFY(server.isWorking(QStringLiteral("127.0.0.1"), client->socket.localPort()));

    QSet<QThread *> threads;
    {
        QMutexLocker lock(&shared.mutex);
        // Twelve packets are recorded, one per echo. The halfway client never completes a frame.
        QCOMPARE(shared.threads.size(), count);
        threads = QSet<QThread *>(shared.threads.begin(), shared.threads.end());
    }
    // Twelve clients are served on exactly the three configured threads.
    QCOMPARE(threads.size(), 3);
    QVERIFY(!threads.contains(QThread::currentThread()));
    // Made on the thread that serves it: what a maker connects relies on that.
    QCOMPARE(shared.strangers.load(), 0);
    // At most three threads are added. If /proc is unreadable both counts are -1 and the check
    // still passes.
    QVERIFY(processThreads() <= threadsBefore + 3);

    server.close();
    QCOMPARE(server.connectionCount(), 0);
    QTRY_COMPARE(disconnected.count(), count + 1);
    QVERIFY(halfway.disconnectedByServer());
}

void TestIpcProtocolServer::unfinishedHandshakeIsDropped()
{
    configure({{QStringLiteral("Details/ipcHandshakeTimeout"), 300}});
    EchoProtocol::Shared shared;
    CIpcProtocolServer server([&shared] { return new EchoProtocol(&shared); });
    QSignalSpy disconnected(&server, &CIpcProtocolServer::disconnected);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // A link without a handshake has nothing to wait for.
    EchoProtocol::Shared plainShared;
    plainShared.handshake = false;
    CIpcProtocolServer plainServer([&plainShared] { return new EchoProtocol(&plainShared); });
    QVERIFY(plainServer.listen(QHostAddress::LocalHost, 0));
    const LogWatch log;

    Client plain;
    QVERIFY(plain.connectTo(plainServer.serverPort()));
    Client silent;
    Client halfway;
    Client greeted;
    QVERIFY(silent.connectTo(server.serverPort()));
    QVERIFY(halfway.connectTo(server.serverPort()));
    QVERIFY(greeted.connectTo(server.serverPort()));
    const int silentPort = silent.socket.localPort();
    QVERIFY(halfway.echo(1)); // frames before the hello are fine, only the deadline counts
    // A partial frame left behind does not save this connection from the deadline.
    halfway.send(serializePacket(CPacketStillAlive()).left(6));
    QVERIFY(greeted.greet());

    QTRY_VERIFY_WITH_TIMEOUT(silent.disconnectedByServer(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(halfway.disconnectedByServer(), 10000);
    // Only silent and halfway are dropped, and greeted stays.
    QTRY_COMPARE(disconnected.count(), 2);
    QCOMPARE(log.text().count(QStringLiteral("не завершено за 300 мс. Разрыв соединения.")), 2);
    QVERIFY(log.contains(QStringLiteral("Рукопожатие с 127.0.0.1:%1 не завершено").arg(silentPort)));

    // Well past the deadline the greeted client is still served, and so is the plain one.
    QTest::qWait(600);
    QVERIFY(greeted.echo(2));
    QVERIFY(plain.echo(3));
    QCOMPARE(server.connectionCount(), 1);
    QVERIFY(server.isWorking(QStringLiteral("127.0.0.1"), greeted.socket.localPort()));
}

void TestIpcProtocolServer::frameLimitLiftedByHandshake()
{
    configure({{QStringLiteral("Details/ipcHandshakeTimeout"), 60000}});
    EchoProtocol::Shared shared;
    CIpcProtocolServer server([&shared] { return new EchoProtocol(&shared); });
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const LogWatch log;

    // A packet of some 80 KB, above what a stranger may send.
    const QByteArray large = serializePacket(newMessage(1, QString(40000, QLatin1Char('p'))));
    // The frame must exceed the 65536 limit plus its four-byte length field.
    QVERIFY(large.size() > 65536 + 4);

    Client stranger;
    QVERIFY(stranger.connectTo(server.serverPort()));
    stranger.send(large);
    QTRY_VERIFY(stranger.disconnectedByServer());
    // The logged length excludes the four-byte length field.
    QVERIFY(log.contains(QStringLiteral("Недопустимая длина кадра %1. Разрыв соединения.").arg(large.size() - 4)));

    Client greeted;
    QVERIFY(greeted.connectTo(server.serverPort()));
    QVERIFY(greeted.greet());
    // After the Hello the same large frame is accepted and echoed.
    QVERIFY(greeted.echo(large));
}

void TestIpcProtocolServer::handshakeQuota_data()
{
    QTest::addColumn<int>("perUser");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("refusal");
    // Each row makes one quota equal to 3 and the other roomy. The clients run as the test's own
    // user, hence getuid.
    QTest::newRow("per user") << 3 << 10
                              << QStringLiteral("у пользователя uid %1 уже 3 соединений без завершенного рукопожатия").arg(getuid());
    QTest::newRow("in all") << 10 << 3 << QStringLiteral("всего уже 3 соединений без завершенного рукопожатия");
}

void TestIpcProtocolServer::handshakeQuota()
{
    QFETCH(int, perUser);
    QFETCH(int, total);
    QFETCH(QString, refusal);
    configure({{QStringLiteral("Details/ipcHandshakeTimeout"), 60000},
               {QStringLiteral("Details/ipcHandshakesPerUser"), perUser},
               {QStringLiteral("Details/ipcHandshakesTotal"), total}});
    EchoProtocol::Shared shared;
    CIpcProtocolServer server([&shared] { return new EchoProtocol(&shared); });
    QSignalSpy connected(&server, &CIpcProtocolServer::connected);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    Client pending[3];
    for (Client &client : pending) {
        QVERIFY(client.connectTo(server.serverPort()));
        QVERIFY(client.echo(1));
    }
    // A fresh LogWatch inside the lambda sees only this attempt. The refusal must close the socket
    // and log its port with the row's reason.
    auto refused = [&] {
        const LogWatch log;
        Client extra;
        if (!extra.connectTo(server.serverPort()))
            return false;
        const int port = extra.socket.localPort();
        if (!QTest::qWaitFor([&] { return extra.disconnectedByServer(); }, 5000))
            return false;
        return QTest::qWaitFor([&] {
            return log.contains(QStringLiteral("Соединение 127.0.0.1:%1 отклонено: %2.").arg(port).arg(refusal));
        }, 5000);
    };
    QVERIFY(refused());
    // A refused connection is never announced or counted.
    QCOMPARE(connected.count(), 3);
    QCOMPARE(server.connectionCount(), 3);
    for (Client &client : pending)
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);

    // A finished handshake gives its place back, and so does a connection that ends.
    QVERIFY(pending[0].greet());
    Client afterHello;
    QVERIFY(afterHello.connectTo(server.serverPort()));
    QVERIFY(afterHello.echo(2));
    // When pending[1] leaves, four connections drop to three and a place opens for afterLeaving.
    pending[1].socket.disconnectFromHost();
    QTRY_COMPARE(server.connectionCount(), 3);
    Client afterLeaving;
    QVERIFY(afterLeaving.connectTo(server.serverPort()));
    QVERIFY(afterLeaving.echo(3));

    // Full again: pending[2], afterHello and afterLeaving.
    QVERIFY(refused());
    QVERIFY(pending[0].echo(4));
}

void TestIpcProtocolServer::connectionsPerUserAfterHandshake()
{
    // Only two handshaken connections per user are allowed. The handshake quotas keep their
    // defaults.
    configure({{QStringLiteral("Details/ipcConnectionsPerUser"), 2}});
    EchoProtocol::Shared shared;
    CIpcProtocolServer server([&shared] { return new EchoProtocol(&shared); });
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Client working[2];
    for (Client &client : working) {
        QVERIFY(client.connectTo(server.serverPort()));
        QVERIFY(client.greet());
    }
    // One more of the same user gets through its handshake and is then let go.
    const LogWatch log;
    Client third;
    QVERIFY(third.connectTo(server.serverPort()));
    // The result is not checked, since the echo may never come back before the server lets the
    // connection go.
    third.greet();
    QVERIFY(QTest::qWaitFor([&] { return third.disconnectedByServer(); }, 5000));
    QVERIFY(QTest::qWaitFor([&] {
        return log.contains(
            QStringLiteral("Соединение отклонено после рукопожатия: у пользователя uid %1 уже 2 соединений.").arg(getuid()));
    }, 5000));
    for (Client &client : working)
        QVERIFY(client.echo(5));
    // A connection that ends gives its place back.
    working[0].socket.disconnectFromHost();
    // One connection is left: third was refused and working[0] has left.
    QTRY_COMPARE(server.connectionCount(), 1);
    Client fourth;
    QVERIFY(fourth.connectTo(server.serverPort()));
    QVERIFY(fourth.greet());
    QVERIFY(fourth.echo(6));
}

// Terminating a worker unwinds its thread through its event loop: Qt's own dispatcher takes
// that quietly, glib's is left with a broken source behind.
int main(int argc, char **argv)
{
    // The variable is set before QCoreApplication is created, since its event dispatcher is chosen
    // then.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    TestIpcProtocolServer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ipcprotocolserver.moc"
