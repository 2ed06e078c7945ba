#include "daemons/transport/cstationtransport.h"

#include "abonents/cchannelenablesettings.h"
#include "core/global.h"
#include "core/log.h"
#include "core/messagedirtype.h"
#include "core/settingskeys.h"
#include "daemons/transport/cstationpeer.h"
#include "daemons/transport/cstationsession.h"
#include "daemons/transport/stationidentity.h"
#include "formats/datastream.h"
#include "formats/ipchannelsettings.h"
#include "ipc/transportpackets.h"

#include <QDataStream>
#include <QHostAddress>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

namespace {

const QString category = QStringLiteral("CStationTransport");
const QString info = QStringLiteral("  информация  ");
const QString warning = QStringLiteral("предупреждение");
const QString failure = QStringLiteral("    ошибка    ");
// How long a connection may stay silent, and how often the trees are looked through for
// work that no packet announced (a restart, a message resumed by another copy).
constexpr int silenceLimitMs = 60000;
constexpr int scanIntervalMs = 30000;
// Connections cut for the bounds are logged at most this often per address, and for at
// most this many addresses at once.
constexpr qint64 cutLogIntervalMs = 60000;
constexpr int maxCutLogged = 4096;

// Incoming sockets are TLS sockets from the first byte: nothing in plain text is ever read
// from another station.
class CStationServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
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

CStationTransport::CStationTransport(const Hooks &hooks, QObject *parent)
    : QObject(parent),
      m_hooks(hooks),
      m_warnings(hooks),
      m_records(m_book, hooks),
      m_outbox(m_book, m_records, m_warnings, hooks),
      m_receiver(m_book, m_records, m_outbox, hooks)
{
    // Work found while a connection is in the middle of a call is looked at after it.
    connect(&m_outbox, &CStationOutbox::workForPeers, this, &CStationTransport::wakePeers, Qt::QueuedConnection);
    connect(&m_receiver, &CStationReceiver::workForPeers, this, &CStationTransport::wakePeers, Qt::QueuedConnection);
    m_speedTimer.setInterval(1000);
    connect(&m_speedTimer, &QTimer::timeout, this, &CStationTransport::reportStates);
    connect(&m_pollTimer, &QTimer::timeout, this, &CStationTransport::poll);
    m_scanTimer.setInterval(scanIntervalMs);
    connect(&m_scanTimer, &QTimer::timeout, this, &CStationTransport::scanTrees);
}

CStationTransport::~CStationTransport()
{
    // The connections call back into this object while they go.
    for (const QPointer<CStationSession> &session : qAsConst(m_sessions))
        delete session.data();
    qDeleteAll(m_peers);
}

int CStationTransport::silenceMs() const
{
    return silenceLimitMs;
}

void CStationTransport::start()
{
    const QString error = m_book.load();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось прочесть список абонентов. %1").arg(error));
    CChannelEnableSettings channels;
    channels.load();
    m_channelEnabled = channels.isEnabled(IpChannelSettings::channelType);
    m_receiver.load();
    loadIdentity();
    if (m_channelEnabled)
        listen();
    scanTrees();
    m_speedTimer.start();
    m_scanTimer.start();
    m_pollTimer.start(Keys::transportPollInterval);
    QTimer::singleShot(0, this, &CStationTransport::poll);
    Global::log(category, QStringLiteral("Станция '%1': %2 абонентов на канале IP, канал %3")
                              .arg(m_book.ownName())
                              .arg(m_book.links().size())
                              .arg(m_channelEnabled ? QStringLiteral("включен") : QStringLiteral("выключен")));
}

// --- Listening ----------------------------------------------------------------------------

void CStationTransport::loadIdentity()
{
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
        m_hooks.protocol(failure, text);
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
        m_hooks.protocol(info, text);
    } else {
        Global::log(category, QStringLiteral("Сертификат станции: отпечаток %1").arg(fingerprint));
    }
}

void CStationTransport::warnOperator(const QString &cause, const QString &text)
{
    m_warnings.warnOperator(cause, text);
}

