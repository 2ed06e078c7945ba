#include "daemons/transport/cstationtransport.h"

#include "abonents/cchannelenablesettings.h"
#include "core/global.h"
#include "core/log.h"
#include "core/messagedirtype.h"
#include "core/settingskeys.h"
#include "daemons/transport/cstationpeer.h"
#include "daemons/transport/cstationsession.h"
#include "daemons/transport/stationidentity.h"
#include "daemons/transport/transportjournal.h"
#include "formats/datastream.h"
#include "formats/ipchannelsettings.h"
#include "ipc/transportpackets.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "messages/ctransmitinfo.h"
#include "messages/messagefiles.h"

#include <QDataStream>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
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
constexpr qint64 maxReceivedFileSize = 64 * 1024 * 1024;
// What must stay free on the disk besides the messages being received.
constexpr qint64 spaceReserve = 64 * 1024 * 1024;
// A peer whose statuses are refused is named in the log at most this often.
constexpr qint64 refusalLogIntervalMs = 60000;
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

QString pendingKey(const QString &messageId, bool transit)
{
    return transit ? QStringLiteral("t:") + messageId : messageId;
}

QString receivedFile(int level)
{
    return Global::tasksDir(level).absoluteFilePath(QStringLiteral("received.ids"));
}

QDir statusSpool(int level)
{
    return QDir(Global::tasksDir(level).absoluteFilePath(QStringLiteral("toStations")));
}

// transmit.info keeps, for each receiver, the stations that already have the message, as
// lines "receiver key>station key".
QString doneLine(const QString &receiver, const QString &station)
{
    return receiver + QLatin1Char('>') + station;
}

// A status on its way between stations, and the task file it is kept in meanwhile.
Station::StatusBody statusBody(const CTaskMessageStatus &task)
{
    Station::StatusBody status;
    status.level = task.secrecy;
    status.messageId = task.messageId;
    status.abonent = task.abonent;
    status.sender = task.sender;
    status.time = task.statusTime.toUTC();
    status.status = task.status;
    status.comment = task.comment;
    return status;
}

CTaskMessageStatus statusTask(const Station::StatusBody &status)
{
    CTaskMessageStatus task;
    task.messageId = status.messageId;
    task.secrecy = status.level;
    task.abonent = status.abonent;
    task.sender = status.sender;
    task.statusTime = status.time.toUTC();
    task.status = status.status;
    task.comment = status.comment;
    return task;
}

QString copyFile(const QString &from, const QString &to)
{
    QFile source;
    QFile target;
    QString error = Global::openExistingFile(from, &source);
    if (error.isEmpty())
        error = Global::openNewFile(to, false, &target);
    if (!error.isEmpty())
        return error;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0)
            return source.errorString();
        if (n == 0)
            break;
        if (target.write(buffer.constData(), n) != n)
            return target.errorString();
    }
    return target.flush() ? QString() : target.errorString();
}

// A message directory holds its files and the files/ directory of attachments, no deeper.
// Both lie in the operators' tree: nothing is read or written through a link.
QString copyMessageDir(const QString &from, const QString &to)
{
    const QString files = MessageFiles::filesDirName();
    if (!Global::makeDir(QDir(to)) || !Global::makeDir(QDir(QDir(to).absoluteFilePath(files))))
        return QStringLiteral("Не удалось создать каталог %1").arg(to);
    for (const QString &sub : {QString(), files}) {
        const QDir source(sub.isEmpty() ? from : QDir(from).absoluteFilePath(sub));
        const QDir target(sub.isEmpty() ? to : QDir(to).absoluteFilePath(sub));
        for (const QString &name : source.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
            const QString error = copyFile(source.absoluteFilePath(name), target.absoluteFilePath(name));
            if (!error.isEmpty())
                return QStringLiteral("Не удалось скопировать файл %1. %2").arg(source.absoluteFilePath(name), error);
        }
    }
    return QString();
}

} // namespace

CStationTransport::CStationTransport(const Hooks &hooks, QObject *parent) : QObject(parent), m_hooks(hooks)
{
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
    cleanIncomplete();
    loadReceived();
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
    if (m_warned.contains(cause))
        return;
    m_warned.insert(cause);
    m_hooks.protocol(warning, text);
}

