#include "platform/peercredentials.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

// Who owns the other end of a loopback connection. A local user can bind any 127.0.0.X
// address, with the daemon's own port as its source port: the connection is then told apart
// from the daemon's socket only by the addresses, never by the ports alone.
class TestPeerCredentials : public QObject
{
    Q_OBJECT

private slots:
    void ownConnectionIsOurs();
    void sourcePortOfTheServerDoesNotMakeRoot_data();
    void sourcePortOfTheServerDoesNotMakeRoot();
    void unknownConnectionHasNoOwner();
};

void TestPeerCredentials::ownConnectionIsOurs()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *accepted = server.nextPendingConnection();
    const std::optional<uint> uid = Platform::loopbackPeerUid({accepted->localAddress(), accepted->localPort()},
                                                              {accepted->peerAddress(), accepted->peerPort()});
    QVERIFY(uid.has_value());
    QCOMPARE(*uid, uint(geteuid()));
}

void TestPeerCredentials::sourcePortOfTheServerDoesNotMakeRoot_data()
{
    QTest::addColumn<QString>("sourceAddress");
    QTest::newRow("another loopback address") << QStringLiteral("127.0.0.5");
    QTest::newRow("another loopback address, far") << QStringLiteral("127.1.2.3");
}

void TestPeerCredentials::sourcePortOfTheServerDoesNotMakeRoot()
{
    QFETCH(QString, sourceAddress);
    const passwd *user = getpwnam("nirtatest");
    if (geteuid() != 0 || !user)
        QSKIP("needs root and the unprivileged user nirtatest (scripts/install-deps creates it)");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    // The unprivileged user connects from the server's own port on another loopback address
    // and holds the connection until told to go.
    QProcess client;
    client.start(QStringLiteral("runuser"),
                 {QStringLiteral("-u"), QStringLiteral("nirtatest"), QStringLiteral("--"), QStringLiteral("python3"), QStringLiteral("-c"),
                  QStringLiteral("import socket,sys\n"
                                 "s=socket.socket()\n"
                                 "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                 "s.bind(('%1', %2))\n"
                                 "s.connect(('127.0.0.1', %2))\n"
                                 "print('connected', flush=True)\n"
                                 "sys.stdin.read()\n")
                      .arg(sourceAddress)
                      .arg(port)});
    QVERIFY(client.waitForStarted(5000));
    QVERIFY(server.waitForNewConnection(10000));
    QTcpSocket *accepted = server.nextPendingConnection();
    QCOMPARE(accepted->peerPort(), port);
    const std::optional<uint> uid = Platform::loopbackPeerUid({accepted->localAddress(), accepted->localPort()},
                                                              {accepted->peerAddress(), accepted->peerPort()});
    client.closeWriteChannel();
    QVERIFY(client.waitForFinished(5000));
    QVERIFY(uid.has_value());
    QCOMPARE(*uid, uint(user->pw_uid));
}

void TestPeerCredentials::unknownConnectionHasNoOwner()
{
    // Ends that no socket has, and half-known ends, name nobody.
    QVERIFY(!Platform::loopbackPeerUid({QHostAddress(QStringLiteral("127.0.0.9")), 1}, {QHostAddress(QStringLiteral("127.0.0.8")), 2}));
    QVERIFY(!Platform::loopbackPeerUid({QHostAddress(), 1}, {QHostAddress::LocalHost, 2}));
}

QTEST_GUILESS_MAIN(TestPeerCredentials)
#include "tst_peercredentials.moc"
