/*
 * Runs the IP channel between stations. Incoming TLS connections are accepted on the station port
 * under limits on connections that have not yet said hello, and each becomes a CStationSession.
 * Outgoing work goes through one CStationPeer per correspondent key, created on demand. The
 * station key and certificate are loaded in start, before any listening. bookChanged compares the
 * new address book with the m_links snapshot to stop peers and close sessions that no longer
 * match. Per-link traffic and state feed the speeds and writeState.
 */
#include "daemons/transport/cipstationchannel.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "daemons/transport/cstationpeer.h"
#include "daemons/transport/cstationrecords.h"
#include "daemons/transport/cstationsession.h"
#include "daemons/transport/stationidentity.h"
#include "formats/ipchannelsettings.h"

#include <QDataStream>
#include <QDateTime>
#include <QHostAddress>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

namespace {

// The station's lines keep one name in the log, whichever part writes them.
const QString category = QStringLiteral("CStationTransport");
// Both labels are padded to the same width of fourteen characters and are passed first to
// hooks().protocol as the level of the line.
const QString info = QStringLiteral("  информация  ");
const QString failure = QStringLiteral("    ошибка    ");
// How long a connection may stay silent.
constexpr int silenceLimitMs = 60000;
// Connections cut for the bounds are logged at most this often per address, and for at
// most this many addresses at once.
constexpr qint64 cutLogIntervalMs = 60000;
// Bounds m_cutLogged: once this many addresses are held, refusals from new addresses go unlogged
// until older entries age out.
constexpr int maxCutLogged = 4096;

// Incoming sockets are TLS sockets from the first byte: nothing in plain text is ever read
// from another station.
class CStationServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    // The socket is created as the server's child. If it cannot take the descriptor, nothing owns
    // the descriptor yet, so it is closed by hand. onNewConnection casts each pending socket back
    // to QSslSocket, which holds only because this is the only place sockets are queued.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(int(descriptor));
            return;
        }
        addPendingConnection(socket);
    }
};

bool sameHost(const QHostAddress &a, const QHostAddress &b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4 | QHostAddress::ConvertLocalHost);
}

} // namespace

CIpStationChannel::CIpStationChannel(const Parts &parts, QObject *parent) : CStationChannel(parts, parent) {}

// Sessions are deleted first, while the peers they may call back into still exist. A QPointer
// already cleared yields null, and deleting null does nothing.
CIpStationChannel::~CIpStationChannel()
{
    // The connections call back into this object while they go.
    for (const QPointer<CStationSession> &session : qAsConst(m_sessions))
        delete session.data();
    qDeleteAll(m_peers);
}

int CIpStationChannel::type() const
{
    return IpChannelSettings::channelType;
}

int CIpStationChannel::silenceMs() const
{
    return silenceLimitMs;
}

// The m_links snapshot taken here is the baseline that linkChanged compares against. The identity
// is loaded even when the channel starts disabled, so a later setEnabled(true) can listen.
void CIpStationChannel::start(bool enabled)
{
    m_enabled = enabled;
    m_links = book().links();
    loadIdentity();
    if (m_enabled)
        listen();
}

QString CIpStationChannel::description() const
{
    return QStringLiteral("%1 абонентов на канале IP, канал %2")
        .arg(book().links().size())
        .arg(m_enabled ? QStringLiteral("включен") : QStringLiteral("выключен"));
}

// --- Listening ----------------------------------------------------------------------------

