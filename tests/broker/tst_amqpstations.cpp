// Two stations, Пост-1 and Пост-2, each an installation with its own transport, reaching
// each other only through a private RabbitMQ node: each logs in as its own broker user,
// reads only its own queue and publishes only to the stations' exchange. The test is
// Пост-1's interface (its link and its files); Пост-2's interface is played by writing the
// tasks its interface writes. A third broker user, Пост-3, is known to the broker but to
// neither book: what it publishes to Пост-2 is dropped.
#include "abonents/cabonentsmodel.h"
#include "abonents/cabonentsstates.h"
#include "core/access.h"
#include "core/global.h"
#include "core/messagedirtype.h"
#include "formats/amqpchannelsettings.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "messages/cattachstore.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "messages/ctransmitinfo.h"
#include "tests/broker/stationfixture.h"
#include "tests/integration/daemonprocess.h"
#include "tests/support/brokerstations.h"
#include "tests/support/rabbitmqnode.h"

#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Points at the bytes of data without copying, so data must outlive every use of the result. The
// const_cast only satisfies the C struct's non-const pointer.
amqp_bytes_t bytes(const QByteArray &data)
{
    return amqp_bytes_t{size_t(data.size()), const_cast<char *>(data.constData())};
}

// A plain client of the node, as a given user: the test's own way to the broker.
class Client
{
public:
    // Connects to the loopback port and logs in with PLAIN to vhost "/" (channel max 0, frame max
    // 131072, heartbeat 0), then opens channel 1. isOpen is true only when every one of these
    // steps succeeded.
    Client(quint16 port, const QByteArray &user, const QByteArray &password) : m_conn(amqp_new_connection())
    {
        amqp_socket_t *socket = amqp_tcp_socket_new(m_conn);
        m_open = socket && amqp_socket_open(socket, "127.0.0.1", port) == AMQP_STATUS_OK
                 && amqp_login(m_conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, user.constData(), password.constData()).reply_type
                        == AMQP_RESPONSE_NORMAL
                 && amqp_channel_open(m_conn, 1) && amqp_get_rpc_reply(m_conn).reply_type == AMQP_RESPONSE_NORMAL;
    }
    // Closes the connection only if it opened, then always frees the connection state.
    ~Client()
    {
        if (m_open)
            amqp_connection_close(m_conn, AMQP_REPLY_SUCCESS);
        amqp_destroy_connection(m_conn);
    }
    bool isOpen() const { return m_open; }
    amqp_connection_state_t state() const { return m_conn; }
    // Checks the reply of the last RPC on this connection.
    bool ok() const { return amqp_get_rpc_reply(m_conn).reply_type == AMQP_RESPONSE_NORMAL; }

    // Publishes as user to the stations' exchange and waits for the broker's confirmation.
    bool publish(const QByteArray &routingKey, const QByteArray &userId, const QByteArray &type, const QByteArray &body)
    {
        // Publisher confirms are switched on only the first time, and are marked on only when the
        // broker agreed.
        if (!m_confirming) {
            amqp_confirm_select(m_conn, 1);
            m_confirming = ok();
        }
        amqp_basic_properties_t props{};
        // Sets persistent delivery (mode 2), a user_id that the broker checks against the
        // logged-in user, and a type carrying the message kind.
        props._flags = AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_USER_ID_FLAG | AMQP_BASIC_TYPE_FLAG;
        props.delivery_mode = 2;
        props.user_id = bytes(userId);
        props.type = bytes(type);
        const QByteArray exchange = AmqpNames::exchangeName().toUtf8();
        // Published to channel 1 with mandatory set and immediate clear.
        if (amqp_basic_publish(m_conn, 1, bytes(exchange), bytes(routingKey), 1, 0, &props, bytes(body)) != AMQP_STATUS_OK)
            return false;
        // Reads only the next frame: publish succeeds only if that frame is basic.ack, and any
        // other frame, such as a returned message, makes it false.
        amqp_frame_t frame;
        return amqp_simple_wait_frame(m_conn, &frame) == AMQP_STATUS_OK && frame.frame_type == AMQP_FRAME_METHOD
            && frame.payload.method.id == AMQP_BASIC_ACK_METHOD;
    }

private:
    amqp_connection_state_t m_conn;
    bool m_open = false;
    bool m_confirming = false;
};

