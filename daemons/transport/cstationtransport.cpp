/*
 * Builds the station side of the transport and keeps it moving. The book, warnings, records,
 * outbox and receiver are made first, in that order, and each channel is handed references to them
 * through channelParts(). Calls from the interface go to the outbox and to every channel, and then
 * all stations of every channel are woken. Three timers drive the work after start(): one counts
 * speeds each second, one polls the correspondents, and one rescans the trees. The channel states
 * and the summed speeds are broadcast only when they differ from the last ones sent.
 */
#include "daemons/transport/cstationtransport.h"

#include "abonents/cchannelenablesettings.h"
#include "core/global.h"
#include "core/log.h"
#include "core/messagedirtype.h"
#include "core/settingskeys.h"
#include "daemons/transport/camqpstationchannel.h"
#include "daemons/transport/cipstationchannel.h"
#include "formats/datastream.h"
#include "ipc/transportpackets.h"

#include <QDataStream>
#include <QDateTime>

namespace {

// The kinds of line that linkStateChanged writes into the operator's protocol; both are fourteen
// characters wide.
const QString category = QStringLiteral("CStationTransport");
const QString info = QStringLiteral("  информация  ");
const QString warning = QStringLiteral("предупреждение");

} // namespace

// The members are initialised in their declared order, so the book, records and warnings already
// exist when the outbox and receiver are handed them.
CStationTransport::CStationTransport(const Hooks &hooks, QObject *parent)
    : QObject(parent),
      m_hooks(hooks),
      m_warnings(hooks),
      m_records(m_book, hooks),
      m_outbox(m_book, m_records, m_warnings, hooks),
      m_receiver(m_book, m_records, m_outbox, hooks)
{
    // Work found while a channel is in the middle of a call is looked at after it.
    connect(&m_outbox, &CStationOutbox::workForPeers, this, &CStationTransport::wakeChannels, Qt::QueuedConnection);
    connect(&m_receiver, &CStationReceiver::workForPeers, this, &CStationTransport::wakeChannels, Qt::QueuedConnection);
    // A one-second tick, so the speeds the channels count in nextSecond() are per second.
    m_speedTimer.setInterval(1000);
    connect(&m_speedTimer, &QTimer::timeout, this, &CStationTransport::nextSecond);
    connect(&m_pollTimer, &QTimer::timeout, this, &CStationTransport::poll);
    connect(&m_scanTimer, &QTimer::timeout, this, &CStationTransport::scanTrees);
    // The channels are made last, once everything in channelParts() has been constructed.
    addChannel(std::make_unique<CIpStationChannel>(channelParts()));
    addChannel(std::make_unique<CAmqpStationChannel>(channelParts()));
}

CStationTransport::~CStationTransport()
{
    // The channels call into the outbox and the receiver while they go, and nothing of theirs
    // may reach this half-destroyed object any more.
    for (const auto &channel : m_channels)
        channel->disconnect(this);
    // The channels are destroyed here, before any member destructor runs, while the outbox and
    // receiver they call into still exist.
    m_channels.clear();
}

CStationChannel::Parts CStationTransport::channelParts()
{
    return CStationChannel::Parts{m_book, m_outbox, m_receiver, m_warnings, m_hooks};
}

void CStationTransport::addChannel(std::unique_ptr<CStationChannel> channel)
{
    connect(channel.get(), &CStationChannel::linkStateChanged, this, &CStationTransport::linkStateChanged);
    connect(channel.get(), &CStationChannel::heardFrom, this, &CStationTransport::heardFrom);
    m_channels.push_back(std::move(channel));
}

void CStationTransport::start()
{
    // A book that fails to load is only logged, and start goes on with whatever the book now
    // holds.
    const QString error = m_book.load();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось прочесть список абонентов. %1").arg(error));
    CChannelEnableSettings channels;
    channels.load();
    m_receiver.load();
    // Each channel starts switched on or off according to the enable settings read just above.
    for (const auto &channel : m_channels)
        channel->start(channels.isEnabled(channel->type()));
    // Work left in the trees from before the start is queued before the first wake.
    scanTrees();
    m_speedTimer.start();
    // The trees are looked through now and then for work no packet announced (a restart, a
    // message resumed by another copy).
    m_scanTimer.start(Keys::transportScanInterval);
    m_pollTimer.start(Keys::transportPollInterval);
    // The first poll runs as soon as the event loop turns, rather than one full poll interval
    // later.
    QTimer::singleShot(0, this, &CStationTransport::poll);
    for (const auto &channel : m_channels)
        Global::log(category, QStringLiteral("Станция '%1': %2").arg(m_book.ownName(), channel->description()));
}

// --- The interface's side -----------------------------------------------------------------

void CStationTransport::newOutputMessage(const QString &path)
{
    m_outbox.add(path, false);
    wakeChannels();
}

void CStationTransport::transmitInfoChanged(const QString &messageId)
{
    // Paused: the transfer stops; resumed: it starts again.
    m_outbox.resume(messageId);
    // Every channel drops whatever it carries of this message, and the wake that follows makes
    // them take their jobs afresh from the outbox as it now stands.
    withdraw(messageId);
    wakeChannels();
}

void CStationTransport::outputMessageDeleted(const QString &messageId)
{
    // Nothing is woken here: a removed message gives no channel new work.
    m_outbox.remove(messageId);
    withdraw(messageId);
}

