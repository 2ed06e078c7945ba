/*
 * Runs the station's AMQP channel. Settings and a password file become a list of broker entries,
 * and connectNext() opens a connection to one broker at a time, moving down the list and pausing
 * longer after each round in which all fail. The live connection reports deliveries, confirmations
 * and loss through onDelivered, onConfirmed and onLost. publish() keeps a completion callback per
 * delivery tag in m_pending until the broker confirms or the connection drops. Each correspondent
 * has one CAmqpSender for its outbox; chunks go to CAmqpReceptions, while results, refusals,
 * statuses and pings are dispatched by kind.
 */
#include "daemons/transport/camqpstationchannel.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "daemons/transport/camqpreceptions.h"
#include "daemons/transport/camqpsender.h"
#include "daemons/transport/cstationbook.h"
#include "daemons/transport/cstationwork.h"
#include "daemons/transport/cstationrecords.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Labels for the protocol hook and for the broker states that writeState reports.
const QString info = QStringLiteral("  информация  ");
const QString warning = QStringLiteral("предупреждение");
const QString working = QStringLiteral("Работает");
const QString noLink = QStringLiteral("Нет связи");
const QString switchedOff = QStringLiteral("Выключен");
// Deliveries taken at once and not yet acknowledged.
constexpr int prefetch = 8;
// Refusals of messages from the same cause are logged at most this often.
constexpr qint64 refusalLogIntervalMs = 60000;

} // namespace

CAmqpStationChannel::CAmqpStationChannel(const Parts &parts, QObject *parent)
    : CStationChannel(parts, parent), m_receptions(new CAmqpReceptions(this))
{
    // m_retry paces the rounds of connection attempts; its timeout tries the next broker.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CAmqpStationChannel::connectNext);
}

CAmqpStationChannel::~CAmqpStationChannel()
{
    // The senders and the connection call back into this object while they go.
    qDeleteAll(m_senders);
    m_senders.clear();
    delete m_connection;
    m_connection = nullptr;
    delete m_receptions;
}

QString CAmqpStationChannel::category()
{
    return QStringLiteral("CStationTransport");
}

int CAmqpStationChannel::type() const
{
    return AmqpAbonentSettings::channelType;
}

bool CAmqpStationChannel::isConfigured() const
{
    return m_configured;
}

// Settings come first, then the leftover receptions, then the first connection attempt;
// connectNext does nothing when the channel is disabled or misconfigured.
void CAmqpStationChannel::start(bool enabled)
{
    m_enabled = enabled;
    loadSettings();
    m_receptions->load();
    connectNext();
}

QString CAmqpStationChannel::description() const
{
    if (!m_configured)
        return QStringLiteral("канал AMQP не настроен");
    return QStringLiteral("%1 абонентов на канале AMQP, станция '%2' на брокерах %3, канал %4")
        .arg(book().links(type()).size())
        .arg(m_settings.stationId, m_settings.urls.join(QStringLiteral(", ")),
             m_enabled ? QStringLiteral("включен") : QStringLiteral("выключен"));
}

// --- Settings ---------------------------------------------------------------------------------

void CAmqpStationChannel::loadSettings()
{
    // Every field is reset, so a removed or broken file leaves nothing of the previous settings.
    m_settings = AmqpChannelSettings();
    m_password.clear();
    m_settingsError.clear();
    const QString path = Global::settingsDir().absoluteFilePath(AmqpChannelSettings::fileName());
    // A missing file means not configured, which differs from a file with an error: only the
    // latter sets m_settingsError and is reported.
    m_configured = QFile::exists(path);
    if (!m_configured) {
        m_entries.clear();
        return;
    }
    QFile file;
    QString error = Global::openExistingFile(path, &file);
    if (error.isEmpty())
        error = file.size() > 1024 * 1024 ? QStringLiteral("файл слишком велик") : AmqpChannelSettings::fromFile(file.readAll(), &m_settings);
    if (error.isEmpty())
        error = m_settings.validate();
    if (error.isEmpty() && m_settings.login == AmqpChannelSettings::PasswordLogin)
        error = readPassword(&m_password);
    QList<Entry> entries;
    for (const QString &url : qAsConst(m_settings.urls)) {
        Entry entry;
        entry.url = url;
        // A broker whose URL stays in the list keeps its state, so a reload does not reset what
        // writeState shows.
        for (const Entry &was : qAsConst(m_entries)) {
            if (was.url == url)
                entry.state = was.state;
        }
        entries << entry;
    }
    m_entries = entries;
    // Attempts restart at the first broker.
    m_current = 0;
    if (!error.isEmpty()) {
        m_settingsError = error;
        const QString text = QStringLiteral("Канал AMQP не работает: %1").arg(error);
        Global::log(category(), text);
        hooks().protocol(QStringLiteral("    ошибка    "), text);
    }
}

