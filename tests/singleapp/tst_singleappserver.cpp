// The single-instance relay over real loopback connections: numbering, the list of other
// copies, relaying by target, version checks and hostile peers.

#include "core/nirtasingleappserver.h"
#include "tests/singleapp/singleapppeer.h"
#include "tests/support/testinstallation.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

using Command = CSingleApplicationCommand;

namespace {

Command::Instance instance(const QString &user, const QString &sid, int secrecy, const QDateTime &start)
{
    Command::Instance i;
    i.user = user;
    i.sid = sid;
    i.secrecy = secrecy;
    i.startTime = start;
    return i;
}

const QDateTime startA = QDateTime(QDate(2024, 3, 1), QTime(8, 0, 0, 125), Qt::UTC);
const QDateTime startB = QDateTime(QDate(2024, 3, 1), QTime(9, 30, 0, 500), Qt::UTC);

} // namespace

class TestSingleAppServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void greetsEveryConnectionWithItsId();
    void listsOtherCopies();
    void relaysByTarget();
    void versionMismatchDisconnects();
    void waitsForSplitFrames();
    void hostilePeers_data();
    void hostilePeers();
    void randomGarbageFromManyPeers();
    void retriesBusyPort();

private:
    // Connects a peer and takes the relay's Version greeting; returns the id it was given.
    int join(SingleAppPeer &peer);
    std::unique_ptr<CSACommandOtherInstance> hello(SingleAppPeer &peer, const Command::Instance &info);

    TestInstallation m_installation;
    quint16 m_port = 0;
    std::unique_ptr<CNirtaSingleAppServer> m_relay;
};

void TestSingleAppServer::initTestCase()
{
    QVERIFY(m_installation.isValid());
    m_port = TestInstallation::freePort();
    m_installation.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Ports/singleAppIpcPort"), m_port}});
    m_installation.useInProcess();
}

void TestSingleAppServer::init()
{
    m_relay = std::make_unique<CNirtaSingleAppServer>();
    QVERIFY(m_relay->start());
    QCOMPARE(m_relay->port(), m_port);
}

void TestSingleAppServer::cleanup()
{
    m_relay.reset();
}

int TestSingleAppServer::join(SingleAppPeer &peer)
{
    if (!peer.connectTo(m_port))
        return -100;
    std::unique_ptr<CSACommandVersion> version = peer.nextAs<CSACommandVersion>(Command::Version);
    if (!version || version->source() != 0 || version->version() != 1)
        return -100;
    return version->target();
}

std::unique_ptr<CSACommandOtherInstance> TestSingleAppServer::hello(SingleAppPeer &peer, const Command::Instance &info)
{
    peer.send(CSACommandHello(-2, 0, info));
    std::unique_ptr<CSACommandOtherInstance> list = peer.nextAs<CSACommandOtherInstance>(Command::OtherInstance);
    if (list && (list->source() != -2 || list->target() != -2))
        return nullptr;
    return list;
}

void TestSingleAppServer::greetsEveryConnectionWithItsId()
{
    SingleAppPeer a, b, c;
    const int idA = join(a);
    const int idB = join(b);
    const int idC = join(c);
    // Id 0 is the relay's own address: no copy may get it.
    QVERIFY(idA > 0);
    QVERIFY(idB > idA);
    QVERIFY(idC > idB);
    QTRY_COMPARE(m_relay->connectionCount(), 3);
}

