// Three stations on two federated sites exchange many messages with random attachments while
// their transports are killed at random and one site's broker is restarted. Afterwards every
// message is in its receiver's input tree once, byte for byte, and every status came back:
// "Доставлено" from the transport, and "Просмотрено" written by each receiver's interface.
//
// The number of messages comes from NIRTA_SOAK_MESSAGES (300 by default; scripts/soak-broker
// runs it with more); the run is bounded by NIRTA_SOAK_MINUTES (10 by default).
#include "core/global.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "tests/broker/stationfixture.h"
#include "tests/integration/daemonprocess.h"
#include "tests/support/brokerstations.h"
#include "tests/support/rabbitmqnode.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

class TestBrokerSoak : public QObject
{
    Q_OBJECT

private slots:
    void messagesSurviveKilledTransportsAndARestartedBroker();

private:
    struct Station
    {
        QString name;
        QString id;
        TestInstallation inst;
        std::unique_ptr<DaemonProcess> transport;
        int viewedTasks = 0;
    };
    struct Sent
    {
        CNirtaMessage message;
        QString path;
        int from = 0;
        int to = 0;
        bool viewed = false;
    };

    void startTransport(Station &station);
    // Kills one transport at random and starts it again a moment later.
    void chaos(QRandomGenerator &random);
    // The receiver's interface opens every message that arrived and was not opened yet.
    void viewArrived();
    bool allDelivered() const;
    bool allViewedBack() const;

    Station m_stations[3];
    QList<Sent> m_sent;
};

void TestBrokerSoak::startTransport(Station &station)
{
    station.transport = std::make_unique<DaemonProcess>(station.inst, QStringLiteral("nirta-transportd"));
    QVERIFY(station.transport->start());
}

void TestBrokerSoak::chaos(QRandomGenerator &random)
{
    Station &victim = m_stations[random.bounded(3)];
    victim.transport->kill();
    QTest::qWait(int(random.bounded(200, 1500)));
    startTransport(victim);
}

void TestBrokerSoak::viewArrived()
{
    for (Sent &sent : m_sent) {
        if (sent.viewed)
            continue;
        Station &receiver = m_stations[sent.to];
        if (!StationFixture::inputOf(receiver.inst).contains(sent.message.id))
            continue;
        // What the receiver's interface writes when its operator opens the message.
        CTaskMessageStatus viewed;
        viewed.messageId = sent.message.id;
        viewed.abonent = receiver.name;
        viewed.sender = m_stations[sent.from].name;
        viewed.statusTime = QDateTime::currentDateTimeUtc();
        viewed.status = CMessageStatusModel::Viewed;
        const QString task = receiver.inst.path(QStringLiteral("data/0/tasks/toTransport/%1.task").arg(++receiver.viewedTasks, 8, 10, QLatin1Char('0')));
        if (viewed.save(task, false).isEmpty())
            sent.viewed = true;
    }
}

bool TestBrokerSoak::allDelivered() const
{
    return std::all_of(m_sent.begin(), m_sent.end(), [](const Sent &s) { return StationFixture::delivered(s.path); });
}

bool TestBrokerSoak::allViewedBack() const
{
    return std::all_of(m_sent.begin(), m_sent.end(), [this](const Sent &s) {
        CMessageStatuses statuses;
        const CMessageStatusModel *model = statuses.load(QDir(s.path)).isEmpty() ? statuses.model(Global::nameKey(m_stations[s.to].name)) : nullptr;
        return model && model->contains(CMessageStatusModel::Viewed);
    });
}