void CStationTransport::warnNoFingerprint(const QString &key)
{
    warnOnce(QStringLiteral("нет отпечатка:") + key,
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
    addPending(path, false);
    wakePeers();
}

void CStationTransport::transmitInfoChanged(const QString &messageId)
{
    // Paused: the transfer stops; resumed: it starts again.
    for (const bool transit : {false, true}) {
        auto it = m_pending.find(pendingKey(messageId, transit));
        if (it != m_pending.end())
            it->problemHops.clear();
    }
    for (CStationPeer *p : qAsConst(m_peers))
        p->withdraw(messageId);
    wakePeers();
}

void CStationTransport::outputMessageDeleted(const QString &messageId)
{
    m_pending.remove(pendingKey(messageId, false));
    for (CStationPeer *p : qAsConst(m_peers))
        p->withdraw(messageId);
}

void CStationTransport::abonentsChanged()
{
    const QList<CStationBook::Link> before = m_book.links();
    const QString error = m_book.load();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось прочесть список абонентов. %1").arg(error));
    m_warned.clear();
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
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        it->problemHops.clear();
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
    const Station::StatusBody status = statusBody(task);
    const QString senderKey = Global::nameKey(task.sender);
    if (senderKey.isEmpty() || senderKey == m_book.ownKey() || !Station::isValidMessageId(task.messageId)
        || task.secrecy < 0 || task.secrecy >= Global::secrecyLevelsCount) {
        Global::log(category, QStringLiteral("Статус сообщения %1 не для передачи: отправитель '%2'").arg(task.messageId, task.sender));
        return;
    }
    // A transit copy here learns the status on its way.
    const QString transitPath = findMessage(task.messageId, task.secrecy, true);
    if (!transitPath.isEmpty())
        addStationStatus(transitPath, Global::nameKey(task.abonent), task.status, status.time, task.comment, false);
    const QString error = spoolStatus(status);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Статус сообщения %1 не сохранен для передачи. %2").arg(task.messageId, error));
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
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        for (const bool transit : {false, true}) {
            const QDir tree = transit ? Global::transitDir(level) : Global::outputDir(level);
            const QStringList names = tree.entryList({QStringLiteral("????????")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &name : names)
                addPending(tree.absoluteFilePath(name), transit);
        }
    }
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        it->problemHops.clear();
    wakePeers();
}

void CStationTransport::addPending(const QString &path, bool transit)
{
    // A message found delivered is not read again at every scan while its record stays.
    const QFileInfo record(QDir(path).absoluteFilePath(MessageFiles::transmitInfoName()));
    const qint64 stamp = record.lastModified().toMSecsSinceEpoch() ^ record.size();
    if (m_settled.value(path, -1) == stamp)
        return;
    CTransmitInfo transmit;
    if (!transmit.load(QDir(path)).isEmpty() || transmit.messageId.isEmpty())
        return;
    if (transmit.transmitted) {
        m_settled.insert(path, stamp);
        return;
    }
    const QString key = pendingKey(transmit.messageId, transit);
    if (m_pending.contains(key))
        return;
    CNirtaMessage message;
    const QString error = message.load(QDir(path));
    if (!error.isEmpty()) {
        warnOnce(path, QStringLiteral("Не удалось прочесть сообщение '%1' для передачи. %2").arg(path, error));
        return;
    }
    Pending p;
    p.path = path;
    p.level = MessageFiles::dirSecrecyLevel(QDir(path));
    p.transit = transit;
    p.messageId = message.id;
    p.priority = message.priority;
    m_pending.insert(key, p);
}

bool CStationTransport::hasWork(const QString &hopKey)
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QDir spool = statusSpool(level);
        for (const QString &name : spool.entryList({QStringLiteral("*.task")}, QDir::Files)) {
            QString error;
            std::unique_ptr<CTask> task(CTask::load(spool.absoluteFilePath(name), &error));
            const auto *status = dynamic_cast<const CTaskMessageStatus *>(task.get());
            // An unreadable one is dropped by the next connection to any station.
            if (!status || m_book.route(Global::nameKey(status->sender)).hop == hopKey)
                return true;
        }
    }
    for (const Pending &p : qAsConst(m_pending)) {
        if (!p.problemHops.contains(hopKey))
            return true;
    }
    return false;
}