void TestSingleAppServer::listsOtherCopies()
{
    SingleAppPeer a, b, c;
    QVERIFY(join(a) > 0);
    QVERIFY(join(b) > 0);

    // a has not said Hello yet: b sees it as an unknown copy.
    std::unique_ptr<CSACommandOtherInstance> list = hello(b, instance(QStringLiteral("Иван"), QString(), 1, startB));
    QVERIFY(list);
    QCOMPARE(list->instances().size(), 1);
    QCOMPARE(list->instances().at(0).user, QStringLiteral("[Unknown]"));
    QCOMPARE(list->instances().at(0).sid, QStringLiteral("[None]"));
    QCOMPARE(list->instances().at(0).secrecy, -1);
    QVERIFY(list->instances().at(0).startTime.isNull());

    list = hello(a, instance(QStringLiteral("petr"), QStringLiteral("session 2"), 3, startA));
    QVERIFY(list);
    QCOMPARE(list->instances().size(), 1);
    QCOMPARE(list->instances().at(0).user, QStringLiteral("Иван"));
    QVERIFY(list->instances().at(0).sid.isEmpty());
    QCOMPARE(list->instances().at(0).secrecy, 1);
    QCOMPARE(list->instances().at(0).startTime, startB);

    // A newcomer gets the others in the order they connected.
    QVERIFY(join(c) > 0);
    list = hello(c, instance(QStringLiteral("olga"), QString(), 0, startB));
    QVERIFY(list);
    QCOMPARE(list->instances().size(), 2);
    QCOMPARE(list->instances().at(0).user, QStringLiteral("petr"));
    QCOMPARE(list->instances().at(0).sid, QStringLiteral("session 2"));
    QCOMPARE(list->instances().at(0).secrecy, 3);
    QCOMPARE(list->instances().at(0).startTime, startA);
    QCOMPARE(list->instances().at(1).user, QStringLiteral("Иван"));

    // A copy that left is no longer listed.
    a.socket()->disconnectFromHost();
    QTRY_COMPARE(m_relay->connectionCount(), 2);
    list = hello(c, instance(QStringLiteral("olga"), QString(), 0, startB));
    QVERIFY(list);
    QCOMPARE(list->instances().size(), 1);
    QCOMPARE(list->instances().at(0).user, QStringLiteral("Иван"));

    // Alone: an empty list.
    b.socket()->disconnectFromHost();
    QTRY_COMPARE(m_relay->connectionCount(), 1);
    list = hello(c, instance(QStringLiteral("olga"), QString(), 0, startB));
    QVERIFY(list);
    QVERIFY(list->instances().isEmpty());
}

void TestSingleAppServer::relaysByTarget()
{
    SingleAppPeer a, b, c;
    QVERIFY(join(a) > 0);
    QVERIFY(join(b) > 0);
    const int idC = join(c);
    QVERIFY(idC > 0);

    // To one copy by its id: the command arrives unchanged there and nowhere else.
    a.send(CSACommandActivate(-2, idC));
    std::unique_ptr<Command> got = c.next();
    QVERIFY(got);
    QCOMPARE(got->type(), int(Command::Activate));
    QCOMPARE(got->source(), -2);
    QCOMPARE(got->target(), idC);
    QVERIFY(b.staysQuiet());
    QVERIFY(a.staysQuiet(0));

    // A negative target: every other copy, not the sender.
    for (const int target : {-1, -2}) {
        a.send(CSACommandClose(-2, target));
        for (SingleAppPeer *peer : {&b, &c}) {
            got = peer->next();
            QVERIFY(got);
            QCOMPARE(got->type(), int(Command::Close));
            QCOMPARE(got->target(), target);
        }
        QVERIFY(a.staysQuiet());
    }

    // A Hello that is not addressed to the relay is passed on as it is, not answered.
    const Command::Instance info = instance(QStringLiteral("Иван"), QStringLiteral("x"), 2, startA);
    b.send(CSACommandHello(-2, -1, info));
    got = a.next();
    QVERIFY(got);
    QCOMPARE(got->toFrame().toHex(), CSACommandHello(-2, -1, info).toFrame().toHex());
    QVERIFY(c.next());
    QVERIFY(b.staysQuiet());

    // An id nobody has: dropped.
    a.send(CSACommandActivate(-2, idC + 100));
    QVERIFY(b.staysQuiet());
    QVERIFY(c.staysQuiet(0));
}

void TestSingleAppServer::versionMismatchDisconnects()
{
    SingleAppPeer good, bad;
    QVERIFY(join(good) > 0);
    QVERIFY(join(bad) > 0);

    good.send(CSACommandVersion(-2, 0, 1));
    bad.send(CSACommandVersion(-2, 0, 2));
    QVERIFY(bad.waitForDisconnected());
    QTRY_COMPARE(m_relay->connectionCount(), 1);
    QVERIFY(good.socket()->state() == QAbstractSocket::ConnectedState);
    QVERIFY(hello(good, instance(QStringLiteral("Иван"), QString(), 0, startA)));
}

void TestSingleAppServer::waitsForSplitFrames()
{
    SingleAppPeer peer;
    QVERIFY(join(peer) > 0);
    const QByteArray frame = CSACommandHello(-2, 0, instance(QStringLiteral("Иван"), QString(), 0, startA)).toFrame();
    // Split inside the length and inside the body.
    peer.sendRaw(frame.left(2));
    QVERIFY(peer.staysQuiet(100));
    peer.sendRaw(frame.mid(2, 10));
    QVERIFY(peer.staysQuiet(100));
    peer.sendRaw(frame.mid(12) + frame);
    QVERIFY(peer.nextAs<CSACommandOtherInstance>(Command::OtherInstance));
    QVERIFY(peer.nextAs<CSACommandOtherInstance>(Command::OtherInstance));
}