void TestBrokerSoak::messagesSurviveKilledTransportsAndARestartedBroker()
{
    const int count = envInt("NIRTA_SOAK_MESSAGES", 300);
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = qint64(envInt("NIRTA_SOAK_MINUTES", 10)) * 60 * 1000;
    QRandomGenerator random(quint32(envInt("NIRTA_SOAK_SEED", 29)));

    // Site A homes Пост-1 and Пост-2, site B Пост-3.
    RabbitMqNode siteA;
    RabbitMqNode siteB;
    for (RabbitMqNode *node : {&siteA, &siteB}) {
        node->setPlugins({QStringLiteral("rabbitmq_federation")});
        const QString error = node->start(120000);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QString error = BrokerStations::setUp(siteA, {QStringLiteral("post1"), QStringLiteral("post2")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = BrokerStations::setUp(siteB, {QStringLiteral("post3")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = BrokerStations::federate(siteA, siteB, QStringLiteral("siteB"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = BrokerStations::federate(siteB, siteA, QStringLiteral("siteA"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(DaemonProcess::waitFor([&] { return BrokerStations::linkBound(siteA, QStringLiteral("post3")) && BrokerStations::linkBound(siteB, QStringLiteral("post1"))
                                                && BrokerStations::linkBound(siteB, QStringLiteral("post2")); },
                                   60000));

    const RabbitMqNode *home[3] = {&siteA, &siteA, &siteB};
    for (int i = 0; i < 3; ++i) {
        Station &s = m_stations[i];
        s.name = QStringLiteral("Пост-%1").arg(i + 1);
        s.id = QStringLiteral("post%1").arg(i + 1);
        QList<QPair<QString, QString>> peers;
        for (int j = 0; j < 3; ++j) {
            if (j != i)
                peers << qMakePair(QStringLiteral("Пост-%1").arg(j + 1), QStringLiteral("post%1").arg(j + 1));
        }
        error = StationFixture::setUp(s.inst, s.name, s.id, peers, {QStringLiteral("amqp://127.0.0.1:%1").arg(home[i]->amqpPort())});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The messages are written straight into the trees: the transports find them there.
        s.inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Transport/scanInterval"), 2000}});
        startTransport(s);
    }

    // Messages written in batches while transports die and come back; site B's broker is
    // restarted once, a third of the way in.
    int number = 0;
    bool brokerRestarted = false;
    while (number < count) {
        for (int k = 0; k < 10 && number < count; ++k) {
            Sent sent;
            sent.from = int(random.bounded(3));
            sent.to = (sent.from + 1 + int(random.bounded(2))) % 3;
            const quint32 kind = random.bounded(100);
            const qint64 size = kind < 70 ? random.bounded(1, 64 * 1024) : kind < 95 ? random.bounded(64 * 1024, 1024 * 1024)
                                                                                    : random.bounded(1024 * 1024, 6 * 1024 * 1024);
            sent.path = StationFixture::writeMessage(m_stations[sent.from].inst, ++number, size, m_stations[sent.from].name,
                                                     m_stations[sent.to].name, &sent.message);
            QVERIFY(!sent.path.isEmpty());
            m_sent << sent;
        }
        if (random.bounded(3) == 0)
            chaos(random);
        if (!brokerRestarted && number >= count / 3) {
            brokerRestarted = true;
            QVERIFY(siteB.stop());
            QTest::qWait(2000);
            error = siteB.start(120000);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        viewArrived();
        QTest::qWait(300);
    }
    // The chaos goes on a while as the rest arrives and the statuses come back.
    for (int round = 0; round < 5; ++round) {
        QTest::qWait(1500);
        viewArrived();
        chaos(random);
    }
    const auto done = [&] {
        viewArrived();
        return allDelivered() && allViewedBack();
    };
    QVERIFY2(DaemonProcess::waitFor(done, int(qMax<qint64>(60000, limitMs - clock.elapsed()))),
             qPrintable(QStringLiteral("%1 of %2 delivered").arg(std::count_if(m_sent.begin(), m_sent.end(), [](const Sent &s) {
                                                                  return StationFixture::delivered(s.path);
                                                              })).arg(m_sent.size())));

    // Once each, byte for byte, and nothing else arrived.
    QMultiHash<QString, QString> input[3];
    for (int i = 0; i < 3; ++i)
        input[i] = StationFixture::inputOf(m_stations[i].inst);
    int arrived = 0;
    for (const Sent &sent : qAsConst(m_sent)) {
        QCOMPARE(input[sent.to].count(sent.message.id), 1);
        QVERIFY2(StationFixture::sameMessage(sent.path, input[sent.to].value(sent.message.id), sent.message), qPrintable(sent.path));
        ++arrived;
    }
    QCOMPARE(input[0].size() + input[1].size() + input[2].size(), arrived);
    for (Station &s : m_stations)
        s.transport->terminate();
    qInfo("%d messages in %.1f s", count, clock.elapsed() / 1000.0);
}

QTEST_MAIN(TestBrokerSoak)
#include "tst_brokersoak.moc"