void CStationTransport::abonentsChanged()
{
    const QString error = m_book.load();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось прочесть список абонентов. %1").arg(error));
    // The warnings are cleared before the channels and the outbox see the reloaded book.
    m_warnings.clear();
    for (const auto &channel : m_channels)
        channel->bookChanged();
    m_outbox.bookChanged();
    reportStates();
    wakeChannels();
}

void CStationTransport::channelSettingsChanged()
{
    for (const auto &channel : m_channels)
        channel->settingsChanged();
    reportStates();
    wakeChannels();
}

void CStationTransport::channelEnableChanged()
{
    CChannelEnableSettings channels;
    const QString error = channels.load();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось прочесть настройки рабочих каналов. %1").arg(error));
    bool changed = false;
    for (const auto &channel : m_channels)
        changed = channel->setEnabled(channels.isEnabled(channel->type())) || changed;
    if (!changed)
        return;
    // A channel switched off serves no station: it is neither woken nor polled.
    wakeChannels();
    // A channel just switched on is polled now rather than at the next poll tick.
    poll();
    reportStates();
}

void CStationTransport::statusFromInterface(const CTaskMessageStatus &task)
{
    if (m_outbox.statusFromInterface(task))
        wakeChannels();
}

// --- The channels -------------------------------------------------------------------------

void CStationTransport::wakeChannels()
{
    // Unlike poll(), this passes false, so it is a plain wake and not a poll.
    for (const auto &channel : m_channels) {
        for (const QString &key : channel->stations())
            channel->wake(key, false);
    }
}

void CStationTransport::withdraw(const QString &messageId)
{
    for (const auto &channel : m_channels)
        channel->withdraw(messageId);
}

void CStationTransport::poll()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const auto &channel : m_channels) {
        for (const QString &key : channel->stations()) {
            // The interface learns the time each station was queried (answer is false), and only
            // then is the station polled.
            m_hooks.abonentTime(key, now, false);
            channel->wake(key, true);
        }
    }
}

void CStationTransport::scanTrees()
{
    m_outbox.scanTrees();
    wakeChannels();
}

void CStationTransport::heardFrom(const QString &key)
{
    // A busy correspondent answers with every message: once a second is news enough.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto last = m_lastHeard.constFind(key);
    // A gap between 0 and 999 ms is dropped. A negative gap, as after the clock steps back, is
    // recorded. For example, a hearing at .200 followed by one at .900 is a gap of 700 ms and is
    // dropped; one at 1.300 is a gap of 1100 ms and is recorded.
    if (last != m_lastHeard.constEnd() && last.value().msecsTo(now) >= 0 && last.value().msecsTo(now) < 1000)
        return;
    m_lastHeard.insert(key, now);
    m_hooks.abonentTime(key, now, true);
}

void CStationTransport::linkStateChanged(const QString &key, const QString &state, const QString &before)
{
    // The operator's protocol tells when a correspondent is lost and when it is back.
    const QString lost = CStationChannel::lostState();
    if (state == lost)
        m_hooks.protocol(warning, QStringLiteral("Нет связи с узлом '%1'").arg(m_book.nameOf(key)));
    else if (before == lost)
        m_hooks.protocol(info, QStringLiteral("Связь с узлом '%1' восстановлена").arg(m_book.nameOf(key)));
    reportStates();
}

// --- Channel state ------------------------------------------------------------------------

QByteArray CStationTransport::channelsStateData() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    Global::pinStream(out);
    // A channel the station is not set up for is not shown at all.
    qint32 shown = 0;
    for (const auto &channel : m_channels)
        shown += channel->isConfigured() ? 1 : 0;
    out << shown;
    for (const auto &channel : m_channels) {
        if (channel->isConfigured())
            channel->writeState(out);
    }
    return data;
}

void CStationTransport::nextSecond()
{
    // Speeds are counted over the timer's second; a report between ticks keeps the last ones.
    for (const auto &channel : m_channels)
        channel->nextSecond();
    reportStates();
}

void CStationTransport::reportStates()
{
    // The serialised states are compared byte for byte, so an unchanged picture is not broadcast
    // again.
    const QByteArray states = channelsStateData();
    if (states != m_lastStates) {
        m_lastStates = states;
        CPacketChannelsState p;
        p.data = states;
        m_hooks.broadcast(p);
    }
    qint64 sent = 0;
    qint64 received = 0;
    for (const auto &channel : m_channels) {
        sent += channel->sentSpeed();
        received += channel->receivedSpeed();
    }
    // The sums over all channels are clamped to the qint32 of the packet; a total of 3,000,000,000
    // bytes is sent as 2147483647.
    const qint32 sentSpeed = qint32(qMin<qint64>(sent, INT_MAX));
    const qint32 receivedSpeed = qint32(qMin<qint64>(received, INT_MAX));
    // m_lastSent and m_lastReceived start at -1, so the first report is broadcast whenever neither
    // speed is negative.
    if (sentSpeed != m_lastSent || receivedSpeed != m_lastReceived) {
        m_lastSent = sentSpeed;
        m_lastReceived = receivedSpeed;
        CPacketSpeed p;
        p.sended = sentSpeed;
        p.received = receivedSpeed;
        m_hooks.broadcast(p);
    }
}