void TestSingleAppServer::hostilePeers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("disconnects");

    QTest::newRow("length 0") << QByteArray::fromHex("00000000 00000000 00") << true;
    QTest::newRow("length 8") << QByteArray::fromHex("00000008 03 fffffffe ffffffff") << true;
    QTest::newRow("length 4 GiB") << QByteArray::fromHex("ffffffff") << true;
    QTest::newRow("length 2 GiB with a start") << QByteArray::fromHex("7fffffff 03 fffffffe ffffffff") << true;
    QTest::newRow("length 16 MiB") << QByteArray::fromHex("01000000") + QByteArray(4096, 'x') << true;
    QTest::newRow("text") << QByteArray("GET / HTTP/1.0\r\n\r\n") << true;

    // Well-framed nonsense addressed to every copy: dropped, the peer stays, nothing is relayed.
    QTest::newRow("unknown type to all") << QByteArray::fromHex("00000009 09 fffffffe ffffffff") << false;
    QTest::newRow("count 2 billion to all") << QByteArray::fromHex("0000000d 02 fffffffe ffffffff 7fffffff") << false;
    QTest::newRow("hello string past end to relay")
        << QByteArray::fromHex("00000011 01 fffffffe 00000000 7ffffff0 0041 0042") << false;
}

void TestSingleAppServer::hostilePeers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, disconnects);

    SingleAppPeer bystander, hostile;
    QVERIFY(join(bystander) > 0);
    QVERIFY(join(hostile) > 0);

    hostile.sendRaw(bytes);
    if (disconnects) {
        QVERIFY(hostile.waitForDisconnected());
        QTRY_COMPARE(m_relay->connectionCount(), 1);
    } else {
        QVERIFY(hostile.staysQuiet());
        QCOMPARE(hostile.socket()->state(), QAbstractSocket::ConnectedState);
        // Still in step: a proper Hello right behind is answered.
        QVERIFY(hello(hostile, instance(QStringLiteral("x"), QString(), 0, startA)));
    }
    QVERIFY(bystander.staysQuiet(100));

    // The relay serves on, old connections and new.
    QVERIFY(hello(bystander, instance(QStringLiteral("Иван"), QString(), 0, startA)));
    SingleAppPeer newcomer;
    QVERIFY(join(newcomer) > 0);
    QVERIFY(hello(newcomer, instance(QStringLiteral("olga"), QString(), 0, startB)));
}

void TestSingleAppServer::randomGarbageFromManyPeers()
{
    SingleAppPeer bystander;
    QVERIFY(join(bystander) > 0);
    QRandomGenerator random(777);
    std::vector<std::unique_ptr<SingleAppPeer>> peers;
    for (int i = 0; i < 20; ++i) {
        auto peer = std::make_unique<SingleAppPeer>();
        QVERIFY(join(*peer) > 0);
        // A plausible length keeps some frames parseable, so bodies get read too.
        QByteArray bytes(int(random.bounded(1, 4096)), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.bounded(256));
        if (i % 2)
            qToBigEndian<quint32>(quint32(random.bounded(9, 64)), bytes.data());
        peer->sendRaw(bytes);
        peers.push_back(std::move(peer));
    }
    QTest::qWait(300);
    peers.clear();
    QTRY_COMPARE(m_relay->connectionCount(), 1);
    // Garbage that happened to form commands for every copy may have reached the bystander.
    while (bystander.next(100)) {
    }
    QVERIFY(hello(bystander, instance(QStringLiteral("Иван"), QString(), 0, startA)));
}

void TestSingleAppServer::retriesBusyPort()
{
    m_relay.reset();
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, m_port));
    CNirtaSingleAppServer relay;
    QVERIFY(!relay.start());
    QTest::qWait(200);
    squatter.close();
    // It keeps trying on its own and serves once the port is free.
    QTRY_VERIFY_WITH_TIMEOUT(relay.isListening(), 10000);
    SingleAppPeer peer;
    QVERIFY(join(peer) > 0);
}

QTEST_GUILESS_MAIN(TestSingleAppServer)
#include "tst_singleappserver.moc"
