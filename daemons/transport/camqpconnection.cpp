/*
 * Keeps one AMQP connection to a broker on the caller's thread and turns its frames into Qt
 * signals. open() does every blocking step up front: socket, optional TLS, login, a publishing
 * channel in confirm mode and a consuming channel with prefetch and explicit acks. After that,
 * pump() runs when the socket notifier fires or the 500 ms timer ticks, reads only frames already
 * available, and hands each one to handleFrame(). handleFrame() emits delivered() for incoming
 * messages and confirmed() for publisher confirms, matching basic.return frames to tags through
 * the message id that publish() sets. Any library or broker failure goes through fail(), which
 * drops the state and emits lost().
 */
#include "daemons/transport/camqpconnection.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>

#include <QFile>

#include <sys/time.h>
#include <utility>

namespace {

// Opening, logging in and every call that waits for the broker's answer give up after this.
constexpr int waitSeconds = 5;
// The broker and we each tell the other we are alive this often; twice missed ends it.
constexpr int heartbeatSeconds = 30;
// Largest frame size offered at login; bodies larger than this are split into several body frames
// by the library.
constexpr int frameMax = 1024 * 1024;
constexpr amqp_channel_t publishChannel = 1;
constexpr amqp_channel_t consumeChannel = 2;

// The result points into the QByteArray's own buffer without copying, so the array must outlive
// every library call that uses it. This is why callers keep named locals such as exchange, key and
// type alive across the publish.
amqp_bytes_t bytes(const QByteArray &data)
{
    amqp_bytes_t b;
    b.len = size_t(data.size());
    b.bytes = const_cast<char *>(data.constData());
    return b;
}

// Copies the library's bytes into a QByteArray, so the result stays valid after the library frees
// its frame or message memory.
QByteArray toByteArray(amqp_bytes_t b)
{
    return QByteArray(static_cast<const char *>(b.bytes), int(b.len));
}

QString statusText(int status)
{
    return QString::fromUtf8(amqp_error_string2(status));
}

} // namespace

CAmqpConnection::CAmqpConnection(QObject *parent) : QObject(parent)
{
    // Heartbeats go out and missed ones are noticed only while the library is called.
    m_tick.setInterval(500);
    connect(&m_tick, &QTimer::timeout, this, &CAmqpConnection::pump);
}

CAmqpConnection::~CAmqpConnection()
{
    close();
}

// Describes the last RPC reply recorded on m_conn, so it must be called right after the call it
// reports on. It returns empty for a normal reply, which is how open() chains its steps. A server
// exception is told apart by the close method the broker sent.
QString CAmqpConnection::replyError(const QString &what) const
{
    const amqp_rpc_reply_t reply = amqp_get_rpc_reply(m_conn);
    switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
        return QString();
    case AMQP_RESPONSE_NONE:
        return QStringLiteral("%1: нет ответа брокера").arg(what);
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
        return QStringLiteral("%1: %2").arg(what, statusText(reply.library_error));
    case AMQP_RESPONSE_SERVER_EXCEPTION:
        break;
    }
    if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto *m = static_cast<const amqp_connection_close_t *>(reply.reply.decoded);
        return QStringLiteral("%1: брокер закрыл соединение (%2 %3)").arg(what).arg(m->reply_code).arg(QString::fromUtf8(toByteArray(m->reply_text)));
    }
    if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto *m = static_cast<const amqp_channel_close_t *>(reply.reply.decoded);
        return QStringLiteral("%1: брокер отказал (%2 %3)").arg(what).arg(m->reply_code).arg(QString::fromUtf8(toByteArray(m->reply_text)));
    }
    return QStringLiteral("%1: ошибка брокера").arg(what);
}

