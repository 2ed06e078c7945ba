#include "tests/support/rabbitmqnode.h"

#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <QtTest>

namespace {

amqp_bytes_t bytes(const QByteArray &data)
{
    return amqp_bytes_t{size_t(data.size()), const_cast<char *>(data.constData())};
}

bool replyOk(amqp_rpc_reply_t reply)
{
    return reply.reply_type == AMQP_RESPONSE_NORMAL;
}

// One connection and channel to the node as its default user.
class Connection
{
public:
    explicit Connection(quint16 port) : m_conn(amqp_new_connection())
    {
        amqp_socket_t *socket = amqp_tcp_socket_new(m_conn);
        m_open = socket && amqp_socket_open(socket, "127.0.0.1", port) == AMQP_STATUS_OK
                 && replyOk(amqp_login(m_conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest"))
                 && amqp_channel_open(m_conn, 1) && replyOk(amqp_get_rpc_reply(m_conn));
    }
    ~Connection()
    {
        if (m_open) {
            amqp_channel_close(m_conn, 1, AMQP_REPLY_SUCCESS);
            amqp_connection_close(m_conn, AMQP_REPLY_SUCCESS);
        }
        amqp_destroy_connection(m_conn);
    }
    bool isOpen() const { return m_open; }
    amqp_connection_state_t state() const { return m_conn; }

private:
    amqp_connection_state_t m_conn;
    bool m_open = false;
};

} // namespace

// The fixture the broker channel's tests stand on: a private node comes up on its own
// ports, keeps a durable queue's message across a restart, and leaves nothing running.
class TestBrokerNode : public QObject
{
    Q_OBJECT

private slots:
    void durableMessageSurvivesARestart();
};

void TestBrokerNode::durableMessageSurvivesARestart()
{
    const QByteArray queue("nirta.test");
    const QByteArray body = QByteArray("Сводка за смену\n").repeated(4096);
    RabbitMqNode node;
    QString error = node.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    {
        Connection c(node.amqpPort());
        QVERIFY(c.isOpen());
        amqp_queue_declare(c.state(), 1, bytes(queue), 0, 1, 0, 0, amqp_empty_table);
        QVERIFY(replyOk(amqp_get_rpc_reply(c.state())));
        amqp_confirm_select(c.state(), 1);
        QVERIFY(replyOk(amqp_get_rpc_reply(c.state())));
        amqp_basic_properties_t props;
        props._flags = AMQP_BASIC_DELIVERY_MODE_FLAG;
        props.delivery_mode = 2; // persistent
        QCOMPARE(amqp_basic_publish(c.state(), 1, amqp_empty_bytes, bytes(queue), 1, 0, &props, bytes(body)), 0);
        // The broker confirms the message once it is its own.
        amqp_frame_t frame;
        QCOMPARE(amqp_simple_wait_frame(c.state(), &frame), 0);
        QCOMPARE(frame.payload.method.id, AMQP_BASIC_ACK_METHOD);
    }
    QVERIFY(node.stop());
    error = node.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    {
        Connection c(node.amqpPort());
        QVERIFY(c.isOpen());
        amqp_rpc_reply_t reply = amqp_basic_get(c.state(), 1, bytes(queue), 0);
        QVERIFY(replyOk(reply));
        QCOMPARE(reply.reply.id, AMQP_BASIC_GET_OK_METHOD);
        amqp_message_t message;
        QVERIFY(replyOk(amqp_read_message(c.state(), 1, &message, 0)));
        const QByteArray got(static_cast<const char *>(message.body.bytes), int(message.body.len));
        amqp_destroy_message(&message);
        QCOMPARE(got, body);
        const auto *ok = static_cast<const amqp_basic_get_ok_t *>(reply.reply.decoded);
        QCOMPARE(amqp_basic_ack(c.state(), 1, ok->delivery_tag, 0), 0);
    }
    const qint64 pid = node.pid();
    QVERIFY(node.stop());
    QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
}

QTEST_GUILESS_MAIN(TestBrokerNode)
#include "tst_brokernode.moc"
