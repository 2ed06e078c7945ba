/*
 * Runs a blocking AMQP client for tests through librabbitmq, reaching a broker on the local host
 * either over plain TCP with PLAIN login or over TLS with EXTERNAL login. After open or openTls,
 * login marks the connection open and opens a channel in publisher-confirm mode. Every operation
 * calls ensureChannel first, which opens a new channel number if the broker closed the last one.
 * Results are 0 on success, the broker's reply code when it closed the channel, and -1 or -2 on
 * other failures, with text left in m_error.
 */
#include "tests/broker/brokerclient.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>

#include <QElapsedTimer>

#include <sys/time.h>

namespace {

// Wraps the array's buffer without copying, so it is only valid while data lives; for a temporary
// like bytes(x.toUtf8()) that means until the end of the enclosing full expression.
amqp_bytes_t bytes(const QByteArray &data)
{
    return amqp_bytes_t{size_t(data.size()), const_cast<char *>(data.constData())};
}

QByteArray toBytes(amqp_bytes_t data)
{
    // Copies the bytes so the result outlives the library buffers freed by amqp_destroy_message or
    // amqp_destroy_envelope.
    return QByteArray(static_cast<const char *>(data.bytes), int(data.len));
}

timeval timeoutOf(int ms)
{
    // Splits milliseconds into seconds and microseconds, e.g. 1500 gives {1, 500000} and 10000
    // gives {10, 0}.
    return timeval{ms / 1000, (ms % 1000) * 1000};
}

} // namespace

BrokerClient::BrokerClient() : m_conn(amqp_new_connection()) {}

BrokerClient::~BrokerClient()
{
    // Closes the channel and connection only when login succeeded and no connection-level error
    // cleared m_open since.
    if (m_open) {
        if (m_channelOpen)
            amqp_channel_close(m_conn, m_channel, AMQP_REPLY_SUCCESS);
        amqp_connection_close(m_conn, AMQP_REPLY_SUCCESS);
    }
    amqp_destroy_connection(m_conn);
}

bool BrokerClient::login(const QString &vhost, bool external, const QString &user, const QString &password)
{
    // Passes 0 for channel_max and heartbeat; with EXTERNAL the identity travels as the only SASL
    // argument and the password is ignored.
    const amqp_rpc_reply_t reply =
        external ? amqp_login(m_conn, vhost.toUtf8().constData(), 0, AMQP_DEFAULT_FRAME_SIZE, 0, AMQP_SASL_METHOD_EXTERNAL,
                              user.toUtf8().constData())
                 : amqp_login(m_conn, vhost.toUtf8().constData(), 0, AMQP_DEFAULT_FRAME_SIZE, 0, AMQP_SASL_METHOD_PLAIN,
                              user.toUtf8().constData(), password.toUtf8().constData());
    if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
        m_error = reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION ? QString::fromUtf8(amqp_error_string2(reply.library_error))
                                                                      : QStringLiteral("login refused");
        return false;
    }
    m_open = true;
    // Login counts as successful only if the first channel also opens with confirms enabled.
    return ensureChannel() == 0;
}

bool BrokerClient::open(quint16 port, const QString &user, const QString &password, const QString &vhost)
{
    amqp_socket_t *socket = amqp_tcp_socket_new(m_conn);
    timeval timeout = timeoutOf(10000);
    // A failed socket allocation is mapped to a status so the same error path fills m_error.
    const int status = socket ? amqp_socket_open_noblock(socket, "127.0.0.1", port, &timeout) : AMQP_STATUS_NO_MEMORY;
    if (status != AMQP_STATUS_OK) {
        m_error = QString::fromUtf8(amqp_error_string2(status));
        return false;
    }
    return login(vhost, false, user, password);
}