QString CAmqpStationChannel::readPassword(QString *password) const
{
    // Only the transport's own account may read the password: a file others could read
    // (or replace through a link) is not used.
    const QString path = Global::settingsDir().absoluteFilePath(AmqpChannelSettings::secretFileName());
    QFile file;
    bool isLink = false;
    QString error = Global::openExistingFile(path, &file, &isLink);
    if (!error.isEmpty())
        return QStringLiteral("нет файла пароля %1. %2").arg(path, error);
    // fstat on the open handle checks the very file that is read, not whatever the path names
    // afterwards.
    struct stat st{};
    if (::fstat(file.handle(), &st) != 0)
        return QStringLiteral("файл пароля %1 не читается").arg(path);
    // Any group or other permission bit, or an owner other than the effective user, refuses the
    // file: mode 0640 fails, while 0600 or 0400 passes.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid())
        return QStringLiteral("файл пароля %1 доступен не только транспорту: нужен владелец транспорта и права 0600").arg(path);
    // At most three bytes beyond the longest allowed password are read, and passwordFrom judges
    // the result.
    return AmqpChannelSettings::passwordFrom(file.read(AmqpChannelSettings::maxPasswordLength + 3), password);
}

void CAmqpStationChannel::settingsChanged()
{
    // Settings are compared by their serialized form, together with the error and the password; a
    // reload that changes none of them keeps the connection.
    const AmqpChannelSettings before = m_settings;
    const QString beforeError = m_settingsError;
    const QString beforePassword = m_password;
    loadSettings();
    if (before.toFile() == m_settings.toFile() && beforeError == m_settingsError && beforePassword == m_password)
        return;
    Global::log(category(), QStringLiteral("Настройки канала AMQP изменены"));
    // Any change drops the connection and restarts the attempts with the failure count cleared.
    dropConnection();
    m_failures = 0;
    connectNext();
}

// --- The connection -----------------------------------------------------------------------------