void CStationTransport::warnNoFingerprint(const QString &key)
{
    m_warnings.warnOnce(QStringLiteral("нет отпечатка:") + key,
             QStringLiteral("У абонента '%1' в настройках канала IP не указан отпечаток сертификата: связь с ним не "
                            "устанавливается и его соединения не принимаются")
                 .arg(m_book.nameOf(key)));
}

void CStationTransport::listen()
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
        m_hooks.protocol(failure, text);
        delete m_server;
        m_server = nullptr;
        // Another copy going down may still hold the port.
        QTimer::singleShot(2000, this, [this] {
            if (m_channelEnabled)
                listen();
        });
        return;
    }
    m_listenError.clear();
    connect(m_server, &QTcpServer::newConnection, this, &CStationTransport::onNewConnection);
    Global::log(category, QStringLiteral("Связь с узлами: порт %1 адреса %2").arg(port).arg(host.toString()));
}

void CStationTransport::stopListening()
{
    delete m_server;
    m_server = nullptr;
    for (const QPointer<CStationSession> &session : qAsConst(m_sessions)) {
        if (session)
            session->close(QStringLiteral("канал выключен"));
    }
}

void CStationTransport::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (!mayWaitForHello(socket->peerAddress())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(nullptr);
        auto *session = new CStationSession(static_cast<QSslSocket *>(socket), this, this);
        m_sessions << session;
    }
}

bool CStationTransport::mayWaitForHello(const QHostAddress &address)
{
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

// --- The interface's side -----------------------------------------------------------------

void CStationTransport::newOutputMessage(const QString &path)
{
    m_outbox.add(path, false);
    wakePeers();
}

void CStationTransport::transmitInfoChanged(const QString &messageId)
{
    // Paused: the transfer stops; resumed: it starts again.
    m_outbox.resume(messageId);
    for (CStationPeer *p : qAsConst(m_peers))
        p->withdraw(messageId);
    wakePeers();
}

void CStationTransport::outputMessageDeleted(const QString &messageId)
{
    m_outbox.remove(messageId);
    for (CStationPeer *p : qAsConst(m_peers))
        p->withdraw(messageId);
}

void CStationTransport::abonentsChanged()
{
    const QList<CStationBook::Link> before = m_book.links();
    const QString error = m_book.load();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось прочесть список абонентов. %1").arg(error));
    m_warnings.clear();
    // A correspondent whose address or certificate changed is no longer the one its open
    // connections were checked against: they end, and new ones are checked anew.
    const auto changed = [&](const QString &key) {
        const CStationBook::Link *now = m_book.link(key);
        for (const CStationBook::Link &link : before) {
            if (link.key == key)
                return !now || now->fingerprint != link.fingerprint || now->host != link.host || now->port != link.port;
        }
        return !now;
    };
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        if (!m_book.link(it.key())) {
            it.value()->stop(QStringLiteral("абонент удален из списка"));
            it.value()->deleteLater();
            m_traffic.remove(it.key());
            it = m_peers.erase(it);
        } else {
            if (changed(it.key()))
                it.value()->stop(QStringLiteral("настройки абонента изменены"));
            ++it;
        }
    }
    for (const QPointer<CStationSession> &session : qAsConst(m_sessions)) {
        if (!session || session->peerKey().isEmpty())
            continue;
        const CStationBook::Link *link = m_book.link(session->peerKey());
        if (!link || link->fingerprint != session->peerFingerprint())
            session->close(QStringLiteral("настройки абонента изменены"));
    }
    m_outbox.retryAll();
    reportStates();
    wakePeers();
}

void CStationTransport::channelEnableChanged()
{
    CChannelEnableSettings channels;
    const QString error = channels.load();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось прочесть настройки рабочих каналов. %1").arg(error));
    const bool enabled = channels.isEnabled(IpChannelSettings::channelType);
    if (enabled == m_channelEnabled)
        return;
    m_channelEnabled = enabled;
    const QString text = enabled ? QStringLiteral("Канал IP включен") : QStringLiteral("Канал IP выключен, сообщения ждут его включения");
    Global::log(category, text);
    m_hooks.protocol(info, text);
    if (enabled) {
        listen();
        wakePeers();
        poll();
    } else {
        stopListening();
        for (CStationPeer *p : qAsConst(m_peers))
            p->stop(QStringLiteral("канал выключен"));
    }
    reportStates();
}