bool BrokerClient::openTls(quint16 port, const QString &caFile, const QString &certFile, const QString &keyFile, const QString &identity,
                           const QString &vhost)
{
    amqp_socket_t *socket = amqp_ssl_socket_new(m_conn);
    if (!socket || amqp_ssl_socket_set_cacert(socket, caFile.toLocal8Bit().constData()) != AMQP_STATUS_OK
        || amqp_ssl_socket_set_key(socket, certFile.toLocal8Bit().constData(), keyFile.toLocal8Bit().constData()) != AMQP_STATUS_OK) {
        m_error = QStringLiteral("cannot set up TLS");
        return false;
    }
    // The peer must present a certificate signed by caFile and valid for the name "localhost" used
    // below.
    amqp_ssl_socket_set_verify_peer(socket, 1);
    amqp_ssl_socket_set_verify_hostname(socket, 1);
    timeval timeout = timeoutOf(10000);
    const int status = amqp_socket_open_noblock(socket, "localhost", port, &timeout);
    if (status != AMQP_STATUS_OK) {
        m_error = QString::fromUtf8(amqp_error_string2(status));
        return false;
    }
    return login(vhost, true, identity, QString());
}

// method must point to a decoded channel.close; answering with close-ok keeps the connection
// usable, and clearing m_channelOpen makes the next ensureChannel open a fresh channel.
int BrokerClient::closedChannelCode(const void *method)
{
    const auto *close = static_cast<const amqp_channel_close_t *>(method);
    m_error = QString::fromUtf8(toBytes(close->reply_text));
    amqp_channel_close_ok_t ok;
    amqp_send_method(m_conn, amqp_channel_t(m_channel), AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
    m_channelOpen = false;
    return close->reply_code;
}

int BrokerClient::replyCode()
{
    const amqp_rpc_reply_t reply = amqp_get_rpc_reply(m_conn);
    if (reply.reply_type == AMQP_RESPONSE_NORMAL)
        return 0;
    // Only a channel close is recoverable; a connection close or library error marks the whole
    // connection unusable.
    if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD)
        return closedChannelCode(reply.reply.decoded);
    m_error = reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION ? QString::fromUtf8(amqp_error_string2(reply.library_error))
                                                                  : QStringLiteral("connection closed");
    m_open = false;
    return -1;
}

int BrokerClient::ensureChannel()
{
    if (!m_open)
        return -1;
    if (m_channelOpen)
        return 0;
    // Numbers grow with each reopen, so a channel the broker closed is never reused.
    ++m_channel;
    amqp_channel_open(m_conn, amqp_channel_t(m_channel));
    if (int code = replyCode())
        return code;
    // Confirm mode is what makes publish wait for basic.ack or basic.nack below.
    amqp_confirm_select(m_conn, amqp_channel_t(m_channel));
    if (int code = replyCode())
        return code;
    m_channelOpen = true;
    return 0;
}

int BrokerClient::publish(const QString &exchange, const QString &routingKey, const QByteArray &body, const QString &userId)
{
    if (int code = ensureChannel())
        return code;
    const QByteArray user = userId.toUtf8();
    amqp_basic_properties_t props;
    props._flags = AMQP_BASIC_DELIVERY_MODE_FLAG;
    // Delivery mode 2 asks the broker to store the message persistently.
    props.delivery_mode = 2;
    // user stays alive until after amqp_basic_publish, so props.user_id keeps pointing at valid
    // bytes.
    if (!user.isEmpty()) {
        props._flags |= AMQP_BASIC_USER_ID_FLAG;
        props.user_id = bytes(user);
    }
    if (amqp_basic_publish(m_conn, amqp_channel_t(m_channel), bytes(exchange.toUtf8()), bytes(routingKey.toUtf8()), 0, 0, &props,
                           bytes(body))
        != AMQP_STATUS_OK)
        return -1;
    // The confirmation, or the channel's closing with the reason of the refusal.
    for (;;) {
        amqp_frame_t frame;
        // The timeout is rebuilt each pass, so 30 seconds applies to every frame wait, not to the
        // whole loop.
        timeval timeout = timeoutOf(30000);
        if (amqp_simple_wait_frame_noblock(m_conn, &frame, &timeout) != AMQP_STATUS_OK) {
            m_error = QStringLiteral("no confirmation");
            return -1;
        }
        // Header, body and heartbeat frames carry no confirmation and are skipped.
        if (frame.frame_type != AMQP_FRAME_METHOD)
            continue;
        switch (frame.payload.method.id) {
        case AMQP_BASIC_ACK_METHOD:
            return 0;
        case AMQP_BASIC_NACK_METHOD:
            m_error = QStringLiteral("nack");
            return -2;
        case AMQP_CHANNEL_CLOSE_METHOD:
            return closedChannelCode(frame.payload.method.decoded);
        default:
            break;
        }
    }
}