void CIpStationChannel::loadIdentity()
{
    // m_tls is set only when the key, the certificate and OpenSSL are all present. On any error
    // m_identityError is filled instead, and listen copies it into m_listenError and does not open
    // the port.
    bool created = false;
    QSslKey key;
    QSslCertificate certificate;
    QString error = StationIdentity::ensureAndLoad(&key, &certificate, &created);
    if (error.isEmpty() && !QSslSocket::supportsSsl())
        error = QStringLiteral("TLS недоступен: нет библиотеки OpenSSL");
    if (!error.isEmpty()) {
        m_identityError = QStringLiteral("Ошибка: %1").arg(error);
        const QString text = QStringLiteral("Связь с узлами невозможна: нет ключа и сертификата станции. %1").arg(error);
        Global::log(category, text);
        hooks().protocol(failure, text);
        return;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    // Each side asks for the other's certificate and checks it itself against the
    // fingerprint of the address book: no authority's list has a say.
    tls.setPeerVerifyMode(QSslSocket::QueryPeer);
    tls.setCaCertificates({});
    m_tls = tls;
    const QString fingerprint = IpChannelSettings::fingerprintText(StationIdentity::fingerprint(certificate));
    if (created) {
        const QString text = QStringLiteral("Созданы ключ и сертификат станции, отпечаток %1").arg(fingerprint);
        Global::log(category, text);
        hooks().protocol(info, text);
    } else {
        Global::log(category, QStringLiteral("Сертификат станции: отпечаток %1").arg(fingerprint));
    }
}

void CIpStationChannel::warnOperator(const QString &cause, const QString &text)
{
    warnings().warnOperator(cause, text);
}

void CIpStationChannel::warnNoFingerprint(const QString &key)
{
    warnings().warnOnce(QStringLiteral("нет отпечатка:") + key,
                        QStringLiteral("У абонента '%1' в настройках канала IP не указан отпечаток сертификата: связь с ним "
                                       "не устанавливается и его соединения не принимаются")
                            .arg(book().nameOf(key)));
}

// Does nothing while a server exists. An empty or unparsable address setting means all IPv4
// addresses. A failed bind is retried every two seconds while the channel stays enabled, and each
// attempt logs again.
void CIpStationChannel::listen()
{
    if (m_server)
        return;
    if (!hasIdentity()) {
        m_listenError = m_identityError;
        return;
    }
    m_server = new CStationServer(this);
    const QString address = Keys::transportStationAddress.value();
    QHostAddress host(address);
    if (host.isNull())
        host = QHostAddress(QHostAddress::AnyIPv4);
    const quint16 port = quint16(int(Keys::transportStationPort));
    if (!m_server->listen(host, port)) {
        m_listenError = QStringLiteral("Ошибка: %1").arg(m_server->errorString());
        const QString text = QStringLiteral("Не удалось открыть порт %1 для связи с узлами. %2").arg(port).arg(m_server->errorString());
        Global::log(category, text);
        hooks().protocol(failure, text);
        // The failed server is deleted and the pointer cleared so that the check at the top of
        // listen lets the retry through.
        delete m_server;
        m_server = nullptr;
        // Another copy going down may still hold the port.
        QTimer::singleShot(2000, this, [this] {
            if (m_enabled)
                listen();
        });
        return;
    }
    m_listenError.clear();
    connect(m_server, &QTcpServer::newConnection, this, &CIpStationChannel::onNewConnection);
    Global::log(category, QStringLiteral("Связь с узлами: порт %1 адреса %2").arg(port).arg(host.toString()));
}

// Deleting the server closes the listening port. Sessions are only asked to close and stay in
// m_sessions until their pointers clear. Peers are stopped by setEnabled, not here.
void CIpStationChannel::stopListening()
{
    delete m_server;
    m_server = nullptr;
    for (const QPointer<CStationSession> &session : qAsConst(m_sessions)) {
        if (session)
            session->close(QStringLiteral("канал выключен"));
    }
}

void CIpStationChannel::onNewConnection()
{
    // All pending sockets are drained in one call. A refused socket is aborted and deleted later
    // without a session ever being made.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (!mayWaitForHello(socket->peerAddress())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Detached from the server, so deleting the server in stopListening does not delete
        // sockets that sessions are still using.
        socket->setParent(nullptr);
        auto *session = new CStationSession(static_cast<QSslSocket *>(socket), this, this);
        m_sessions << session;
    }
}