void CAmqpStationChannel::connectNext()
{
    // Once a connection is open, or when there are no brokers, this does nothing, so queued calls
    // from timers and onLost have no effect.
    if (!m_enabled || !m_configured || !m_settingsError.isEmpty() || m_connection || m_entries.isEmpty())
        return;
    m_retry.stop();
    const QList<AmqpBrokerUrl> urls = m_settings.brokerUrls();
    // onLost may have moved m_current past the end; the modulo wraps it.
    m_current = m_current % urls.size();
    CAmqpConnection::Login login;
    login.url = urls.at(m_current);
    login.virtualHost = m_settings.virtualHost;
    login.x509 = m_settings.login == AmqpChannelSettings::X509Login;
    login.user = m_settings.stationId;
    login.password = m_password;
    login.caFile = m_settings.caFile;
    login.certFile = m_settings.certFile;
    login.keyFile = m_settings.keyFile;
    auto *connection = new CAmqpConnection(this);
    // The connection is opened on this station's own queue with the prefetch limit.
    const QString error = connection->open(login, AmqpNames::queueName(m_settings.stationId), prefetch);
    if (error.isEmpty()) {
        m_connection = connection;
        connect(connection, &CAmqpConnection::delivered, this, &CAmqpStationChannel::onDelivered);
        connect(connection, &CAmqpConnection::confirmed, this, &CAmqpStationChannel::onConfirmed);
        connect(connection, &CAmqpConnection::lost, this, &CAmqpStationChannel::onLost);
        return connected(m_current);
    }
    delete connection;
    Global::log(category(), QStringLiteral("Нет связи с брокером %1: %2").arg(urls.at(m_current).toString(), error));
    // The warning is keyed by URL and error text.
    warnings().warnOnce(QStringLiteral("amqp:") + m_entries.at(m_current).url + error,
                        QStringLiteral("Нет связи с брокером %1: %2").arg(m_entries.at(m_current).url, error));
    setEntryState(m_current, noLink);
    m_current = (m_current + 1) % urls.size();
    ++m_failures;
    // m_failures counts attempts since the last success; until it reaches a multiple of the broker
    // count, the next broker is tried at once. With three brokers, failures 1 and 2 move on
    // immediately and failure 3 ends a round.
    if (m_failures % urls.size() != 0) {
        // The next broker of the list at once.
        QTimer::singleShot(0, this, &CAmqpStationChannel::connectNext);
        return;
    }
    // Every broker failed: a growing wait before the next round.
    const int rounds = m_failures / urls.size();
    const int base = qMax(100, int(Keys::transportRetryMin));
    m_retry.start(int(qMin<qint64>(qint64(base) << qMin(rounds - 1, 16), qMax(base, int(Keys::transportRetryMax)))));
}

void CAmqpStationChannel::connected(int entry)
{
    m_failures = 0;
    const QString text = QStringLiteral("Связь с брокером %1 установлена").arg(m_entries.at(entry).url);
    Global::log(category(), text);
    hooks().protocol(info, text);
    // Only the entry just connected shows as working.
    for (int i = 0; i < m_entries.size(); ++i) {
        if (i != entry && m_entries.at(i).state == working)
            m_entries[i].state.clear();
    }
    setEntryState(entry, working);
    // Answers whose publication the lost connection cut off are cleared and published again.
    for (auto it = m_answers.begin(); it != m_answers.end(); ++it)
        it->busy = false;
    for (const quint64 serial : m_answers.keys())
        publishAnswer(serial);
    // What was under way goes on, and the correspondents learn we are back.
    for (const QString &key : stations())
        wake(key, false);
}

void CAmqpStationChannel::onLost(const QString &reason)
{
    // value() gives an empty URL for an index past the list.
    const QString url = m_entries.value(m_current).url;
    const QString text = QStringLiteral("Нет связи с брокером %1: %2").arg(url, reason);
    Global::log(category(), text);
    hooks().protocol(warning, text);
    dropConnection();
    setEntryState(m_current, noLink);
    // The next broker of the list takes over.
    m_current = m_current + 1;
    // The lost broker counts as the first failure of a round, so the other brokers are tried at
    // once and the round ends when they fail too.
    m_failures = 1;
    // With a single broker, reconnecting waits the minimum retry interval instead of following at
    // once.
    if (m_entries.size() == 1)
        m_retry.start(qMax(100, int(Keys::transportRetryMin)));
    else
        QTimer::singleShot(0, this, &CAmqpStationChannel::connectNext);
}

void CAmqpStationChannel::abandonBroker(const QString &why)
{
    // Not in the middle of the connection's own call.
    QTimer::singleShot(0, this, [this, why] {
        if (m_connection)
            onLost(why);
    });
}

void CAmqpStationChannel::dropConnection()
{
    if (!m_connection)
        return;
    // It may be in the middle of a call into us: it goes once that is done.
    m_connection->disconnect(this);
    m_connection->close();
    m_connection->deleteLater();
    m_connection = nullptr;
    // m_pending is emptied before any callback runs; the callbacks find no connection, so any
    // publish they attempt fails.
    const QHash<quint64, Done> pending = std::exchange(m_pending, {});
    for (const Done &done : pending) {
        if (done)
            done(Outcome::Lost);
    }
    // Senders rewind after their pending callbacks have seen Lost.
    for (CAmqpSender *s : qAsConst(m_senders))
        s->connectionLost();
}

