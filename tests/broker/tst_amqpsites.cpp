// Stations whose brokers are not one node: two sites joined by federation, and a cluster of
// three nodes whose member the sending station uses dies in the middle of a transfer. The
// transports are real processes; the brokers are private nodes; the federation is laid out
// by the broker setup tool. The test is Пост-1's interface.
#include "core/access.h"
#include "core/global.h"
#include "formats/amqpchannelsettings.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "tests/broker/stationfixture.h"
#include "tests/integration/daemonprocess.h"
#include "tests/support/brokerstations.h"
#include "tests/support/rabbitmqnode.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

// Concatenates every nirta-transportd*.log in the installation's log directory in entryList order.
// Counts and searches therefore cover all of that installation's transport runs, not only the
// latest one.
QString protocolOf(const TestInstallation &inst)
{
    QString text;
    const QDir logs(inst.path(QStringLiteral("log")));
    for (const QString &name : logs.entryList({QStringLiteral("nirta-transportd*.log")}, QDir::Files)) {
        QFile f(logs.absoluteFilePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

} // namespace

class TestAmqpSites : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void federatedSitesCarryMessagesAndStatuses();
    void clusterNodeKilledMidTransfer();
    void stationsLogInByCertificate();

private:
    // One installation together with its transport process; a new process object is made on each
    // start.
    struct Station
    {
        TestInstallation inst;
        std::unique_ptr<DaemonProcess> transport;
        // Replaces any earlier process object with a new one for the same installation.
        void start()
        {
            transport = std::make_unique<DaemonProcess>(inst, QStringLiteral("nirta-transportd"));
            QVERIFY(transport->start());
        }
        // Safe to call when the station was never started: a running process is asked to
        // terminate, then the handle is dropped.
        void stop()
        {
            if (transport)
                transport->terminate();
            transport.reset();
        }
    };

    void startLink();

    // Пост-1 is this process's interface in both tests.
    Station m_a;
    // The interface link to the in-process station's transport; each test replaces it through
    // startLink.
    std::unique_ptr<CTransportIpc> m_link;
    // One numbering of output directories shared by all tests, because m_a's installation is
    // reused and each number names a directory there.
    int m_lastDir = 0;
};

void TestAmqpSites::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("tst_amqpsites"));
    // Makes m_a's installation the one this process works in; the journals and the link set up
    // afterwards rely on it.
    m_a.inst.useInProcess();
    Access::set(0, true);
    // The journals must be open before sendMessage runs, because it records each output message
    // there.
    QVERIFY(CJournalsManager::instance()->open());
}

void TestAmqpSites::cleanupTestCase()
{
    // The link is stopped before the transport it talks to.
    if (m_link)
        m_link->stop();
    m_link.reset();
    m_a.stop();
    CJournalsManager::deleteInstance();
}

// Stops any previous link before replacing it. The spy is created before start so an early
// connected signal is not missed, and the wait lasts up to 10 s. Each test calls this after
// starting its transports, because the previous test stopped its own.
void TestAmqpSites::startLink()
{
    if (m_link)
        m_link->stop();
    m_link = std::make_unique<CTransportIpc>();
    QSignalSpy connected(m_link.get(), &CTransportIpc::connected);
    m_link->start();
    QVERIFY(connected.wait(10000));
}