bool CIpStationChannel::mayWaitForHello(const QHostAddress &address)
{
    // Destroyed sessions are pruned first, so the loop can use each pointer without checking it.
    m_sessions.removeAll(nullptr);
    int total = 0;
    int fromAddress = 0;
    for (const QPointer<CStationSession> &session : qAsConst(m_sessions)) {
        if (session->welcomed())
            continue;
        ++total;
        if (sameHost(session->peerHost(), address))
            ++fromAddress;
    }
    const int perAddressLimit = Keys::transportPreHelloPerAddress;
    const int totalLimit = Keys::transportPreHelloTotal;
    if (fromAddress < perAddressLimit && total < totalLimit)
        return true;
    // A flood is told once a minute per address, not once per connection.
    const QString from = address.toString();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Entries older than a minute are dropped before deciding. An address logged at 0 s and
    // refused again at 30 s stays silent; at 61 s its entry is gone and the refusal is logged
    // again.
    for (auto it = m_cutLogged.begin(); it != m_cutLogged.end();)
        it = now - it.value() >= cutLogIntervalMs ? m_cutLogged.erase(it) : std::next(it);
    if (!m_cutLogged.contains(from) && m_cutLogged.size() < maxCutLogged) {
        m_cutLogged.insert(from, now);
        Global::log(category, QStringLiteral("Соединение с %1 закрыто сразу: без приветствия ждут уже %2 соединений с этого "
                                             "адреса (не более %3) и %4 всего (не более %5)")
                                  .arg(from)
                                  .arg(fromAddress)
                                  .arg(perAddressLimit)
                                  .arg(total)
                                  .arg(totalLimit));
    }
    return false;
}

// --- What the station asks of the channel ---------------------------------------------------

bool CIpStationChannel::setEnabled(bool enabled)
{
    // Returns true only when the state really changes. A repeated request neither logs nor touches
    // the port.
    if (enabled == m_enabled)
        return false;
    m_enabled = enabled;
    const QString text = enabled ? QStringLiteral("Канал IP включен") : QStringLiteral("Канал IP выключен, сообщения ждут его включения");
    Global::log(category, text);
    hooks().protocol(info, text);
    // Enabling only reopens the port. Disabling closes the port and the sessions and stops every
    // peer, but the peers stay in m_peers for later.
    if (enabled) {
        listen();
    } else {
        stopListening();
        for (CStationPeer *p : qAsConst(m_peers))
            p->stop(QStringLiteral("канал выключен"));
    }
    return true;
}

QStringList CIpStationChannel::stations() const
{
    QStringList keys;
    if (!m_enabled)
        return keys;
    // Those whose messages go out on another channel are only taken from here.
    for (const CStationBook::Link &link : book().links()) {
        if (link.sending)
            keys << link.key;
    }
    return keys;
}

void CIpStationChannel::wake(const QString &stationKey, bool poll)
{
    // Creates the peer if the key has none yet, so waking any key gives it a peer.
    peer(stationKey)->wake(poll);
}

void CIpStationChannel::withdraw(const QString &messageId)
{
    // Every peer is told, since a message id is not tied to one correspondent here.
    for (CStationPeer *p : qAsConst(m_peers))
        p->withdraw(messageId);
}

void CIpStationChannel::bookChanged()
{
    // A correspondent whose address or certificate changed is no longer the one its open
    // connections were checked against: they end, and new ones are checked anew.
    dropRemovedPeers();
    // m_links must be replaced only after both steps: linkChanged compares against the old
    // snapshot, and replacing it first would make every link look unchanged.
    closeChangedSessions();
    m_links = book().links();
}

void CIpStationChannel::closeChangedSessions()
{
    // Sessions without a peer key are not yet identified and are left alone. A removed
    // correspondent or a changed fingerprint closes the session; a change of host or port alone
    // stops only the peer.
    for (const QPointer<CStationSession> &session : qAsConst(m_sessions)) {
        if (!session || session->peerKey().isEmpty())
            continue;
        const CStationBook::Link *link = book().link(session->peerKey());
        if (!link || link->fingerprint != session->peerFingerprint())
            session->close(QStringLiteral("настройки абонента изменены"));
    }
}