bool CAmqpStationChannel::publish(const QString &stationKey, AmqpStation::Kind kind, const QByteArray &body, Done done)
{
    // With no connection, or a correspondent no longer linked on this channel, publish fails at
    // once and done is never stored or called.
    const CStationBook::Link *link = book().link(stationKey, type());
    if (!m_connection || !link)
        return false;
    const quint64 tag = m_connection->publish(link->stationId, kind, body);
    // A zero tag means the connection did not take the publication; done is dropped without being
    // called.
    if (tag == 0)
        return false;
    // These byte counts feed the per-broker counters that nextSecond turns into speeds.
    if (m_entries.size() > m_current)
        m_entries[m_current].sent += body.size();
    m_pending.insert(tag, std::move(done));
    return true;
}

void CAmqpStationChannel::answer(const QString &stationKey, AmqpStation::Kind kind, const QByteArray &body)
{
    // Answers are numbered so each retry and callback finds its own entry; the map holds them
    // until the broker takes or refuses them.
    m_answers.insert(++m_answerSerial, Answer{stationKey, kind, body});
    publishAnswer(m_answerSerial);
}

void CAmqpStationChannel::publishAnswer(quint64 serial)
{
    auto it = m_answers.find(serial);
    if (it == m_answers.end() || it->busy)
        return;
    it->busy = publish(it->stationKey, it->kind, it->body, [this, serial](Outcome outcome) {
        auto answer = m_answers.find(serial);
        if (answer == m_answers.end())
            return;
        answer->busy = false;
        // A refusal also ends the answer, without a retry.
        if (outcome == Outcome::Confirmed || outcome == Outcome::Refused) {
            m_answers.erase(answer);
        } else if (outcome == Outcome::Nacked) {
            QTimer::singleShot(1000, this, [this, serial] { publishAnswer(serial); });
        }
        // Lost: published again once connected.
    });
    if (!it->busy && !book().link(it->stationKey, type()))
        m_answers.erase(it); // the correspondent left the book
}

void CAmqpStationChannel::onConfirmed(quint64 tag, int confirmation)
{
    // Each tag is answered once; a confirmation for a tag no longer pending finds nothing.
    const Done done = m_pending.take(tag);
    if (!done)
        return;
    switch (confirmation) {
    case CAmqpConnection::Taken:
        return done(Outcome::Confirmed);
    case CAmqpConnection::Nacked:
        return done(Outcome::Nacked);
    // Any other confirmation code is reported as refused.
    default:
        return done(Outcome::Refused);
    }
}

// --- What arrives ---------------------------------------------------------------------------

void CAmqpStationChannel::onDelivered(const CAmqpConnection::Delivery &delivery)
{
    // The connection is kept here so the ack goes only to the connection that delivered, in case
    // handling dropped or replaced it.
    CAmqpConnection *connection = m_connection;
    if (m_entries.size() > m_current)
        m_entries[m_current].received += delivery.body.size();
    // The broker vouches for the user id: it names the station that published.
    const QString stationId = QString::fromUtf8(delivery.userId);
    // A user id that is not a valid station id, or not in the book, gives an empty key, and the
    // delivery is discarded.
    const QString peerKey = AmqpNames::isValidStationId(stationId) ? book().keyOfStationId(stationId) : QString();
    // The cause is keyed by the first 64 characters of the id, so repeated deliveries from one
    // source are logged at most once per interval.
    if (peerKey.isEmpty())
        logRefused(QStringLiteral("станция:") + stationId.left(64),
                   QStringLiteral("Сообщение брокера от станции '%1' отброшено: она не является нашим абонентом на канале AMQP")
                       .arg(stationId.left(64)));
    else
        takeDelivery(peerKey, delivery);
    // Whatever it was, it is acknowledged so that it never blocks the queue; a message
    // written to disk only once it is there.
    if (connection && connection == m_connection)
        connection->ack(delivery.tag);
}

