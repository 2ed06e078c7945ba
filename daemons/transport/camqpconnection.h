#pragma once

#include "daemons/transport/amqpstationprotocol.h"
#include "formats/amqpchannelsettings.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

struct amqp_connection_state_t_;

// One connection of the station to a broker, in the daemon's own thread: a channel that
// publishes to the stations' exchange with publisher confirms, and a channel that consumes
// the station's own queue with explicit acknowledgements. Opening waits (bounded by
// timeouts); afterwards the connection only reads when the socket has something, so the
// daemon goes on serving its interfaces.
class CAmqpConnection : public QObject
{
    Q_OBJECT

public:
    struct Login
    {
        AmqpBrokerUrl url;
        QString virtualHost;
        bool x509 = false;
        QString user;
        QString password;
        QString caFile;
        QString certFile;
        QString keyFile;
    };
    enum Confirmation { Taken, Nacked, Unroutable };
    struct Delivery
    {
        quint64 tag = 0;
        QByteArray userId;
        QByteArray type;
        QByteArray body;
    };

    explicit CAmqpConnection(QObject *parent = nullptr);
    ~CAmqpConnection() override;

    // Connects, logs in, and starts consuming the queue; an error text, empty on success.
    QString open(const Login &login, const QString &queue, int prefetch);
    bool isOpen() const { return m_conn != nullptr; }
    // Publishes a persistent message to the stations' exchange for the station of the
    // routing key, under our user id; the tag its confirmation will carry, 0 when the
    // connection is gone (lost() follows).
    quint64 publish(const QString &routingKey, AmqpStation::Kind kind, const QByteArray &body);
    void ack(quint64 tag);
    void close();

    qint64 takeSent();
    qint64 takeReceived();

signals:
    void delivered(const CAmqpConnection::Delivery &delivery);
    // The broker has the message (Taken), could not take it now (Nacked: a queue without a
    // leader while its cluster elects one, say), or no queue takes it (Unroutable: no
    // station of that id).
    void confirmed(quint64 tag, int outcome);
    void lost(const QString &reason);

private:
    void pump();
    bool handleFrame(const void *frame);
    void fail(const QString &reason);
    QString replyError(const QString &what) const;

    amqp_connection_state_t_ *m_conn = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_tick;
    QByteArray m_user;
    quint64 m_nextTag = 1;
    // Confirmations: every tag up to this one is settled, and those above it one by one.
    quint64 m_confirmedUpTo = 0;
    QSet<quint64> m_confirmed;
    // Tags of messages the broker returned as unroutable; their confirmation is a refusal.
    QSet<quint64> m_returned;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    bool m_pumping = false;
};