void CIpStationChannel::dropRemovedPeers()
{
    // For a removed correspondent the traffic entry goes too, so the speed sums no longer count
    // it.
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        if (!book().link(it.key())) {
            it.value()->stop(QStringLiteral("абонент удален из списка"));
            it.value()->deleteLater();
            m_traffic.remove(it.key());
            it = m_peers.erase(it);
        } else {
            if (linkChanged(it.key()))
                it.value()->stop(QStringLiteral("настройки абонента изменены"));
            ++it;
        }
    }
}

// Example: same fingerprint and host but port 5000 becoming 5001 gives true. A key missing from
// the snapshot counts as changed only if it is also gone from the book now.
bool CIpStationChannel::linkChanged(const QString &key) const
{
    const CStationBook::Link *now = book().link(key);
    for (const CStationBook::Link &link : m_links) {
        if (link.key == key)
            return !now || now->fingerprint != link.fingerprint || now->host != link.host || now->port != link.port;
    }
    return !now;
}

CStationPeer *CIpStationChannel::peer(const QString &hopKey)
{
    // Indexing inserts a null entry for a new key, which is then filled through the reference, so
    // only one lookup is made.
    CStationPeer *&p = m_peers[hopKey];
    if (!p)
        p = new CStationPeer(hopKey, this, this);
    return p;
}

// --- The links' states ----------------------------------------------------------------------

void CIpStationChannel::countTraffic(const QString &key, qint64 sent, qint64 received)
{
    // Adds bytes to the current second's counters. A key not yet in the table gets a fresh entry.
    LinkTraffic &t = m_traffic[key];
    t.sent += sent;
    t.received += received;
}

// Emits only on a real change and passes the previous state, which is empty the first time.
void CIpStationChannel::setLinkState(const QString &key, const QString &state)
{
    LinkTraffic &t = m_traffic[key];
    if (t.state == state)
        return;
    const QString before = t.state;
    t.state = state;
    emit linkStateChanged(key, state, before);
}

void CIpStationChannel::nextSecond()
{
    // Each counter is copied into the speed and then zeroed, so a speed is the bytes of the last
    // whole second. 3000 bytes sent during a second give txSpeed 3000 until the next call, which
    // must come once a second for the speeds to be per second.
    for (auto it = m_traffic.begin(); it != m_traffic.end(); ++it) {
        it->txSpeed = it->sent;
        it->rxSpeed = it->received;
        it->sent = 0;
        it->received = 0;
    }
}

qint64 CIpStationChannel::sentSpeed() const
{
    qint64 sum = 0;
    for (const LinkTraffic &t : m_traffic)
        sum += t.txSpeed;
    return sum;
}

qint64 CIpStationChannel::receivedSpeed() const
{
    qint64 sum = 0;
    for (const LinkTraffic &t : m_traffic)
        sum += t.rxSpeed;
    return sum;
}

void CIpStationChannel::writeState(QDataStream &out) const
{
    // A listening error replaces the status only while the channel is enabled.
    QString status = m_enabled ? QStringLiteral("Работает") : QStringLiteral("Выключен");
    if (m_enabled && !m_listenError.isEmpty())
        status = m_listenError;
    const QList<CStationBook::Link> links = book().links();
    // Written as the type, the channel name, the status and the link count, then for each link its
    // label, state and the two speeds.
    out << qint32(type()) << QStringLiteral("IP") << status << qint32(links.size());
    for (const CStationBook::Link &link : links) {
        // A link with no traffic entry gets an empty state, shown as not checked, and zero speeds.
        const LinkTraffic t = m_traffic.value(link.key);
        QString state = t.state.isEmpty() ? QStringLiteral("Не проверен") : t.state;
        if (!m_enabled)
            state = QStringLiteral("Выключен");
        out << QStringLiteral("%1 (%2:%3)").arg(link.name, link.host).arg(link.port) << state << t.txSpeed << t.rxSpeed;
    }
}