// The status of one channel in a channels state report.
QString channelStatus(const QByteArray &data, int channelId)
{
    // Reads the report as a Qt_5_11 stream. The layout is a channel count, then for each channel
    // its id, name, status and an entry count, followed by that many (name, status, tx, rx)
    // records. Returns an empty string when the id is absent or the stream breaks.
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_5_11);
    qint32 channels = 0;
    in >> channels;
    for (qint32 c = 0; c < channels && in.status() == QDataStream::Ok; ++c) {
        qint32 id = 0;
        qint32 count = 0;
        QString name;
        QString status;
        in >> id >> name >> status >> count;
        if (id == channelId)
            return status;
        // The entries of every channel before the wanted one must be read through to reach the
        // next channel.
        for (qint32 e = 0; e < count && in.status() == QDataStream::Ok; ++e) {
            qint64 tx = 0;
            qint64 rx = 0;
            in >> name >> status >> tx >> rx;
        }
    }
    return QString();
}

} // namespace

class TestAmqpStations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void messageWithAttachmentArrives();
    void statusesTravelBack();
    void correspondentAnswersThroughTheBroker();
    void urgentMessageOvertakesWaitingOnes();
    void strangersAndBrokenMessagesAreDroppedAndAcknowledged_data();
    void strangersAndBrokenMessagesAreDroppedAndAcknowledged();
    void receiverKilledMidReceptionLosesNothing();
    void brokerKilledMidTransferLosesNothing();
    void disabledChannelHoldsMessages();
    void passwordOthersMayReadIsNotUsed();

private:
    // An installation with its broker station id and its transport process.
    struct Station
    {
        TestInstallation inst;
        QString id;
        std::unique_ptr<DaemonProcess> transport;
        // The message tree at a given level; for example, path(0, "incomplete") gives
        // data/0/messages/incomplete.
        QString path(int level, const QString &tree) const
        {
            return inst.path(QStringLiteral("data/%1/messages/%2").arg(level).arg(tree));
        }
    };

    void setUpBroker();
    void setUpStation(Station &station, const QString &own, const QString &peer, const QString &peerId);
    void startStation(Station &station);
    QString sendMessage(qint64 attachSize, CNirtaMessage *message, const QString &title, int priority = CNirtaMessage::Normal);
    QMultiHash<QString, QString> inputOfB() const;
    bool deliveredAtA(const QString &path) const;
    bool sameAttachment(const QString &sentPath, const CNirtaMessage &message) const;
    int queueDepth(const QString &stationId) const;

    RabbitMqNode m_node;
    Station m_a;
    Station m_b;
    std::unique_ptr<CTransportIpc> m_link;
    // Link progress recorded as "progress <id> <keys joined by ','> <percent>", for example
    // "progress <id> пост2 100".
    QStringList m_events;
    // Every channels state report the link delivered, with the latest one last.
    QList<QByteArray> m_channelStates;
    // Set by messageWithAttachmentArrives and read by statusesTravelBack, so those two tests
    // depend on their declared order.
    QString m_firstId;
    QString m_firstPath;
    // Output directories are numbered from 101 upward.
    int m_lastDir = 100;
};

void TestAmqpStations::setUpBroker()
{
    const QString error = m_node.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // post3 exists at the broker but in neither station's book.
    const QString setUp = BrokerStations::setUp(m_node, {QStringLiteral("post1"), QStringLiteral("post2"), QStringLiteral("post3")});
    QVERIFY2(setUp.isEmpty(), qPrintable(setUp));
}