// Closes any earlier connection first, so calling open() twice replaces the old one. On any error,
// failed() destroys the half-built state and leaves m_conn null, so isOpen() stays false and
// nothing is pumped.
QString CAmqpConnection::open(const Login &login, const QString &queue, int prefetch)
{
    close();
    m_conn = amqp_new_connection();
    amqp_socket_t *socket = nullptr;
    const QString where = login.url.toString();
    // Every early return goes through this lambda, so no partially opened state is left in m_conn.
    auto failed = [this](const QString &text) {
        amqp_destroy_connection(m_conn);
        m_conn = nullptr;
        return text;
    };
    // With TLS, both the peer certificate and the host name are checked against the given CA file.
    // A client certificate is loaded only when certFile is set.
    if (login.url.tls) {
        socket = amqp_ssl_socket_new(m_conn);
        if (!socket)
            return failed(QStringLiteral("TLS недоступен"));
        amqp_ssl_socket_set_verify_peer(socket, 1);
        amqp_ssl_socket_set_verify_hostname(socket, 1);
        int status = amqp_ssl_socket_set_cacert(socket, QFile::encodeName(login.caFile).constData());
        if (status != AMQP_STATUS_OK)
            return failed(QStringLiteral("не читается сертификат удостоверяющего центра %1: %2").arg(login.caFile, statusText(status)));
        if (!login.certFile.isEmpty()) {
            status = amqp_ssl_socket_set_key(socket, QFile::encodeName(login.certFile).constData(),
                                             QFile::encodeName(login.keyFile).constData());
            if (status != AMQP_STATUS_OK)
                return failed(QStringLiteral("не читаются сертификат и ключ станции: %1").arg(statusText(status)));
        }
    } else {
        socket = amqp_tcp_socket_new(m_conn);
    }
    if (!socket)
        return failed(QStringLiteral("нет сокета"));
    // The same 5 s limit applies to the TCP connect, the protocol handshake and every synchronous
    // RPC such as channel.open and basic.consume.
    timeval wait{waitSeconds, 0};
    amqp_set_handshake_timeout(m_conn, &wait);
    amqp_set_rpc_timeout(m_conn, &wait);
    const int status = amqp_socket_open_noblock(socket, login.url.host.toUtf8().constData(), login.url.port, &wait);
    if (status != AMQP_STATUS_OK)
        return failed(QStringLiteral("%1 не отвечает: %2").arg(where, statusText(status)));
    const QByteArray vhost = login.virtualHost.toUtf8();
    const QByteArray user = login.user.toUtf8();
    // With x509 the broker takes the identity from the client certificate through SASL EXTERNAL
    // and no password is sent. Otherwise PLAIN sends user and password. A channel max of 0 takes
    // the broker's limit.
    const amqp_rpc_reply_t reply =
        login.x509 ? amqp_login(m_conn, vhost.constData(), 0, frameMax, heartbeatSeconds, AMQP_SASL_METHOD_EXTERNAL, user.constData())
                   : amqp_login(m_conn, vhost.constData(), 0, frameMax, heartbeatSeconds, AMQP_SASL_METHOD_PLAIN,
                                user.constData(), login.password.toUtf8().constData());
    if (reply.reply_type != AMQP_RESPONSE_NORMAL)
        return failed(replyError(QStringLiteral("вход на брокер %1 под именем '%2' не выполнен").arg(where, login.user)));
    // Each setup step runs only if the previous one succeeded, and the first error text is kept
    // and returned.
    QString error;
    amqp_channel_open(m_conn, publishChannel);
    error = replyError(QStringLiteral("канал публикации"));
    if (error.isEmpty()) {
        amqp_confirm_select(m_conn, publishChannel);
        error = replyError(QStringLiteral("подтверждения публикации"));
    }
    if (error.isEmpty()) {
        amqp_channel_open(m_conn, consumeChannel);
        error = replyError(QStringLiteral("канал приема"));
    }
    if (error.isEmpty()) {
        // The prefetch count caps how many unacknowledged deliveries the broker sends on the
        // consuming channel at once.
        amqp_basic_qos(m_conn, consumeChannel, 0, quint16(prefetch), 0);
        error = replyError(QStringLiteral("ограничение приема"));
    }
    if (error.isEmpty()) {
        const QByteArray queueName = queue.toUtf8();
        // no_ack is 0, so every delivery stays with the broker until ack() is called with its tag.
        amqp_basic_consume(m_conn, consumeChannel, bytes(queueName), amqp_empty_bytes, 0, 0, 0, amqp_empty_table);
        error = replyError(QStringLiteral("очередь %1").arg(queue));
    }
    if (!error.isEmpty())
        return failed(error);
    // Confirm mode on a newly opened channel numbers publishes from 1. Resetting m_nextTag to 1
    // keeps the returned tags equal to the broker's confirm tags, and the settlement sets are
    // cleared for the same reason.
    m_user = user;
    m_nextTag = 1;
    m_confirmedUpTo = 0;
    m_confirmed.clear();
    m_returned.clear();
    m_notifier = new QSocketNotifier(amqp_get_sockfd(m_conn), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CAmqpConnection::pump);
    m_tick.start();
    return QString();
}

// An orderly shutdown: it sends connection.close and does not emit lost(), unlike fail(). m_conn
// is cleared before the library calls, so isOpen() is already false while they run.
void CAmqpConnection::close()
{
    if (!m_conn)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    m_tick.stop();
    amqp_connection_state_t conn = m_conn;
    m_conn = nullptr;
    amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn);
}

// Used when the connection is already unusable: the state is destroyed without a close handshake
// and lost() is emitted once. Later calls find m_conn null and return.
void CAmqpConnection::fail(const QString &reason)
{
    if (!m_conn)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    m_tick.stop();
    amqp_destroy_connection(m_conn);
    m_conn = nullptr;
    emit lost(reason);
}

