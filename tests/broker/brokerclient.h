#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct amqp_connection_state_t_;

// A station's side of the broker, as the tests need it: one connection and one channel,
// every operation answering the broker's reply code (0 for success, 403 ACCESS_REFUSED,
// 406 PRECONDITION_FAILED, ...; -1 when the connection itself failed). A refused operation
// closes the channel; the next operation opens a new one.
class BrokerClient
{
public:
    struct Message
    {
        QByteArray body;
        QString userId;
        QString routingKey;
    };

    BrokerClient();
    ~BrokerClient();
    BrokerClient(const BrokerClient &) = delete;
    BrokerClient &operator=(const BrokerClient &) = delete;

    // Logs in with a password, or over TLS with a client certificate (EXTERNAL). The
    // identity EXTERNAL sends must not be empty: the C client fails on an empty one.
    bool open(quint16 port, const QString &user, const QString &password, const QString &vhost = QStringLiteral("/"));
    bool openTls(quint16 port, const QString &caFile, const QString &certFile, const QString &keyFile, const QString &identity,
                 const QString &vhost = QStringLiteral("/"));
    QString error() const { return m_error; }

    // Publishes a persistent message and waits for the broker's confirmation; an empty
    // userId sends none.
    int publish(const QString &exchange, const QString &routingKey, const QByteArray &body, const QString &userId);
    int declareQueue(const QString &queue, bool passive = false);
    int deleteQueue(const QString &queue);
    int bindQueue(const QString &queue, const QString &exchange, const QString &key);
    int get(const QString &queue, Message *message);
    // Consumes from queue until count messages came or timeoutMs passed since the last one,
    // acknowledging each.
    int consume(const QString &queue, int count, int timeoutMs, QList<Message> *messages);

private:
    bool login(const QString &vhost, bool external, const QString &user, const QString &password);
    int ensureChannel();
    int replyCode();
    int closedChannelCode(const void *method);

    amqp_connection_state_t_ *m_conn;
    QString m_error;
    int m_channel = 0;
    bool m_channelOpen = false;
    bool m_open = false;
};