void TestAmqpStations::setUpStation(Station &station, const QString &own, const QString &peer, const QString &peerId)
{
    // A broker that is not there comes first: the station moves on to the next one.
    const QString error = StationFixture::setUp(
        station.inst, own, station.id, {{peer, peerId}},
        {QStringLiteral("amqp://127.0.0.1:%1").arg(TestInstallation::freePort()), QStringLiteral("amqp://127.0.0.1:%1").arg(m_node.amqpPort())});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestAmqpStations::startStation(Station &station)
{
    station.transport = std::make_unique<DaemonProcess>(station.inst, QStringLiteral("nirta-transportd"));
    QVERIFY(station.transport->start());
}

void TestAmqpStations::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("tst_amqpstations"));
    m_a.inst.useInProcess();
    m_a.id = QStringLiteral("post1");
    m_b.id = QStringLiteral("post2");
    setUpBroker();
    // Each station's book names the other station by its broker id.
    setUpStation(m_a, QStringLiteral("Пост-1"), QStringLiteral("Пост-2"), m_b.id);
    setUpStation(m_b, QStringLiteral("Пост-2"), QStringLiteral("Пост-1"), m_a.id);
    startStation(m_b);
    startStation(m_a);
    Access::set(0, true);
    QVERIFY(CJournalsManager::instance()->open());

    m_link = std::make_unique<CTransportIpc>();
    QSignalSpy connected(m_link.get(), &CTransportIpc::connected);
    // Connected before start, so no early progress or state report is missed.
    connect(m_link.get(), &CTransportIpc::messageProgress, this,
            [this](const QString &id, const QStringList &keys, int progress, bool) {
                m_events << QStringLiteral("progress %1 %2 %3").arg(id, keys.join(QLatin1Char(','))).arg(progress);
            });
    connect(m_link.get(), &CTransportIpc::channelsState, this, [this](const QByteArray &data) { m_channelStates << data; });
    m_link->start();
    QVERIFY(connected.wait(10000));
}

void TestAmqpStations::cleanupTestCase()
{
    if (m_link)
        m_link->stop();
    m_link.reset();
    CJournalsManager::deleteInstance();
    for (Station *s : {&m_a, &m_b}) {
        if (s->transport)
            s->transport->terminate();
    }
}

QString TestAmqpStations::sendMessage(qint64 attachSize, CNirtaMessage *message, const QString &title, int priority)
{
    return StationFixture::sendMessage(m_a.inst, ++m_lastDir, attachSize, QStringLiteral("Пост-1"), QStringLiteral("Пост-2"), message,
                                       title, priority);
}

QMultiHash<QString, QString> TestAmqpStations::inputOfB() const
{
    return StationFixture::inputOf(m_b.inst);
}

bool TestAmqpStations::deliveredAtA(const QString &path) const
{
    return StationFixture::delivered(path);
}

bool TestAmqpStations::sameAttachment(const QString &sentPath, const CNirtaMessage &message) const
{
    return StationFixture::sameMessage(sentPath, inputOfB().value(message.id), message);
}

// Asks rabbitmqctl for each queue's name and message count, and answers -1 when the command fails
// or the station's queue is not listed. simplified collapses the gap between the two columns to
// one space, so the split yields exactly two fields.
int TestAmqpStations::queueDepth(const QString &stationId) const
{
    QString out;
    if (m_node.rabbitmqctl({QStringLiteral("list_queues"), QStringLiteral("-q"), QStringLiteral("--no-table-headers"),
                            QStringLiteral("name"), QStringLiteral("messages")},
                           &out)
        != 0)
        return -1;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() == 2 && fields.first() == AmqpNames::queueName(stationId))
            return fields.last().toInt();
    }
    return -1;
}