CStationTransport::Job CStationTransport::nextJob(const QString &hopKey)
{
    // Statuses first: they are small and someone waits for them.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QDir spool = statusSpool(level);
        for (const QString &name : spool.entryList({QStringLiteral("*.task")}, QDir::Files, QDir::Name)) {
            const QString path = spool.absoluteFilePath(name);
            QString error;
            std::unique_ptr<CTask> task(CTask::load(path, &error));
            const auto *status = dynamic_cast<const CTaskMessageStatus *>(task.get());
            if (!status) {
                Global::log(category, QStringLiteral("Статус для передачи '%1' не прочитан и удален. %2").arg(path, error));
                Global::removeFile(path);
                continue;
            }
            const CStationBook::Route route = m_book.route(Global::nameKey(status->sender));
            if (!route.why.isEmpty()) {
                warnOnce(path, QStringLiteral("Статус сообщения %1 ждет: %2").arg(status->messageId, route.why));
                continue;
            }
            if (route.hop != hopKey)
                continue;
            Job job;
            job.kind = Job::Status;
            job.path = path;
            job.level = level;
            job.messageId = status->messageId;
            job.sequence = ++m_statusSequence;
            Station::StatusBody body = statusBody(*status);
            body.sequence = job.sequence;
            job.status = body.write();
            return job;
        }
    }

    // Then messages, the most urgent first, each tree in the order of its directories.
    QList<Pending *> order;
    for (Pending &p : m_pending)
        order << &p;
    std::sort(order.begin(), order.end(), [](const Pending *a, const Pending *b) {
        return a->priority != b->priority ? a->priority > b->priority : a->path < b->path;
    });
    for (Pending *p : qAsConst(order)) {
        if (p->problemHops.contains(hopKey))
            continue;
        const QDir dir(p->path);
        CTransmitInfo transmit;
        CNirtaMessage message;
        if (!transmit.load(dir).isEmpty() || transmit.transmitted || !message.load(dir).isEmpty()) {
            // Delivered, deleted or unreadable: no longer pending.
            m_pending.remove(pendingKey(p->messageId, p->transit));
            return nextJob(hopKey);
        }
        if (transmit.paused)
            continue;
        Job job;
        for (const CTransmitInfo::Entry &entry : qAsConst(transmit.entries)) {
            if (entry.done)
                continue;
            const QStringList stations = m_book.stationsOf(entry.nameKey);
            if (stations.isEmpty())
                warnOnce(p->messageId + entry.nameKey,
                         QStringLiteral("Абонент '%1' не найден в списке абонентов, сообщение %2 ему не доставлено")
                             .arg(m_book.nameOf(entry.nameKey), p->path));
            for (const QString &station : stations) {
                if (transmit.lines.contains(doneLine(entry.nameKey, station)))
                    continue;
                const CStationBook::Route route = m_book.route(station);
                if (!route.why.isEmpty()) {
                    warnOnce(p->messageId + station,
                             QStringLiteral("%1, сообщение %2 ему не доставлено").arg(route.why, p->path));
                    continue;
                }
                if (route.hop != hopKey)
                    continue;
                if (!job.targets.contains(station))
                    job.targets << station;
                if (!job.receivers.contains(entry.nameKey))
                    job.receivers << entry.nameKey;
            }
        }
        if (job.targets.isEmpty())
            continue;
        job.kind = Job::Message;
        job.path = p->path;
        job.level = p->level;
        job.transit = p->transit;
        job.messageId = p->messageId;
        job.files << MessageFiles::messageInfoName();
        for (const MessageAttach &attach : qAsConst(message.attaches)) {
            if (!Station::isSafeFileName(attach.fileName)) {
                warnOnce(p->path, QStringLiteral("Сообщение '%1' не передается: недопустимое имя вложения").arg(p->path));
                job.kind = Job::None;
                break;
            }
            job.files << MessageFiles::filesDirName() + QLatin1Char('/') + attach.fileName;
        }
        if (job.kind == Job::None) {
            p->problemHops.insert(hopKey);
            continue;
        }
        return job;
    }
    return Job();
}

