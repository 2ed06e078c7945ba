/*
 * Wraps a rabbitmq-c connection for the setup tool. open makes the TCP socket with a timeout, logs
 * in with PLAIN and opens channel 1. Each declaring method then makes one synchronous call on that
 * channel and reads the library's last reply through lastError. describe turns a reply into an
 * error text or an empty string. When the broker closes the channel or connection, m_open is
 * cleared, so the destructor closes them only while they are still open.
 */
#include "daemons/tools/brokersetupamqp.h"

#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <sys/time.h>

namespace {

constexpr int channel = 1;
constexpr int connectTimeoutSeconds = 15;

// Points at the array's own buffer without copying, so the array must stay alive for the whole
// call.
amqp_bytes_t bytes(const QByteArray &data)
{
    return amqp_bytes_t{size_t(data.size()), const_cast<char *>(data.constData())};
}

// Reply texts from the broker carry a length and no terminating NUL, so the length is passed on.
QString text(amqp_bytes_t data)
{
    return QString::fromUtf8(static_cast<const char *>(data.bytes), int(data.len));
}

} // namespace

CBrokerAdminConnection::CBrokerAdminConnection() : m_conn(amqp_new_connection()) {}

// After a server exception m_open is false, and nothing is sent on the channel or connection the
// broker already closed.
CBrokerAdminConnection::~CBrokerAdminConnection()
{
    if (m_open) {
        amqp_channel_close(m_conn, channel, AMQP_REPLY_SUCCESS);
        amqp_connection_close(m_conn, AMQP_REPLY_SUCCESS);
    }
    amqp_destroy_connection(m_conn);
}

QString CBrokerAdminConnection::lastError(const QString &what)
{
    return describe(amqp_get_rpc_reply(m_conn), what);
}

QString CBrokerAdminConnection::describe(const amqp_rpc_reply_t_ &reply, const QString &what)
{
    // A normal reply gives an empty text; only a server exception goes on below, to read which
    // close the broker sent.
    switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
        return QString();
    case AMQP_RESPONSE_NONE:
        return QStringLiteral("%1: брокер не ответил").arg(what);
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
        return QStringLiteral("%1: %2").arg(what, QString::fromUtf8(amqp_error_string2(reply.library_error)));
    case AMQP_RESPONSE_SERVER_EXCEPTION:
        break;
    }
    // The broker closed the channel or the connection: nothing more goes through them.
    m_open = false;
    if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        // For a close method, decoded points at that method's structure, which holds the broker's
        // code and text.
        const auto *close = static_cast<const amqp_channel_close_t *>(reply.reply.decoded);
        return QStringLiteral("%1: брокер ответил %2 %3").arg(what).arg(close->reply_code).arg(text(close->reply_text));
    }
    if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto *close = static_cast<const amqp_connection_close_t *>(reply.reply.decoded);
        return QStringLiteral("%1: брокер закрыл соединение: %2 %3").arg(what).arg(close->reply_code).arg(text(close->reply_text));
    }
    return QStringLiteral("%1: неожиданный ответ брокера").arg(what);
}

QString CBrokerAdminConnection::open(const AmqpBrokerUrl &url, const QString &vhost, const QString &user, const QString &password)
{
    const QString what = QStringLiteral("Соединение с брокером %1 от имени %2").arg(url.toString(), user);
    // The socket belongs to the connection and is freed with it in the destructor.
    amqp_socket_t *socket = amqp_tcp_socket_new(m_conn);
    if (!socket)
        return QStringLiteral("%1: не удалось создать сокет").arg(what);
    // Connecting to the broker may take at most 15 seconds.
    timeval timeout{connectTimeoutSeconds, 0};
    const int status = amqp_socket_open_noblock(socket, url.host.toUtf8().constData(), url.port, &timeout);
    if (status != AMQP_STATUS_OK)
        return QStringLiteral("%1: %2").arg(what, QString::fromUtf8(amqp_error_string2(status)));
    // Channel limit 0 and heartbeat 0 (no heartbeats), with the library's default frame size.
    const amqp_rpc_reply_t login = amqp_login(m_conn, vhost.toUtf8().constData(), 0, AMQP_DEFAULT_FRAME_SIZE, 0,
                                              AMQP_SASL_METHOD_PLAIN, user.toUtf8().constData(), password.toUtf8().constData());
    // A refused login often shows only as the socket closing.
    if (login.reply_type != AMQP_RESPONSE_NORMAL)
        return describe(login, what)
            + QStringLiteral(" (вход не удался: неверное имя или пароль, или нет прав на виртуальный узел %1)").arg(vhost);
    // m_open is set here because login succeeded and the connection now needs closing; lastError
    // reads the channel open's reply, and a refusal by the broker clears m_open again.
    amqp_channel_open(m_conn, channel);
    m_open = true;
    return lastError(what);
}

QString CBrokerAdminConnection::declareStationsExchange()
{
    const QByteArray name = AmqpNames::exchangeName().toUtf8();
    // A durable direct exchange that is not auto-deleted and not internal, so a message's routing
    // key selects the queue.
    amqp_exchange_declare(m_conn, channel, bytes(name), amqp_cstring_bytes("direct"), 0, 1, 0, 0, amqp_empty_table);
    return lastError(QStringLiteral("Обменник %1").arg(AmqpNames::exchangeName()));
}

QString CBrokerAdminConnection::declareStationQueue(const QString &stationId)
{
    const QByteArray queue = AmqpNames::queueName(stationId).toUtf8();
    const QByteArray key = stationId.toUtf8();
    const QString what = QStringLiteral("Очередь %1").arg(AmqpNames::queueName(stationId));
    // A one-entry argument table asks for a quorum queue, which must be durable, as it is declared
    // below.
    amqp_table_entry_t type;
    type.key = amqp_cstring_bytes("x-queue-type");
    type.value.kind = AMQP_FIELD_KIND_UTF8;
    type.value.value.bytes = amqp_cstring_bytes("quorum");
    const amqp_table_t arguments{1, &type};
    amqp_queue_declare(m_conn, channel, bytes(queue), 0, 1, 0, 0, arguments);
    QString error = lastError(what);
    // Binding is skipped when the declaration fails, because the broker has then closed the
    // channel.
    if (!error.isEmpty())
        return error;
    // The routing key is the station id, so messages sent to the exchange with that id reach this
    // queue.
    amqp_queue_bind(m_conn, channel, bytes(queue), bytes(AmqpNames::exchangeName().toUtf8()), bytes(key), amqp_empty_table);
    return lastError(what);
}