void CAmqpStationChannel::takeDelivery(const QString &peerKey, const CAmqpConnection::Delivery &delivery)
{
    const QString peerName = book().nameOf(peerKey);
    // Result and Status bodies carry a wrapper naming the kind, which must match the delivery
    // type; Chunk, Refuse and Ping bodies are read directly.
    const quint8 kind = AmqpStation::kindOf(delivery.type);
    QString error;
    QByteArray inner;
    if (kind == AmqpStation::Chunk) {
        AmqpStation::ChunkBody chunk;
        error = chunk.read(delivery.body);
        if (error.isEmpty())
            m_receptions->take(peerKey, chunk);
    } else if (kind == AmqpStation::Result) {
        Station::ResultBody result;
        quint8 named = 0;
        error = AmqpStation::unwrap(delivery.body, &named, &inner);
        if (error.isEmpty() && named != kind)
            error = QStringLiteral("вид сообщения не совпадает");
        if (error.isEmpty())
            error = result.read(inner);
        if (error.isEmpty())
            sender(peerKey)->result(result);
    } else if (kind == AmqpStation::Refuse) {
        AmqpStation::RefuseBody refusal;
        error = refusal.read(delivery.body);
        if (error.isEmpty())
            sender(peerKey)->refused(refusal);
    } else if (kind == AmqpStation::Status) {
        Station::StatusBody status;
        quint8 named = 0;
        error = AmqpStation::unwrap(delivery.body, &named, &inner);
        if (error.isEmpty() && named != kind)
            error = QStringLiteral("вид сообщения не совпадает");
        if (error.isEmpty())
            error = status.read(inner);
        if (error.isEmpty()) {
            bool quiet = false;
            const QString refused = intake().statusFromPeer(status, peerKey, &quiet);
            if (!refused.isEmpty() && !quiet)
                Global::log(category(), QStringLiteral("Статус сообщения %1 от '%2' не принят: %3").arg(status.messageId, peerName, refused));
        }
    } else if (kind == AmqpStation::Ping || kind == AmqpStation::Pong) {
        AmqpStation::PingBody ping;
        error = ping.read(delivery.body);
        if (error.isEmpty() && ping.kind != kind)
            error = QStringLiteral("вид сообщения не совпадает");
        // A ping is answered with a pong carrying the same word; a pong needs nothing more than
        // heardFrom.
        if (error.isEmpty() && ping.kind == AmqpStation::Ping) {
            ping.kind = AmqpStation::Pong;
            publish(peerKey, AmqpStation::Pong, ping.write());
        }
    } else {
        // The type is cut to 64 characters for the log.
        error = QStringLiteral("неизвестный вид '%1'").arg(QString::fromUtf8(delivery.type.left(64)));
    }
    if (!error.isEmpty()) {
        logRefused(QStringLiteral("ошибка:") + peerKey + QLatin1Char(':') + error,
                   QStringLiteral("Сообщение брокера от '%1' отброшено: %2").arg(peerName, error));
        return;
    }
    // Only a delivery read without error counts as hearing from the correspondent.
    emit heardFrom(peerKey);
}

void CAmqpStationChannel::logRefused(const QString &cause, const QString &text)
{
    // Entries older than the interval are purged first, so a cause is logged again after a minute;
    // once 4096 distinct causes are within the window, new ones are not logged.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto it = m_refusalLogged.begin(); it != m_refusalLogged.end();)
        it = now - it.value() >= refusalLogIntervalMs ? m_refusalLogged.erase(it) : std::next(it);
    if (m_refusalLogged.contains(cause) || m_refusalLogged.size() >= 4096)
        return;
    m_refusalLogged.insert(cause, now);
    Global::log(category(), text);
}

// --- What the station asks of the channel -------------------------------------------------------