void CStationTransport::jobFailed(const Job &job, const QString &why)
{
    // Told once: the same refusal comes again at every later try.
    warnOnce(job.messageId + QLatin1Char('|') + why,
             QStringLiteral("Сообщение %1 не передано: %2. Передача будет повторена").arg(job.path, why));
    holdFromHop(job);
}

void CStationTransport::holdFromHop(const Job &job)
{
    // Until the next scan of the trees: the operator may mend the message meanwhile.
    auto it = m_pending.find(pendingKey(job.messageId, job.transit));
    const QString hop = m_book.route(job.targets.value(0)).hop;
    if (it != m_pending.end() && !hop.isEmpty())
        it->problemHops.insert(hop);
}

void CStationTransport::linkedAttachment(const Job &job, const QString &name)
{
    warnOnce(job.messageId + QStringLiteral("|link|") + name,
             QStringLiteral("Сообщение %1 не передается: файл '%2' является символьной ссылкой. Замените его самим файлом")
                 .arg(job.path, name));
    holdFromHop(job);
}

void CStationTransport::messageProgress(const Job &job, int percent)
{
    CPacketMessageProgress p;
    p.messageId = job.messageId;
    p.abonents = job.receivers;
    p.progress = percent;
    p.transit = job.transit;
    m_hooks.broadcast(p);
}

void CStationTransport::messageResult(const Job &job, const Station::ResultBody &result)
{
    // A transit message's sender learns from us how far it got.
    CNirtaMessage message;
    if (job.transit && !message.load(QDir(job.path)).isEmpty())
        message.sender = MessageAbonent();
    QStringList reached;
    for (const Station::TargetResult &t : result.targets) {
        if (!job.targets.contains(t.target)
            || (t.status != CMessageStatusModel::Delivered && t.status != CMessageStatusModel::SentToTransit))
            continue;
        const QDateTime time = t.time.isValid() ? t.time : QDateTime::currentDateTimeUtc();
        addStationStatus(job.path, t.target, t.status, time, QString(), !job.transit, true);
        reached << m_book.nameOf(t.target);
        if (job.transit && !message.sender.nameKey.isEmpty()) {
            Station::StatusBody status;
            status.level = job.level;
            status.messageId = job.messageId;
            status.abonent = m_book.nameOf(t.target);
            status.sender = message.sender.name;
            status.time = time.toUTC();
            status.status = t.status;
            const QString error = spoolStatus(status);
            if (!error.isEmpty())
                Global::log(category, QStringLiteral("Статус сообщения %1 не сохранен для передачи. %2").arg(job.messageId, error));
        }
    }
    const QString text = QStringLiteral("Сообщение %1 передано узлу '%2': %3")
                             .arg(job.path, m_book.nameOf(m_book.route(job.targets.value(0)).hop), reached.join(QStringLiteral(", ")));
    Global::log(category, text);
    m_hooks.protocol(info, text);
    if (job.transit)
        QTimer::singleShot(0, this, &CStationTransport::wakePeers);
}

void CStationTransport::statusSent(const Job &job)
{
    const QString error = Global::removeFile(job.path);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось удалить переданный статус '%1'. %2").arg(job.path, error));
}