int BrokerClient::declareQueue(const QString &queue, bool passive)
{
    if (int code = ensureChannel())
        return code;
    // Declares a durable, non-exclusive, non-auto-delete queue; with passive set it only checks
    // existence, and a refusal arrives as a channel close whose code replyCode returns.
    amqp_queue_declare(m_conn, amqp_channel_t(m_channel), bytes(queue.toUtf8()), passive, 1, 0, 0, amqp_empty_table);
    return replyCode();
}

int BrokerClient::deleteQueue(const QString &queue)
{
    if (int code = ensureChannel())
        return code;
    amqp_queue_delete(m_conn, amqp_channel_t(m_channel), bytes(queue.toUtf8()), 0, 0);
    return replyCode();
}

int BrokerClient::bindQueue(const QString &queue, const QString &exchange, const QString &key)
{
    if (int code = ensureChannel())
        return code;
    amqp_queue_bind(m_conn, amqp_channel_t(m_channel), bytes(queue.toUtf8()), bytes(exchange.toUtf8()), bytes(key.toUtf8()),
                    amqp_empty_table);
    return replyCode();
}

int BrokerClient::get(const QString &queue, Message *message)
{
    if (int code = ensureChannel())
        return code;
    // no_ack is 1, so a fetched message is removed from the queue without a separate ack.
    const amqp_rpc_reply_t reply = amqp_basic_get(m_conn, amqp_channel_t(m_channel), bytes(queue.toUtf8()), 1);
    if (reply.reply_type != AMQP_RESPONSE_NORMAL)
        return replyCode();
    // A get-empty reply is not an error.
    if (reply.reply.id != AMQP_BASIC_GET_OK_METHOD)
        return 0; // empty queue: *message untouched
    amqp_message_t read;
    if (amqp_read_message(m_conn, amqp_channel_t(m_channel), &read, 0).reply_type != AMQP_RESPONSE_NORMAL)
        return -1;
    message->body = toBytes(read.body);
    message->userId = (read.properties._flags & AMQP_BASIC_USER_ID_FLAG) ? QString::fromUtf8(toBytes(read.properties.user_id)) : QString();
    amqp_destroy_message(&read);
    return 0;
}

int BrokerClient::consume(const QString &queue, int count, int timeoutMs, QList<Message> *messages)
{
    if (int code = ensureChannel())
        return code;
    // Consumes with manual acks, so each delivery is acknowledged below after being copied.
    amqp_basic_consume(m_conn, amqp_channel_t(m_channel), bytes(queue.toUtf8()), amqp_empty_bytes, 0, 0, 0, amqp_empty_table);
    if (int code = replyCode())
        return code;
    // count bounds the list's total size, so entries already present count too, e.g. 2 present
    // with count 5 reads at most 3 more.
    while (messages->size() < count) {
        // Frees buffers from the previous delivery so memory stays bounded across a long loop.
        amqp_maybe_release_buffers(m_conn);
        amqp_envelope_t envelope;
        timeval timeout = timeoutOf(timeoutMs);
        const amqp_rpc_reply_t reply = amqp_consume_message(m_conn, &envelope, &timeout, 0);
        // A timeout waiting for the next delivery is not an error: the loop stops and 0 is
        // returned with possibly fewer than count messages.
        if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && reply.library_error == AMQP_STATUS_TIMEOUT)
            break;
        if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
            m_error = QStringLiteral("consume failed");
            return -1;
        }
        Message message;
        message.body = toBytes(envelope.message.body);
        message.routingKey = QString::fromUtf8(toBytes(envelope.routing_key));
        if (envelope.message.properties._flags & AMQP_BASIC_USER_ID_FLAG)
            message.userId = QString::fromUtf8(toBytes(envelope.message.properties.user_id));
        // The ack goes on the channel the envelope names, using its delivery tag, before the
        // envelope's memory is released.
        amqp_basic_ack(m_conn, envelope.channel, envelope.delivery_tag, 0);
        amqp_destroy_envelope(&envelope);
        *messages << message;
    }
    return 0;
}