void CStationTransport::statusFromInterface(const CTaskMessageStatus &task)
{
    if (m_outbox.statusFromInterface(task))
        wakePeers();
}

// --- Channel state ------------------------------------------------------------------------

void CStationTransport::heardFrom(const QString &key)
{
    m_hooks.abonentTime(key, QDateTime::currentDateTimeUtc(), true);
}

void CStationTransport::countTraffic(const QString &key, qint64 sent, qint64 received)
{
    LinkTraffic &t = m_traffic[key];
    t.sent += sent;
    t.received += received;
}

void CStationTransport::setLinkState(const QString &key, const QString &state)
{
    LinkTraffic &t = m_traffic[key];
    if (t.state == state)
        return;
    // The operator's protocol tells when a correspondent is lost and when it is back.
    const QString lost = QStringLiteral("Нет связи");
    if (state == lost)
        m_hooks.protocol(warning, QStringLiteral("Нет связи с узлом '%1'").arg(m_book.nameOf(key)));
    else if (t.state == lost)
        m_hooks.protocol(info, QStringLiteral("Связь с узлом '%1' восстановлена").arg(m_book.nameOf(key)));
    t.state = state;
    reportStates();
}

QByteArray CStationTransport::channelsStateData() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    Global::pinStream(out);
    QString status = m_channelEnabled ? QStringLiteral("Работает") : QStringLiteral("Выключен");
    if (m_channelEnabled && !m_listenError.isEmpty())
        status = m_listenError;
    const QList<CStationBook::Link> links = m_book.links();
    out << qint32(1) << qint32(IpChannelSettings::channelType) << QStringLiteral("IP") << status << qint32(links.size());
    for (const CStationBook::Link &link : links) {
        const LinkTraffic t = m_traffic.value(link.key);
        QString state = t.state.isEmpty() ? QStringLiteral("Не проверен") : t.state;
        if (!m_channelEnabled)
            state = QStringLiteral("Выключен");
        out << QStringLiteral("%1 (%2:%3)").arg(link.name, link.host).arg(link.port) << state << t.txSpeed << t.rxSpeed;
    }
    return data;
}

void CStationTransport::reportStates()
{
    qint64 sent = 0;
    qint64 received = 0;
    for (auto it = m_traffic.begin(); it != m_traffic.end(); ++it) {
        // Counted over the timer's second; a report between ticks keeps the last speeds.
        if (sender() == &m_speedTimer) {
            it->txSpeed = it->sent;
            it->rxSpeed = it->received;
            it->sent = 0;
            it->received = 0;
        }
        sent += it->txSpeed;
        received += it->rxSpeed;
    }
    const QByteArray states = channelsStateData();
    if (states != m_lastStates) {
        m_lastStates = states;
        CPacketChannelsState p;
        p.data = states;
        m_hooks.broadcast(p);
    }
    const qint32 sentSpeed = qint32(qMin<qint64>(sent, INT_MAX));
    const qint32 receivedSpeed = qint32(qMin<qint64>(received, INT_MAX));
    if (sentSpeed != m_lastSent || receivedSpeed != m_lastReceived) {
        m_lastSent = sentSpeed;
        m_lastReceived = receivedSpeed;
        CPacketSpeed p;
        p.sended = sentSpeed;
        p.received = receivedSpeed;
        m_hooks.broadcast(p);
    }
}

void CStationTransport::poll()
{
    if (!m_channelEnabled)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const CStationBook::Link &link : m_book.links()) {
        m_hooks.abonentTime(link.key, now, false);
        peer(link.key)->wake(true);
    }
}

// --- Outgoing work ------------------------------------------------------------------------

CStationPeer *CStationTransport::peer(const QString &hopKey)
{
    CStationPeer *&p = m_peers[hopKey];
    if (!p)
        p = new CStationPeer(hopKey, this, this);
    return p;
}

void CStationTransport::wakePeers()
{
    if (!m_channelEnabled)
        return;
    for (const CStationBook::Link &link : m_book.links())
        peer(link.key)->wake();
}

void CStationTransport::scanTrees()
{
    m_outbox.scanTrees();
    wakePeers();
}