void CStationTransport::addStationStatus(const QString &path, const QString &station, int status, const QDateTime &time,
                                         const QString &comment, bool tasks, bool markDone)
{
    const QDir dir(path);
    CNirtaMessage message;
    CTransmitInfo transmit;
    CMessageStatuses statuses;
    QString error = message.load(dir);
    if (error.isEmpty() && QFile::exists(dir.absoluteFilePath(MessageFiles::transmitInfoName())))
        error = transmit.load(dir);
    if (error.isEmpty())
        error = statuses.load(dir);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Статус не записан в сообщение '%1'. %2").arg(path, error));
        return;
    }
    if (statuses.messageId.isEmpty())
        statuses.messageId = message.id;
    QStringList seen;
    for (const MessageAbonent &receiver : qAsConst(message.receivers)) {
        if (seen.contains(receiver.nameKey))
            continue;
        seen << receiver.nameKey;
        const QStringList stations = m_book.stationsOf(receiver.nameKey);
        if (receiver.nameKey != station && !stations.contains(station))
            continue;
        // A group's history says which member the status is of.
        const QString note = receiver.nameKey == station
            ? comment
            : (comment.isEmpty() ? m_book.nameOf(station) : QStringLiteral("%1: %2").arg(m_book.nameOf(station), comment));
        statuses.addModel(receiver.nameKey)->addStatus(time.toLocalTime(), status, note);
        if (markDone) {
            const QString done = doneLine(receiver.nameKey, station);
            if (!transmit.lines.contains(done))
                transmit.lines << done;
            bool all = true;
            for (const QString &s : stations)
                all = all && transmit.lines.contains(doneLine(receiver.nameKey, s));
            if (all) {
                bool found = false;
                for (CTransmitInfo::Entry &entry : transmit.entries) {
                    if (entry.nameKey == receiver.nameKey) {
                        entry.done = 1;
                        found = true;
                    }
                }
                if (!found)
                    transmit.addInfo(receiver.nameKey, 0, 1);
            }
        }
        if (tasks) {
            TransportJournal::recordOutputStatus(MessageFiles::dirSecrecyLevel(dir), message.id, receiver.nameKey, status, note, time);
            CTaskMessageStatus task;
            task.messageId = message.id;
            task.secrecy = MessageFiles::dirSecrecyLevel(dir);
            task.abonent = receiver.name;
            task.sender = m_book.ownName().isEmpty() ? message.sender.name : m_book.ownName();
            task.statusTime = time.toUTC();
            task.status = status;
            task.comment = note;
            m_hooks.taskToInterface(task.secrecy, task, QStringLiteral("о статусе сообщения"));
        }
    }
    if (markDone) {
        transmit.updateTransmited();
        error = transmit.save(dir);
        if (!error.isEmpty())
            Global::log(category, QStringLiteral("Не удалось отметить передачу сообщения '%1'. %2").arg(path, error));
    }
    error = statuses.save(dir);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось добавить статусы сообщения '%1'. %2").arg(path, error));
    CPacketUpdateMessage update;
    update.messageId = message.id;
    update.transit = Global::isInside(path, Global::transitDir(MessageFiles::dirSecrecyLevel(dir)));
    m_hooks.broadcast(update);
}

QString CStationTransport::spoolStatus(const Station::StatusBody &status)
{
    const CTaskMessageStatus task = statusTask(status);
    const QDir spool = statusSpool(status.level);
    Global::makeDir(spool);
    return task.save(CTask::newTaskFileName(spool.absolutePath()), false);
}

QString CStationTransport::findMessage(const QString &messageId, int level, bool transit)
{
    auto it = m_pending.constFind(pendingKey(messageId, transit));
    if (it != m_pending.constEnd() && QDir(it->path).exists())
        return it->path;
    // Delivered messages are no longer pending: the tree is looked through.
    const QDir tree = transit ? Global::transitDir(level) : Global::outputDir(level);
    const QStringList names = tree.entryList({QStringLiteral("????????")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString &name : names) {
        CTransmitInfo transmit;
        const QDir dir(tree.absoluteFilePath(name));
        if (transmit.load(dir).isEmpty() && transmit.messageId == messageId)
            return dir.absolutePath();
    }
    return QString();
}

void CStationTransport::warnOnce(const QString &key, const QString &text)
{
    if (m_warned.contains(key))
        return;
    m_warned.insert(key);
    Global::log(category, text);
    m_hooks.protocol(warning, text);
}

// --- Incoming work ------------------------------------------------------------------------

QString CStationTransport::beginReceiving(const QString &messageId, qint64 bytes, const QDir &tree)
{
    if (m_receiving.contains(messageId))
        return QStringLiteral("сообщение уже принимается");
    qint64 needed = MessageFiles::addSizes(qMax<qint64>(0, bytes), spaceReserve);
    for (const qint64 reserved : qAsConst(m_receiving))
        needed = MessageFiles::addSizes(needed, reserved);
    const qint64 free = Global::freeSpace(tree);
    if (free >= 0 && free < needed)
        return QStringLiteral("недостаточно места на диске");
    m_receiving.insert(messageId, qMax<qint64>(0, bytes));
    return QString();
}

Station::ResultBody CStationTransport::resultFor(const QString &messageId, const QStringList &targets,
                                                 const QString &peerKey) const
{
    Station::ResultBody result;
    result.messageId = messageId;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString &target : targets) {
        if (target == m_book.ownKey()) {
            result.targets << Station::TargetResult{target, CMessageStatusModel::Delivered, now};
            continue;
        }
        const CStationBook::Route route = m_book.route(target);
        // Sent back where it came from, it would go round for ever.
        if (route.why.isEmpty() && route.hop != peerKey)
            result.targets << Station::TargetResult{target, CMessageStatusModel::SentToTransit, now};
    }
    return result;
}