void TestAmqpStations::messageWithAttachmentArrives()
{
    m_events.clear();
    CNirtaMessage message;
    // 3 MiB plus 17 bytes, so the attachment does not end on a megabyte boundary.
    const QString path = sendMessage(3 * 1024 * 1024 + 17, &message, QStringLiteral("Через брокер"));
    QVERIFY(!path.isEmpty());
    QVERIFY2(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 30000), qPrintable(m_a.transport->log()));
    m_firstId = message.id;
    m_firstPath = path;

    QCOMPARE(inputOfB().count(message.id), 1);
    QVERIFY(sameAttachment(path, message));
    // Nothing half-received is left in Пост-2's incomplete tree.
    QVERIFY(QDir(m_b.path(0, QStringLiteral("incomplete"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    CMessageStatuses statuses;
    QCOMPARE(statuses.load(QDir(path)), QString());
    QVERIFY(statuses.model(QStringLiteral("пост2"))->contains(CMessageStatusModel::Delivered));
    // The link reported 100 percent for the receiver key пост2.
    QVERIFY(m_events.contains(QStringLiteral("progress %1 пост2 100").arg(message.id)));
    // The broker keeps nothing for either station.
    QVERIFY(DaemonProcess::waitFor([&] { return queueDepth(m_a.id) == 0 && queueDepth(m_b.id) == 0; }, 10000));
}

void TestAmqpStations::statusesTravelBack()
{
    QVERIFY(!m_firstId.isEmpty());
    const QString name = QStringLiteral("Сидоров Семен Семенович");
    int n = 0;
    // Sends Viewed, then Processed with the reader's name as its comment. Each is written as
    // Пост-2's interface would write it, to task files 00000001.task and 00000002.task, and is
    // awaited in Пост-1's status file before the next is written.
    for (const int status : {int(CMessageStatusModel::Viewed), int(CMessageStatusModel::Processed)}) {
        CTaskMessageStatus task;
        task.messageId = m_firstId;
        task.secrecy = 0;
        task.abonent = QStringLiteral("Пост-2");
        task.sender = QStringLiteral("Пост-1");
        task.statusTime = QDateTime::currentDateTimeUtc();
        task.status = status;
        task.comment = status == CMessageStatusModel::Processed ? name : QString();
        const QDir toTransport(m_b.inst.path(QStringLiteral("data/0/tasks/toTransport")));
        QCOMPARE(task.save(toTransport.absoluteFilePath(QStringLiteral("0000000%1.task").arg(++n)), false), QString());
        QVERIFY(DaemonProcess::waitFor([&] {
            CMessageStatuses statuses;
            return statuses.load(QDir(m_firstPath)).isEmpty() && statuses.model(QStringLiteral("пост2"))
                && statuses.model(QStringLiteral("пост2"))->contains(status);
        }, 20000));
    }
    CMessageStatuses statuses;
    QCOMPARE(statuses.load(QDir(m_firstPath)), QString());
    // The comment must survive in Пост-1's history of пост2's statuses.
    const auto history = statuses.model(QStringLiteral("пост2"))->rows();
    QVERIFY(std::any_of(history.begin(), history.end(), [&](const auto &s) { return s.comment == name; }));
    // Пост-2's toStations task directory must empty within 5 s.
    QVERIFY(DaemonProcess::waitFor([&] {
        return QDir(m_b.inst.path(QStringLiteral("data/0/tasks/toStations"))).entryList(QDir::Files).isEmpty();
    }, 5000));
}

// Polled through the broker, Пост-2 answers: Пост-1's operator sees it online.
void TestAmqpStations::correspondentAnswersThroughTheBroker()
{
    // Loads the abonent states; passes once пост2's last answer is no earlier than the last query
    // sent to it.
    QVERIFY(DaemonProcess::waitFor([] {
        CAbonentsStates states;
        if (!states.loadData().isEmpty())
            return false;
        const CAbonentsStates::Record r = states.record(QStringLiteral("пост2"));
        return r.lastAnswer.isValid() && r.lastQuery.isValid() && r.lastAnswer >= r.lastQuery;
    }, 15000));
}

// While a long message goes to Пост-2, a normal and then an urgent one wait for it: the
// urgent one goes first.
void TestAmqpStations::urgentMessageOvertakesWaitingOnes()
{
    CNirtaMessage longOne;
    // A 40 MiB message keeps the transfer busy; its start is awaited in the log before the other
    // two are written, the normal one first.
    const QString longPath = sendMessage(40 * 1024 * 1024, &longOne, QStringLiteral("Длинное"));
    QVERIFY(m_a.transport->waitForLog(QStringLiteral("Передача сообщения %1").arg(longOne.id), 20000));
    CNirtaMessage normal;
    const QString normalPath = sendMessage(1000, &normal, QStringLiteral("Обычное"));
    CNirtaMessage urgent;
    const QString urgentPath = sendMessage(1000, &urgent, QStringLiteral("Срочное"), CNirtaMessage::High);
    QVERIFY(!longPath.isEmpty() && !normalPath.isEmpty() && !urgentPath.isEmpty());
    QVERIFY(DaemonProcess::waitFor([&] { return deliveredAtA(longPath) && deliveredAtA(normalPath) && deliveredAtA(urgentPath); }, 60000));
    const QString log = m_a.transport->log();
    // Order is judged by where each transfer's start first appears in Пост-1's transport log.
    const int urgentAt = log.indexOf(QStringLiteral("Передача сообщения %1").arg(urgent.id));
    const int normalAt = log.indexOf(QStringLiteral("Передача сообщения %1").arg(normal.id));
    QVERIFY(urgentAt > 0 && normalAt > 0);
    QVERIFY2(urgentAt < normalAt, "the urgent message did not overtake the normal one");
}

void TestAmqpStations::strangersAndBrokenMessagesAreDroppedAndAcknowledged_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logged");
    // A serialized ping body; the "cut" row below drops its last 3 bytes.
    QByteArray ping;
    {
        QDataStream out(&ping, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_11);
        out << quint32(0x4e49414d) << qint32(1) << quint8(5) << qint64(1);
    }
    // Each row gives the broker user that publishes, the type property, the body, and a phrase
    // that Пост-2's log must show.
    QTest::newRow("station not in the book") << QByteArray("post3") << QByteArray("ping") << ping
                                             << QStringLiteral("от станции 'post3' отброшено");
    // A sender in the book whose body is not a valid chunk.
    QTest::newRow("not ours") << QByteArray("post1") << QByteArray("chunk") << QByteArray("hello")
                              << QStringLiteral("от 'Пост-1' отброшено");
    QTest::newRow("unknown kind") << QByteArray("post1") << QByteArray("nonsense") << ping
                                  << QStringLiteral("неизвестный вид 'nonsense'");
    QTest::newRow("cut") << QByteArray("post1") << QByteArray("ping") << ping.left(ping.size() - 3)
                         << QStringLiteral("от 'Пост-1' отброшено");
}

void TestAmqpStations::strangersAndBrokenMessagesAreDroppedAndAcknowledged()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);
    // Logs in as the row's user with that user's broker password and publishes straight to
    // Пост-2's routing key, naming itself as user_id.
    Client client(m_node.amqpPort(), user, BrokerStations::passwordOf(QString::fromUtf8(user)).toUtf8());
    QVERIFY(client.isOpen());
    QVERIFY(client.publish("post2", user, type, body));
    QVERIFY2(m_b.transport->waitForLog(logged, 10000), qPrintable(m_b.transport->log().right(2000)));
    // Acknowledged: nothing waits in Пост-2's queue.
    QVERIFY(DaemonProcess::waitFor([&] { return queueDepth(m_b.id) == 0; }, 10000));
}