// The tag returned is the confirm sequence number this publish will get. It is also sent as the
// message id, because a basic.return carries no delivery tag and handleFrame() maps the return
// back to the tag through that id. user_id must match the login user, which the broker validates.
quint64 CAmqpConnection::publish(const QString &routingKey, AmqpStation::Kind kind, const QByteArray &body)
{
    if (!m_conn)
        return 0;
    const quint64 tag = m_nextTag;
    const QByteArray type = AmqpStation::kindName(kind);
    const QByteArray id = QByteArray::number(tag);
    const QByteArray contentType = QByteArrayLiteral("application/x-nirta-station");
    amqp_basic_properties_t props{};
    props._flags = AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_TYPE_FLAG | AMQP_BASIC_USER_ID_FLAG
        | AMQP_BASIC_MESSAGE_ID_FLAG | AMQP_BASIC_CONTENT_TYPE_FLAG;
    // Delivery mode 2 marks the message persistent.
    props.delivery_mode = 2;
    props.type = bytes(type);
    props.user_id = bytes(m_user);
    props.message_id = bytes(id);
    props.content_type = bytes(contentType);
    const QByteArray exchange = AmqpNames::exchangeName().toUtf8();
    const QByteArray key = routingKey.toUtf8();
    // Mandatory: a station id no queue is bound to comes back instead of vanishing.
    const int status = amqp_basic_publish(m_conn, publishChannel, bytes(exchange), bytes(key), 1, 0, &props, bytes(body));
    if (status != AMQP_STATUS_OK) {
        fail(QStringLiteral("публикация не удалась: %1").arg(statusText(status)));
        return 0;
    }
    // The counter advances only after a successful send, so tags stay in step with the broker's
    // numbering; a failed send ends the connection anyway.
    ++m_nextTag;
    m_sent += body.size();
    return tag;
}

// Acknowledges exactly one delivery (multiple is 0) on the consuming channel. A failure to send
// ends the connection through fail().
void CAmqpConnection::ack(quint64 tag)
{
    if (!m_conn)
        return;
    const int status = amqp_basic_ack(m_conn, consumeChannel, tag, 0);
    if (status != AMQP_STATUS_OK)
        fail(QStringLiteral("подтверждение приема не отправлено: %1").arg(statusText(status)));
}

// Returns the body bytes counted since the last call and resets the counter to zero.
// takeReceived() does the same for incoming bodies.
qint64 CAmqpConnection::takeSent()
{
    return std::exchange(m_sent, 0);
}

qint64 CAmqpConnection::takeReceived()
{
    return std::exchange(m_received, 0);
}

// m_pumping makes a nested call, reached from a slot of delivered() or confirmed(), return at
// once. The QPointer detects a slot that deleted this object, and after that no member is touched.
void CAmqpConnection::pump()
{
    if (m_pumping || !m_conn)
        return;
    m_pumping = true;
    QPointer<CAmqpConnection> self(this);
    // Bounded, so that a busy queue does not keep the daemon from its interfaces; what is
    // left is read at the next turn.
    for (int i = 0; i < 256 && m_conn; ++i) {
        amqp_frame_t frame;
        timeval none{0, 0};
        // A zero timeout makes the wait non-blocking, so AMQP_STATUS_TIMEOUT just means nothing is
        // ready yet.
        const int status = amqp_simple_wait_frame_noblock(m_conn, &frame, &none);
        if (status == AMQP_STATUS_TIMEOUT)
            break;
        if (status != AMQP_STATUS_OK) {
            fail(QStringLiteral("связь с брокером потеряна: %1").arg(statusText(status)));
            break;
        }
        if (!handleFrame(&frame) || !self)
            break;
    }
    if (!self)
        return;
    m_pumping = false;
    // Frames already taken off the socket sit in the library's buffers where the socket notifier
    // cannot see them. When any remain after the 256-frame limit, another pump is queued through
    // the event loop.
    if (m_conn) {
        amqp_maybe_release_buffers(m_conn);
        if (amqp_frames_enqueued(m_conn) || amqp_data_in_buffer(m_conn))
            QTimer::singleShot(0, this, &CAmqpConnection::pump);
    }
}