QString CStationTransport::completeReception(const QString &dirPath, const Station::OfferBody &offer,
                                             const QString &peerKey, Station::ResultBody *result)
{
    const QDir dir(dirPath);
    const QString info = dir.absoluteFilePath(MessageFiles::messageInfoName());
    if (!Global::renamePath(dir.absoluteFilePath(QStringLiteral("message.info.part")), info).isEmpty())
        return QStringLiteral("не удалось записать файл сообщения");
    CNirtaMessage message;
    QString error = message.load(dir);
    if (!error.isEmpty())
        return error;
    if (message.id != offer.messageId || message.secrecyLevel != offer.level)
        return QStringLiteral("файл сообщения не соответствует предложенному");
    // A station speaks for itself and for the stations the book reaches through it, no more.
    const QString senderKey = message.sender.nameKey.isEmpty() ? Global::nameKey(message.sender.name) : message.sender.nameKey;
    if (senderKey.isEmpty() || (senderKey != peerKey && m_book.route(senderKey).hop != peerKey))
        return QStringLiteral("отправитель сообщения '%1' не совпадает с узлом '%2' и не достигается через него")
            .arg(message.sender.name, m_book.nameOf(peerKey));
    if (message.attaches.size() != offer.files.size() - 1)
        return QStringLiteral("вложения не соответствуют предложенным");
    for (int i = 0; i < message.attaches.size(); ++i) {
        const MessageAttach &attach = message.attaches.at(i);
        if (MessageFiles::filesDirName() + QLatin1Char('/') + attach.fileName != offer.files.at(i + 1).name
            || attach.storedSize != offer.files.at(i + 1).size)
            return QStringLiteral("вложения не соответствуют предложенным");
    }
    *result = resultFor(offer.messageId, offer.targets, peerKey);
    bool own = false;
    QStringList forward;
    for (const Station::TargetResult &t : qAsConst(result->targets)) {
        if (t.status == CMessageStatusModel::Delivered)
            own = true;
        else
            forward << t.target;
    }
    for (const QString &target : offer.targets) {
        if (target != m_book.ownKey() && !forward.contains(target)) {
            const QString why = QStringLiteral("Сообщение %1 не может быть передано абоненту '%2': %3")
                                    .arg(offer.messageId, m_book.nameOf(target),
                                         m_book.route(target).why.isEmpty() ? QStringLiteral("путь ведет обратно")
                                                                            : m_book.route(target).why);
            Global::log(category, why);
            m_hooks.protocol(warning, why);
        }
    }
    if (!own && forward.isEmpty())
        return QStringLiteral("ни один получатель не доступен через этот узел");

    const int level = offer.level;
    const QDateTime now = QDateTime::currentDateTime();
    QString transitPath;
    if (!forward.isEmpty()) {
        // The transit copy carries only what this station forwards.
        const QDir tree = Global::transitDir(level);
        Global::makeDir(tree);
        const QString name = CMessage::newDirName(tree);
        if (name.isEmpty())
            return QStringLiteral("нет свободного имени в транзитных");
        transitPath = tree.absoluteFilePath(name);
        const QString temp = dirPath + QStringLiteral(".transit");
        error = own ? copyMessageDir(dirPath, temp) : QString();
        const QString from = own ? temp : dirPath;
        CTransmitInfo transmit;
        transmit.messageId = message.id;
        transmit.dateTime = now;
        for (const QString &key : qAsConst(forward))
            transmit.addInfo(key, 0, 0);
        CMessageStatuses statuses;
        statuses.messageId = message.id;
        if (error.isEmpty())
            error = transmit.save(QDir(from));
        if (error.isEmpty())
            error = statuses.save(QDir(from));
        if (error.isEmpty())
            error = Global::renamePath(from, transitPath);
        if (!error.isEmpty()) {
            Global::removeTree(temp);
            return QStringLiteral("не удалось записать транзитное сообщение. %1").arg(error);
        }
    }
    QString inputPath;
    if (own) {
        const QDir tree = Global::inputDir(level);
        Global::makeDir(tree);
        const QString name = CMessage::newDirName(tree);
        CTransmitInfo transmit(message, now);
        CMessageStatuses statuses;
        statuses.messageId = message.id;
        statuses.addModel(QString())->addStatus(now, CMessageStatusModel::Received);
        error = name.isEmpty() ? QStringLiteral("нет свободного имени во входящих") : transmit.save(dir);
        if (error.isEmpty())
            error = statuses.save(dir);
        if (error.isEmpty())
            error = Global::renamePath(dirPath, tree.absoluteFilePath(name));
        if (!error.isEmpty())
            return QStringLiteral("не удалось записать входящее сообщение. %1").arg(error);
        inputPath = tree.absoluteFilePath(name);
    }
    recordReceived(level, message.id);
    if (!inputPath.isEmpty())
        TransportJournal::recordInput(message, now);
    if (!transitPath.isEmpty()) {
        QList<MessageAbonent> forwarded;
        for (const QString &key : qAsConst(forward))
            forwarded << MessageAbonent(m_book.nameOf(key));
        TransportJournal::recordTransit(message, now, forwarded);
    }

    if (!inputPath.isEmpty()) {
        const QString text = QStringLiteral("Принято сообщение %1 от '%2' в %3").arg(message.id, message.sender.name, inputPath);
        Global::log(category, text);
        m_hooks.protocol(info, text);
        CPacketNewMessage announce;
        announce.dirType = Input;
        announce.path = inputPath;
        m_hooks.broadcast(announce);
        CTaskNewInputMessage task;
        task.secrecy = level;
        task.messageId = message.id;
        task.sender = message.sender.name;
        m_hooks.taskToInterface(level, task, QStringLiteral("о новом сообщении"));
    }
    if (!transitPath.isEmpty()) {
        const QString text = QStringLiteral("Принято транзитное сообщение %1 в %2").arg(message.id, transitPath);
        Global::log(category, text);
        m_hooks.protocol(info, text);
        CPacketNewMessage announce;
        announce.dirType = Transit;
        announce.path = transitPath;
        m_hooks.broadcast(announce);
        addPending(transitPath, true);
        QTimer::singleShot(0, this, &CStationTransport::wakePeers);
    }
    return QString();
}