bool CAmqpStationChannel::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return false;
    m_enabled = enabled;
    // When unconfigured, the flag changes silently and true still reports the change.
    if (!m_configured)
        return true;
    const QString text = enabled ? QStringLiteral("Канал AMQP включен") : QStringLiteral("Канал AMQP выключен, сообщения ждут его включения");
    Global::log(category(), text);
    hooks().protocol(info, text);
    if (enabled) {
        m_failures = 0;
        connectNext();
    } else {
        // Nothing is taken or sent: what the brokers hold for us waits in our queue.
        m_retry.stop();
        dropConnection();
    }
    return true;
}

QStringList CAmqpStationChannel::stations() const
{
    QStringList keys;
    // A disabled or unconfigured channel serves no correspondent.
    if (!m_enabled || !m_configured)
        return keys;
    for (const CStationBook::Link &link : book().links(type())) {
        // Only links marked for sending are listed.
        if (link.sending)
            keys << link.key;
    }
    return keys;
}

void CAmqpStationChannel::wake(const QString &stationKey, bool poll)
{
    if (!m_connection)
        return;
    // poll also publishes a ping with a fresh word; the pong that answers it counts as hearing
    // from the station.
    if (poll) {
        AmqpStation::PingBody ping;
        ping.word = ++m_pingWord;
        publish(stationKey, AmqpStation::Ping, ping.write());
    }
    sender(stationKey)->wake();
}

void CAmqpStationChannel::withdraw(const QString &messageId)
{
    for (CAmqpSender *s : qAsConst(m_senders))
        s->withdraw(messageId);
}

void CAmqpStationChannel::bookChanged()
{
    for (auto it = m_senders.begin(); it != m_senders.end();) {
        if (!book().link(it.key(), type())) {
            // The sender is deleted through the event loop rather than here.
            it.value()->deleteLater();
            it = m_senders.erase(it);
        } else {
            ++it;
        }
    }
}

CAmqpSender *CAmqpStationChannel::sender(const QString &hopKey)
{
    // A sender is created on first use with this channel as its parent; bookChanged removes those
    // whose link is gone.
    CAmqpSender *&s = m_senders[hopKey];
    if (!s)
        s = new CAmqpSender(hopKey, this, this);
    return s;
}

// --- State -----------------------------------------------------------------------------------

void CAmqpStationChannel::setEntryState(int entry, const QString &state)
{
    if (entry >= 0 && entry < m_entries.size())
        m_entries[entry].state = state;
}

void CAmqpStationChannel::nextSecond()
{
    // The bytes counted since the last call become the speeds, and the counters restart.
    for (Entry &e : m_entries) {
        e.txSpeed = e.sent;
        e.rxSpeed = e.received;
        e.sent = 0;
        e.received = 0;
    }
}

qint64 CAmqpStationChannel::sentSpeed() const
{
    qint64 sum = 0;
    for (const Entry &e : m_entries)
        sum += e.txSpeed;
    return sum;
}

qint64 CAmqpStationChannel::receivedSpeed() const
{
    qint64 sum = 0;
    for (const Entry &e : m_entries)
        sum += e.rxSpeed;
    return sum;
}

void CAmqpStationChannel::writeState(QDataStream &out) const
{
    // While the channel is enabled, a settings error replaces the working or no-link status.
    QString status = m_enabled ? (m_connection ? working : noLink) : switchedOff;
    if (m_enabled && !m_settingsError.isEmpty())
        status = QStringLiteral("Ошибка: %1").arg(m_settingsError);
    // The stream holds the type, the channel name, the status and the entry count, then the url,
    // state and both speeds for each entry.
    out << qint32(type()) << QStringLiteral("AMQP") << status << qint32(m_entries.size());
    for (const Entry &e : m_entries) {
        QString state = e.state.isEmpty() ? QStringLiteral("Не проверен") : e.state;
        // When the channel is disabled, every broker shows as switched off, whatever its last
        // state.
        if (!m_enabled)
            state = switchedOff;
        out << e.url << state << e.txSpeed << e.rxSpeed;
    }
}