// Пост-1 is homed at site A, Пост-3 at site B. A message with its statuses goes from one to
// the other and back; then site B goes down, and what Пост-1 sends meanwhile arrives once
// when it is back.
void TestAmqpSites::federatedSitesCarryMessagesAndStatuses()
{
    // Two independent nodes, each with the federation plugin set before start; each start waits up
    // to 120 s.
    RabbitMqNode siteA;
    RabbitMqNode siteB;
    for (RabbitMqNode *node : {&siteA, &siteB}) {
        node->setPlugins({QStringLiteral("rabbitmq_federation")});
        const QString error = node->start(120000);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // Each site knows only its own station's user: post1 at site A, post3 at site B.
    QString error = BrokerStations::setUp(siteA, {QStringLiteral("post1")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = BrokerStations::setUp(siteB, {QStringLiteral("post3")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Each site's link user, made by the tool at the other site's run: both runs name it.
    error = BrokerStations::federate(siteA, siteB, QStringLiteral("siteB"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = BrokerStations::federate(siteB, siteA, QStringLiteral("siteA"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Messages can cross only once each site's link is bound for the other site's station; this
    // waits up to 60 s.
    QVERIFY(DaemonProcess::waitFor([&] { return BrokerStations::linkBound(siteA, QStringLiteral("post3")) && BrokerStations::linkBound(siteB, QStringLiteral("post1")); },
                                   60000));

    Station c;
    // Пост-1 lists only site A's broker and Пост-3 only site B's, so every message must cross the
    // federation.
    error = StationFixture::setUp(m_a.inst, QStringLiteral("Пост-1"), QStringLiteral("post1"), {{QStringLiteral("Пост-3"), QStringLiteral("post3")}},
                                  {QStringLiteral("amqp://127.0.0.1:%1").arg(siteA.amqpPort())});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = StationFixture::setUp(c.inst, QStringLiteral("Пост-3"), QStringLiteral("post3"), {{QStringLiteral("Пост-1"), QStringLiteral("post1")}},
                                  {QStringLiteral("amqp://127.0.0.1:%1").arg(siteB.amqpPort())});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_a.start();
    c.start();
    startLink();

    CNirtaMessage message;
    // A 3 MiB attachment. If it does not arrive, the last 3000 characters of Пост-1's transport
    // logs are printed.
    const QString path = StationFixture::sendMessage(m_a.inst, ++m_lastDir, 3 * 1024 * 1024, QStringLiteral("Пост-1"),
                                                     QStringLiteral("Пост-3"), &message, QStringLiteral("Между площадками"));
    QVERIFY(!path.isEmpty());
    QVERIFY2(DaemonProcess::waitFor([&] { return StationFixture::delivered(path); }, 60000), qPrintable(protocolOf(m_a.inst).right(3000)));
    // Exactly one copy must reach Пост-3's input tree, with the same bytes as were sent.
    QCOMPARE(StationFixture::inputOf(c.inst).count(message.id), 1);
    QVERIFY(StationFixture::sameMessage(path, StationFixture::inputOf(c.inst).value(message.id), message));

    // Пост-3's operator opens it: the status comes back across the sites.
    CTaskMessageStatus viewed;
    viewed.messageId = message.id;
    viewed.abonent = QStringLiteral("Пост-3");
    viewed.sender = QStringLiteral("Пост-1");
    viewed.statusTime = QDateTime::currentDateTimeUtc();
    viewed.status = CMessageStatusModel::Viewed;
    // The task is written as Пост-3's interface would write it, into Пост-3's toTransport
    // directory. The status is then awaited in the sender's own status file under the key пост3.
    QCOMPARE(viewed.save(c.inst.path(QStringLiteral("data/0/tasks/toTransport/00000001.task")), false), QString());
    QVERIFY(DaemonProcess::waitFor([&] {
        CMessageStatuses statuses;
        return statuses.load(QDir(path)).isEmpty() && statuses.model(QStringLiteral("пост3"))
            && statuses.model(QStringLiteral("пост3"))->contains(CMessageStatusModel::Viewed);
    }, 30000));

    // The link between the sites is cut: site B is down for a while.
    QVERIFY(siteB.stop());
    QList<CNirtaMessage> whileCut;
    QStringList paths;
    // Three messages of 200, 400 and 600 KiB are sent while site B is stopped.
    for (int i = 0; i < 3; ++i) {
        whileCut << CNirtaMessage();
        paths << StationFixture::sendMessage(m_a.inst, ++m_lastDir, 200 * 1024 * (i + 1), QStringLiteral("Пост-1"),
                                             QStringLiteral("Пост-3"), &whileCut.last(), QStringLiteral("Пока нет связи"));
        QVERIFY(!paths.last().isEmpty());
    }
    // Site A takes them (they wait in the link's queue there), but nobody has answered yet.
    QVERIFY(DaemonProcess::waitFor([&] { return protocolOf(m_a.inst).count(QStringLiteral("принято брокером")) >= 4; }, 30000));
    // Being taken by site A is not delivery: none of these is marked transmitted while site B is
    // down.
    for (const QString &p : paths)
        QVERIFY(!StationFixture::delivered(p));
    // The same node is restarted, and the held messages must then cross.
    error = siteB.start(120000);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // All three must be delivered within 90 s; on timeout Пост-3's log is printed.
    QVERIFY2(DaemonProcess::waitFor([&] { return std::all_of(paths.begin(), paths.end(), StationFixture::delivered); }, 90000),
             qPrintable(protocolOf(c.inst).right(3000)));
    const QMultiHash<QString, QString> input = StationFixture::inputOf(c.inst);
    for (int i = 0; i < whileCut.size(); ++i) {
        QCOMPARE(input.count(whileCut.at(i).id), 1);
        QVERIFY(StationFixture::sameMessage(paths.at(i), input.value(whileCut.at(i).id), whileCut.at(i)));
    }
    // Four in all, the first message plus the three sent during the outage, and none of them
    // twice.
    QCOMPARE(input.size(), 4);
    // Both transports stop, so the next test starts fresh processes for m_a's reused installation.
    c.stop();
    m_a.stop();
}

// A cluster of three: Пост-1 uses node 1 first, Пост-2 node 2. Node 1 is killed while
// Пост-1 sends a long message: Пост-1 moves on to the next node of its list and the message
// arrives once, byte for byte.
void TestAmqpSites::clusterNodeKilledMidTransfer()
{
    // second and third are constructed with first, and they join its cluster only after all three
    // nodes have started.
    RabbitMqNode first;
    RabbitMqNode second(&first);
    RabbitMqNode third(&first);
    for (RabbitMqNode *node : {&first, &second, &third}) {
        const QString error = node->start(120000);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    for (RabbitMqNode *node : {&second, &third}) {
        const QString error = node->joinCluster(first);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // The stations' users are set up once, at the first node, for both stations.
    QString error = BrokerStations::setUp(first, {QStringLiteral("post1"), QStringLiteral("post2")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The queues keep a majority without node 1 only once all three members run.
    QString members;
    // Polls the second node with list_queues for the name and online columns. It passes when
    // exactly two queue lines each show three node names, counted by their '@'. The last output is
    // printed on timeout.
    QVERIFY2(DaemonProcess::waitFor([&] {
        second.rabbitmqctl({QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("list_queues"), QStringLiteral("name"), QStringLiteral("online")},
                           &members);
        const QStringList lines = members.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.size() == 2 && std::all_of(lines.begin(), lines.end(), [](const QString &line) { return line.count(QLatin1Char('@')) == 3; });
    }, 60000), qPrintable(members));
    const auto url = [](const RabbitMqNode &node) { return QStringLiteral("amqp://127.0.0.1:%1").arg(node.amqpPort()); };

    Station b;
    // Пост-1 tries first, second, third, and Пост-2 tries second, third, first, so only Пост-1
    // loses its broker when first is killed.
    error = StationFixture::setUp(m_a.inst, QStringLiteral("Пост-1"), QStringLiteral("post1"), {{QStringLiteral("Пост-2"), QStringLiteral("post2")}},
                                  {url(first), url(second), url(third)});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = StationFixture::setUp(b.inst, QStringLiteral("Пост-2"), QStringLiteral("post2"), {{QStringLiteral("Пост-1"), QStringLiteral("post1")}},
                                  {url(second), url(third), url(first)});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_a.start();
    b.start();
    startLink();
    // Collects every progress percent the link reports, for any message.
    QList<int> progress;
    connect(m_link.get(), &CTransportIpc::messageProgress, this,
            [&progress](const QString &, const QStringList &, int percent, bool) { progress << percent; });

    CNirtaMessage message;
    // An 80 MiB attachment, so the transfer is still running when the node is killed.
    const QString path = StationFixture::sendMessage(m_a.inst, ++m_lastDir, 80 * 1024 * 1024, QStringLiteral("Пост-1"),
                                                     QStringLiteral("Пост-2"), &message, QStringLiteral("Узел упал"));
    QVERIFY(!path.isEmpty());
    // A percent strictly between 0 and 100 shows the transfer is under way before first is killed.
    QVERIFY(DaemonProcess::waitFor([&] { return std::any_of(progress.begin(), progress.end(), [](int p) { return p > 0 && p < 100; }); },
                                   60000));
    first.kill();
    QVERIFY2(DaemonProcess::waitFor([&] { return StationFixture::delivered(path); }, 120000), qPrintable(protocolOf(m_a.inst).right(3000)));
    QCOMPARE(StationFixture::inputOf(b.inst).count(message.id), 1);
    QVERIFY(StationFixture::sameMessage(path, StationFixture::inputOf(b.inst).value(message.id), message));
    // Shows that Пост-1 moved on to the second entry of its broker list.
    QVERIFY(protocolOf(m_a.inst).contains(QStringLiteral("Связь с брокером %1 установлена").arg(url(second))));
    b.stop();
    m_a.stop();
}

// Stations that log in by their certificates over TLS, with no password anywhere: the
// broker takes each station's user from its certificate.
void TestAmqpSites::stationsLogInByCertificate()
{
    RabbitMqNode node;
    // TLS is enabled before the node starts.
    QString error = node.enableTls();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = node.start(120000);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = BrokerStations::setUp(node, {QStringLiteral("post1"), QStringLiteral("post2")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Both stations use the node's TLS port on localhost.
    const QString url = QStringLiteral("amqps://localhost:%1").arg(node.tlsPort());
    Station b;
    // Switches a station's channel to certificate login. It sets X509 login with the node's CA and
    // the station's client certificate and key, deletes the password file, and rewrites the
    // settings only if they validate. It must run after StationFixture::setUp, which writes the
    // password-based settings and password file that this replaces.
    const auto useCertificate = [&node, &url](const TestInstallation &inst, const QString &id) {
        AmqpChannelSettings settings;
        settings.urls = QStringList{url};
        settings.stationId = id;
        settings.login = AmqpChannelSettings::X509Login;
        settings.caFile = node.caFile();
        if (!node.clientCertificate(id, &settings.certFile, &settings.keyFile))
            return false;
        QFile::remove(inst.path(QStringLiteral("settings/") + AmqpChannelSettings::secretFileName()));
        QFile conf(inst.path(QStringLiteral("settings/") + AmqpChannelSettings::fileName()));
        return settings.validate().isEmpty() && conf.open(QIODevice::WriteOnly | QIODevice::Truncate) && conf.write(settings.toFile()) > 0;
    };
    error = StationFixture::setUp(m_a.inst, QStringLiteral("Пост-1"), QStringLiteral("post1"), {{QStringLiteral("Пост-2"), QStringLiteral("post2")}}, {url});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = StationFixture::setUp(b.inst, QStringLiteral("Пост-2"), QStringLiteral("post2"), {{QStringLiteral("Пост-1"), QStringLiteral("post1")}}, {url});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(useCertificate(m_a.inst, QStringLiteral("post1")));
    QVERIFY(useCertificate(b.inst, QStringLiteral("post2")));
    m_a.start();
    b.start();
    startLink();

    CNirtaMessage message;
    // A 512 KiB attachment sent with no password anywhere in either installation.
    const QString path = StationFixture::sendMessage(m_a.inst, ++m_lastDir, 512 * 1024, QStringLiteral("Пост-1"), QStringLiteral("Пост-2"),
                                                     &message, QStringLiteral("По сертификату"));
    QVERIFY(!path.isEmpty());
    QVERIFY2(DaemonProcess::waitFor([&] { return StationFixture::delivered(path); }, 60000), qPrintable(protocolOf(m_a.inst).right(3000)));
    QVERIFY(StationFixture::sameMessage(path, StationFixture::inputOf(b.inst).value(message.id), message));
    b.stop();
    m_a.stop();
}

QTEST_MAIN(TestAmqpSites)
#include "tst_amqpsites.moc"