QString CStationTransport::statusFromPeer(const Station::StatusBody &status, const QString &peerKey, bool *quiet)
{
    const QString refused = takeStatus(status, peerKey);
    if (quiet && !refused.isEmpty()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto last = m_statusRefusalLogged.constFind(peerKey);
        *quiet = last != m_statusRefusalLogged.constEnd() && now - last.value() < refusalLogIntervalMs;
        if (!*quiet)
            m_statusRefusalLogged.insert(peerKey, now);
    }
    return refused;
}

bool CStationTransport::transmittedTo(const QString &path, const QString &station)
{
    CTransmitInfo transmit;
    if (!transmit.load(QDir(path)).isEmpty())
        return false;
    const QString suffix = QLatin1Char('>') + station;
    for (const QString &line : qAsConst(transmit.lines)) {
        if (line.endsWith(suffix))
            return true;
    }
    return false;
}

QString CStationTransport::takeStatus(const Station::StatusBody &status, const QString &peerKey)
{
    if (!Station::isValidMessageId(status.messageId) || status.level < 0 || status.level >= Global::secrecyLevelsCount
        || status.status < CMessageStatusModel::Created || status.status > CMessageStatusModel::DeadlineExceeded)
        return QStringLiteral("недопустимые данные статуса");
    const QString station = Global::nameKey(status.abonent);
    const QString senderKey = Global::nameKey(status.sender);
    if (station.isEmpty() || senderKey.isEmpty())
        return QStringLiteral("не указан абонент");
    // A station reports its own statuses, or those of the stations we reach through it.
    if (station != peerKey && m_book.route(station).hop != peerKey)
        return QStringLiteral("узел не может сообщать статусы абонента '%1'").arg(status.abonent);
    if (senderKey == m_book.ownKey()) {
        const QString path = findMessage(status.messageId, status.level, false);
        if (path.isEmpty())
            return QStringLiteral("сообщение не найдено среди исходящих");
        if (!transmittedTo(path, station))
            return QStringLiteral("сообщение не передавалось абоненту '%1'").arg(status.abonent);
        addStationStatus(path, station, status.status, status.time, status.comment, true);
        const QString text = QStringLiteral("Получен статус '%1' сообщения %2 от абонента '%3'")
                                 .arg(CMessageStatusModel::statusName(status.status), status.messageId, status.abonent);
        Global::log(category, text);
        m_hooks.protocol(info, text);
        return QString();
    }
    // Carried on only for a message this station forwarded to that station, on its way back
    // to the station that sent it: anything else would wait in the spool for ever.
    const QString transitPath = findMessage(status.messageId, status.level, true);
    if (transitPath.isEmpty())
        return QStringLiteral("сообщение не найдено среди транзитных");
    CNirtaMessage message;
    if (!message.load(QDir(transitPath)).isEmpty() || Global::nameKey(message.sender.name) != senderKey)
        return QStringLiteral("отправитель сообщения не совпадает с указанным в статусе");
    if (!transmittedTo(transitPath, station))
        return QStringLiteral("сообщение не передавалось абоненту '%1'").arg(status.abonent);
    addStationStatus(transitPath, station, status.status, status.time, status.comment, false);
    const QString error = spoolStatus(status);
    if (!error.isEmpty())
        return QStringLiteral("статус не сохранен для передачи. %1").arg(error);
    QTimer::singleShot(0, this, &CStationTransport::wakePeers);
    return QString();
}