void TestAmqpStations::receiverKilledMidReceptionLosesNothing()
{
    CNirtaMessage message;
    const QString path = sendMessage(60 * 1024 * 1024, &message, QStringLiteral("Прерванный прием"));
    QVERIFY(!path.isEmpty());
    // Some chunks are on Пост-2's disk, not all.
    QVERIFY(m_b.transport->waitForLog(QStringLiteral("Начат прием сообщения %1").arg(message.id), 30000));
    // Waits 300 ms more so some chunks reach disk before the kill.
    QTest::qWait(300);
    m_b.transport->kill();
    QVERIFY(!deliveredAtA(path));
    // Restarted on the same installation, Пост-2 must finish the message with what it already has
    // plus the rest.
    startStation(m_b);
    QVERIFY2(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 60000), qPrintable(m_b.transport->log().right(3000)));
    QCOMPARE(inputOfB().count(message.id), 1);
    QVERIFY(sameAttachment(path, message));
    QVERIFY(QDir(m_b.path(0, QStringLiteral("incomplete"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestAmqpStations::brokerKilledMidTransferLosesNothing()
{
    m_events.clear();
    CNirtaMessage message;
    const QString path = sendMessage(60 * 1024 * 1024, &message, QStringLiteral("Брокер упал"));
    QVERIFY(!path.isEmpty());
    // Waits for a progress event of this message whose percent is not 0.
    QVERIFY(DaemonProcess::waitFor([&] {
        for (const QString &e : qAsConst(m_events)) {
            if (e.startsWith(QStringLiteral("progress %1").arg(message.id)) && !e.endsWith(QStringLiteral(" 0")))
                return true;
        }
        return false;
    }, 30000));
    // The whole node dies; Пост-1 must log the lost connection before the same node is started
    // again.
    m_node.kill();
    QVERIFY(m_a.transport->waitForLog(QStringLiteral("Нет связи с брокером"), 20000));
    const QString error = m_node.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Up to 90 s for the transfer to finish after the broker returns; on timeout Пост-1's log is
    // printed.
    QVERIFY2(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 90000), qPrintable(m_a.transport->log().right(3000)));
    QCOMPARE(inputOfB().count(message.id), 1);
    QVERIFY(sameAttachment(path, message));
    // Once, and nothing left behind.
    QVERIFY(DaemonProcess::waitFor([&] { return queueDepth(m_b.id) == 0; }, 20000));
    // Counted again after Пост-2's queue has drained, so a late redelivery would show as a second
    // copy.
    QCOMPARE(inputOfB().count(message.id), 1);
}

void TestAmqpStations::disabledChannelHoldsMessages()
{
    // Пост-1's operator switches the AMQP channel off.
    QFile channels(m_a.inst.path(QStringLiteral("settings/channels.conf")));
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_11);
        // channels.conf is a Qt_5_11 stream compressed with qCompress, here carrying the AMQP
        // channel type followed by false.
        out << qint32(2) << qint32(1) << qint32(AmqpAbonentSettings::channelType) << false;
    }
    QVERIFY(channels.open(QIODevice::WriteOnly | QIODevice::Truncate));
    channels.write(qCompress(payload));
    channels.close();
    // The transport rereads which channels are enabled when this signal arrives.
    emit _CTransportIpcProxy::instance()->channelsEnableSettingsChanged();
    QVERIFY(m_a.transport->waitForLog(QStringLiteral("Канал AMQP выключен"), 10000));
    CNirtaMessage message;
    const QString path = sendMessage(1000, &message, QStringLiteral("Ждет канала"));
    // Three seconds with the channel off, during which the message must stay at Пост-1.
    QTest::qWait(3000);
    QVERIFY(!deliveredAtA(path));
    QCOMPARE(inputOfB().count(message.id), 0);
    // Once the file is removed and the signal sent again, the held message must go.
    QVERIFY(channels.remove());
    emit _CTransportIpcProxy::instance()->channelsEnableSettingsChanged();
    QVERIFY(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 30000));
    QCOMPARE(inputOfB().count(message.id), 1);
}