// Returns false when pumping must stop: the connection failed or was closed, or this object was
// destroyed by a slot. Non-method frames such as heartbeats are ignored here.
bool CAmqpConnection::handleFrame(const void *data)
{
    const auto *frame = static_cast<const amqp_frame_t *>(data);
    if (frame->frame_type != AMQP_FRAME_METHOD)
        return true;
    const amqp_method_t &method = frame->payload.method;
    switch (method.id) {
    case AMQP_BASIC_ACK_METHOD:
    case AMQP_BASIC_NACK_METHOD: {
        const bool ok = method.id == AMQP_BASIC_ACK_METHOD;
        quint64 tag = 0;
        bool multiple = false;
        if (ok) {
            const auto *m = static_cast<const amqp_basic_ack_t *>(method.decoded);
            tag = m->delivery_tag;
            multiple = m->multiple;
        } else {
            const auto *m = static_cast<const amqp_basic_nack_t *>(method.decoded);
            tag = m->delivery_tag;
            multiple = m->multiple;
        }
        QPointer<CAmqpConnection> self(this);
        // With multiple set, every tag from m_confirmedUpTo + 1 through tag is settled, skipping
        // any already settled one by one. Each gets Unroutable if a return came for it earlier,
        // otherwise Taken or Nacked.
        for (quint64 t = multiple ? m_confirmedUpTo + 1 : tag; t <= tag && self; ++t) {
            if (m_confirmed.contains(t))
                continue;
            emit confirmed(t, m_returned.remove(t) ? Unroutable : ok ? Taken : Nacked);
        }
        if (!self)
            return false;
        // For example, with m_confirmedUpTo at 3, a single ack for 5 goes into m_confirmed as {5}.
        // A later ack for 4 raises the mark to 4, then removes 5 and raises it to 5. A multiple
        // ack for 8 from there emits 6, 7 and 8, sets the mark to 8, and the final sweep clears
        // stale entries at or below it.
        if (multiple || tag == m_confirmedUpTo + 1) {
            m_confirmedUpTo = qMax(m_confirmedUpTo, tag);
            while (m_confirmed.remove(m_confirmedUpTo + 1))
                ++m_confirmedUpTo;
        } else {
            m_confirmed.insert(tag);
        }
        for (auto it = m_confirmed.begin(); it != m_confirmed.end();)
            it = *it <= m_confirmedUpTo ? m_confirmed.erase(it) : std::next(it);
        return true;
    }
    case AMQP_BASIC_RETURN_METHOD:
    case AMQP_BASIC_DELIVER_METHOD: {
        quint64 tag = 0;
        if (method.id == AMQP_BASIC_DELIVER_METHOD)
            tag = static_cast<const amqp_basic_deliver_t *>(method.decoded)->delivery_tag;
        amqp_message_t message;
        // The method frame is followed by header and body frames on the same channel, which this
        // call reads in. The properties are copied out before the message is destroyed.
        const amqp_rpc_reply_t reply = amqp_read_message(m_conn, frame->channel, &message, 0);
        if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
            fail(QStringLiteral("сообщение брокера не прочитано: %1").arg(statusText(reply.library_error)));
            return false;
        }
        Delivery delivery;
        delivery.tag = tag;
        const amqp_basic_properties_t &p = message.properties;
        if (p._flags & AMQP_BASIC_USER_ID_FLAG)
            delivery.userId = toByteArray(p.user_id);
        if (p._flags & AMQP_BASIC_TYPE_FLAG)
            delivery.type = toByteArray(p.type);
        const QByteArray messageId = (p._flags & AMQP_BASIC_MESSAGE_ID_FLAG) ? toByteArray(p.message_id) : QByteArray();
        delivery.body = toByteArray(message.body);
        amqp_destroy_message(&message);
        if (method.id == AMQP_BASIC_RETURN_METHOD) {
            // Our own message back: its confirmation follows and is taken as a refusal.
            m_returned.insert(messageId.toULongLong());
            return true;
        }
        // Returning false when a slot deleted this object or closed the connection stops the loop
        // in pump() before it touches a dead state.
        m_received += delivery.body.size();
        QPointer<CAmqpConnection> self(this);
        emit delivered(delivery);
        return bool(self) && m_conn;
    }
    // The broker expects close-ok before the channel is gone. The whole connection is then failed,
    // since both channels are required.
    case AMQP_CHANNEL_CLOSE_METHOD: {
        const auto *m = static_cast<const amqp_channel_close_t *>(method.decoded);
        const QString text = QStringLiteral("брокер закрыл канал (%1 %2)").arg(m->reply_code).arg(QString::fromUtf8(toByteArray(m->reply_text)));
        amqp_channel_close_ok_t ok{};
        amqp_send_method(m_conn, frame->channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
        fail(text);
        return false;
    }
    // Connection-level close-ok always goes on channel 0.
    case AMQP_CONNECTION_CLOSE_METHOD: {
        const auto *m = static_cast<const amqp_connection_close_t *>(method.decoded);
        const QString text = QStringLiteral("брокер закрыл соединение (%1 %2)").arg(m->reply_code).arg(QString::fromUtf8(toByteArray(m->reply_text)));
        amqp_connection_close_ok_t ok{};
        amqp_send_method(m_conn, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
        fail(text);
        return false;
    }
    default:
        return true;
    }
}