// --- What survives a restart --------------------------------------------------------------

void CStationTransport::cleanIncomplete()
{
    // Only this daemon writes there: what a stopped copy left half received is sent again.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QDir tree = Global::incompleteDir(level);
        for (const QString &name : tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            Global::log(category, QStringLiteral("Удален не полностью принятый каталог %1").arg(tree.absoluteFilePath(name)));
            Global::removeTree(tree.absoluteFilePath(name));
        }
    }
}

void CStationTransport::loadReceived()
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const MessageFiles::ReadResult file = MessageFiles::readFile(receivedFile(level), maxReceivedFileSize);
        if (file.status == MessageFiles::ReadResult::TooLarge) {
            Global::log(category, QStringLiteral("Файл принятых сообщений %1 слишком велик и не прочитан").arg(receivedFile(level)));
        } else if (file.status != MessageFiles::ReadResult::Read) {
            if (file.status != MessageFiles::ReadResult::Missing)
                Global::log(category, QStringLiteral("Файл принятых сообщений %1 не прочитан. %2").arg(receivedFile(level), file.error));
        } else {
            for (const QByteArray &line : file.data.split('\n')) {
                const QString id = QString::fromLatin1(line.trimmed());
                if (Station::isValidMessageId(id))
                    m_received.insert(id);
            }
        }
        // What reached the trees but not the record before a stop counts as well.
        for (const QDir &tree : {Global::inputDir(level), Global::transitDir(level)}) {
            for (const QString &name : tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                CTransmitInfo transmit;
                if (transmit.load(QDir(tree.absoluteFilePath(name))).isEmpty() && !transmit.messageId.isEmpty())
                    m_received.insert(transmit.messageId);
            }
        }
    }
}

void CStationTransport::recordReceived(int level, const QString &messageId)
{
    m_received.insert(messageId);
    QFile file;
    bool isNew = false;
    const QString error = Global::openForAppend(receivedFile(level), &file, &isNew);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось записать принятое сообщение %1. %2").arg(messageId, error));
        m_hooks.protocol(failure, QStringLiteral("Не удалось записать принятое сообщение %1. %2").arg(messageId, error));
        return;
    }
    file.write(messageId.toLatin1() + '\n');
    file.flush();
}