// The password is the transport's alone: a file the group may read is not used, and the
// channel says why until the file is put right.
void TestAmqpStations::passwordOthersMayReadIsNotUsed()
{
    const QByteArray secret = QFile::encodeName(m_a.inst.path(QStringLiteral("settings/") + AmqpChannelSettings::secretFileName()));
    // Makes the password file group-readable (0640).
    QVERIFY(::chmod(secret.constData(), 0640) == 0);
    // Makes the transport reread the channel settings.
    emit _CTransportIpcProxy::instance()->channelsSettingsChanged();
    QVERIFY(m_a.transport->waitForLog(QStringLiteral("доступен не только транспорту"), 10000));
    // The channels view shows it on the channel.
    QVERIFY(DaemonProcess::waitFor([&] {
        // The AMQP channel's status in the latest report must start with "Ошибка: ".
        return !m_channelStates.isEmpty() && channelStatus(m_channelStates.last(), AmqpAbonentSettings::channelType).startsWith(QStringLiteral("Ошибка: "));
    }, 10000));
    // Back to 0600 and reread, after which a new message must get through.
    QVERIFY(::chmod(secret.constData(), 0600) == 0);
    emit _CTransportIpcProxy::instance()->channelsSettingsChanged();
    CNirtaMessage message;
    const QString path = sendMessage(1000, &message, QStringLiteral("После исправления"));
    QVERIFY(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 30000));
}

QTEST_MAIN(TestAmqpStations)
#include "tst_amqpstations.moc"
