/*
 * Works out a short operator-facing text saying why an output or transit message still waits for a
 * receiver. It draws on state pushed in from outside: the channel model, the transport's running
 * flag, per-abonent last query and answer times, and symbolic-link refusals parsed from protocol
 * lines. Each setter emits changed so views can ask again. reason checks in a fixed order: not
 * waiting, paused, refused file, sending, transport stopped, then the first station on the route,
 * its channels before its answers. Channel reports are reduced to a list of facts, so identical
 * reports do not emit changed.
 */
#include "messages/cwaitingreasons.h"

#include "abonents/cabonentsmodel.h"
#include "abonents/cabonentsstates.h"
#include "abonents/cchannelsmodel.h"
#include "formats/amqpchannelsettings.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// The AMQP channel as the transport reports it: its state, and one entry per broker
// connection with that connection's state.
const QString brokerWorking = QStringLiteral("Работает");
const QString brokersLost = QStringLiteral("Нет связи");

// The transport can reach no broker: it says so, and no connection says otherwise.
bool brokersUnreachable(const CChannelsModel::Node *channel)
{
    // Only an AMQP channel whose status equals brokersLost qualifies. Any single broker child
    // whose status equals brokerWorking clears it.
    if (channel->channelId != AmqpAbonentSettings::channelType || channel->status != brokersLost)
        return false;
    for (const CChannelsModel::Node *broker : channel->children) {
        if (broker->status == brokerWorking)
            return false;
    }
    return true;
}

} // namespace

CWaitingReasons::CWaitingReasons(const CAbonentsModel *abonents, QObject *parent)
    : QObject(parent), m_abonents(abonents)
{
}

void CWaitingReasons::setChannels(const CChannelsModel *channels)
{
    // The old model's connections to this object are dropped first, so a replaced model stops
    // triggering channelsReported.
    if (m_channels)
        disconnect(m_channels, nullptr, this, nullptr);
    m_channels = channels;
    if (m_channels) {
        connect(m_channels, &QAbstractItemModel::modelReset, this, &CWaitingReasons::channelsReported);
        connect(m_channels, &QAbstractItemModel::dataChanged, this, &CWaitingReasons::channelsReported);
    }
    // The snapshot is taken from the new model, so the next report is compared against it; changed
    // is emitted even if the facts are the same.
    m_channelFacts = channelFacts();
    emit changed();
}

// The transport reports its channels every few seconds; only a change of what the reasons
// read is news to the windows that show them.
void CWaitingReasons::channelsReported()
{
    QStringList facts = channelFacts();
    // Changes to columns outside the facts, such as a broker's name, give an equal list and no
    // signal.
    if (facts == m_channelFacts)
        return;
    m_channelFacts = std::move(facts);
    emit changed();
}

QStringList CWaitingReasons::channelFacts() const
{
    QStringList facts;
    // A null model ends the loop at once and yields an empty list.
    for (int row = 0; m_channels && row < m_channels->rowCount(); ++row) {
        const CChannelsModel::Node *channel = m_channels->node(m_channels->index(row, 0));
        // One fact per row in row order: enabled channel 3 with a reachable broker gives "3 1 0",
        // so reordering rows also counts as a change.
        if (channel)
            facts << QStringLiteral("%1 %2 %3")
                         .arg(channel->channelId)
                         .arg(int(channel->enabled))
                         .arg(int(brokersUnreachable(channel)));
    }
    return facts;
}

void CWaitingReasons::setTransportRunning(bool running)
{
    if (running == m_transportRunning)
        return;
    m_transportRunning = running;
    emit changed();
}

void CWaitingReasons::setLastQuery(const QString &nameKey, const QDateTime &time)
{
    // The latest call wins, and changed is emitted even if the time is unchanged.
    m_lastQuery.insert(nameKey, time);
    emit changed();
}

void CWaitingReasons::setLastAnswer(const QString &nameKey, const QDateTime &time)
{
    m_lastAnswer.insert(nameKey, time);
    emit changed();
}

void CWaitingReasons::setStates(const CAbonentsStates &states)
{
    for (const CAbonentsStates::Record &record : states.records()) {
        // Invalid times are skipped so they do not erase known ones. Abonents missing from the
        // records keep their times.
        if (record.lastQuery.isValid())
            m_lastQuery.insert(record.nameKey, record.lastQuery);
        if (record.lastAnswer.isValid())
            m_lastAnswer.insert(record.nameKey, record.lastAnswer);
    }
    emit changed();
}

void CWaitingReasons::noteProtocolLine(const QString &line)
{
    // Capture 1 is the message directory and capture 2 the file name.
    static const QRegularExpression refused(
        QStringLiteral("Сообщение (.+) не передается: файл '(.+)' является символьной ссылкой"));
    const QRegularExpressionMatch match = refused.match(line);
    if (!match.hasMatch())
        return;
    // Both sides go through cleanPath so "a/b/" and "a/b" meet in the lookup in reason. A later
    // refusal for the same directory replaces the file name, and nothing here removes an entry.
    m_refusedFiles.insert(QDir::cleanPath(match.captured(1)), match.captured(2));
    emit changed();
}

QDateTime CWaitingReasons::waitingSince(const CMessageNodes::MessageNode *message)
{
    // A transit message with a valid received time counts from then; anything else counts from its
    // creation time.
    return message->dirType == Transit && message->received.isValid() ? message->received : message->message.created;
}

QString CWaitingReasons::timeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

bool CWaitingReasons::isWaiting(const CMessageNodes::MessageNode *message, const CMessageNodes::AbonentNode *receiver)
{
    // Only output and transit messages can wait.
    if (!message || !receiver || (message->dirType != Output && message->dirType != Transit))
        return false;
    // Once the whole message is transmitted, no receiver waits.
    if (message->transmitInfo.transmitted)
        return false;
    const CTransmitInfo::Entry *entry = message->transmitInfo.entry(receiver->nameKey);
    // A receiver without an entry counts as waiting.
    return !entry || !entry->done;
}

QString CWaitingReasons::reason(const CMessageNodes::MessageNode *message) const
{
    if (!message)
        return QString();
    // The first receiver with a non-empty reason, in receiver order, speaks for the whole message.
    for (const CMessageNodes::AbonentNode *receiver : message->receivers) {
        const QString text = reason(message, receiver);
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

QString CWaitingReasons::reason(const CMessageNodes::MessageNode *message,
                                const CMessageNodes::AbonentNode *receiver) const
{
    if (!isWaiting(message, receiver))
        return QString();
    // The checks run in priority order and the first match returns, so a paused message shows only
    // the pause.
    if (message->transmitInfo.paused)
        return QStringLiteral("Сообщение поставлено на паузу");
    const QString refused = m_refusedFiles.value(QDir::cleanPath(message->dirPath));
    if (!refused.isEmpty())
        return QStringLiteral("Файл '%1' не отправляется: это символьная ссылка, замените ее самим файлом").arg(refused);
    // Because this comes before the transport check, a sending receiver shows its progress even
    // when the transport is flagged as stopped.
    if (receiver->state == CMessageNodes::Sending)
        return QStringLiteral("Передается: %1%").arg(receiver->progress);
    if (!m_transportRunning)
        return QStringLiteral("Транспорт не запущен");
    const QString route = routeReason(receiver->nameKey);
    return route.isEmpty() ? QStringLiteral("В очереди на отправку") : route;
}

// The station the copy goes to first: the receiver itself, or the abonent it is reached through.
QString CWaitingReasons::routeReason(const QString &receiverKey) const
{
    // A null abonents model is reported as an abonent not found.
    const CAbonentsModel::TopLevelAbonentNode *abonent = m_abonents ? m_abonents->abonent(receiverKey) : nullptr;
    if (!abonent)
        return QStringLiteral("Абонент не найден в списке абонентов");
    const CAbonentsModel::TopLevelAbonentNode *station = abonent;
    // Only one hop is followed: the transit station's own connection type is not examined.
    if (abonent->connectionType == TransitConnection) {
        station = m_abonents->abonent(abonent->transitKey);
        if (!station)
            return QStringLiteral("Транзитный абонент '%1' не найден в списке абонентов").arg(abonent->transitName);
    }
    QString text = channelsReason(station->name, station->key);
    // Missed answers are checked only when the channels give no reason.
    if (text.isEmpty())
        text = answerReason(station->name, station->key);
    // For receiver A reached through B, a reason about B gets a suffix naming B.
    if (!text.isEmpty() && station != abonent)
        text = QStringLiteral("%1 (транзит через '%2')").arg(text, station->name);
    return text;
}

QString CWaitingReasons::channelsReason(const QString &stationName, const QString &stationKey) const
{
    const CAbonentsModel::TopLevelAbonentNode *station = m_abonents->abonent(stationKey);
    QList<int> usable;
    // Only the enabled channels configured for the station count as usable.
    for (const CAbonentsModel::Channel &channel : station->channels) {
        if (channel.enabled)
            usable << channel.id;
    }
    if (usable.isEmpty())
        return QStringLiteral("У абонента '%1' нет включенных каналов связи").arg(stationName);
    // Without a channel model only the configuration check applies.
    if (!m_channels)
        return QString();
    // A channel the transport reports and the operator has switched off carries nothing.
    QStringList off;
    QList<const CChannelsModel::Node *> on;
    for (int row = 0; row < m_channels->rowCount(); ++row) {
        const CChannelsModel::Node *channel = m_channels->node(m_channels->index(row, 0));
        if (!channel || !usable.contains(channel->channelId))
            continue;
        if (channel->enabled)
            on << channel;
        else
            off << channel->name;
    }
    // A usable channel that the model does not report counts neither as on nor as off. Usable
    // channels 1 and 2 both reported switched off give the plural text with both names.
    if (on.isEmpty() && !off.isEmpty())
        return off.size() == 1 ? QStringLiteral("Канал '%1' выключен").arg(off.first())
                               : QStringLiteral("Каналы '%1' выключены").arg(off.join(QStringLiteral("', '")));
    // Reached only through the brokers, and the transport reaches none of them.
    if (on.size() == 1 && brokersUnreachable(on.first())) {
        QStringList tried;
        for (const CChannelsModel::Node *broker : on.first()->children)
            tried << broker->name;
        return tried.isEmpty() ? QStringLiteral("Брокер недоступен")
                               : QStringLiteral("Брокер недоступен: нет связи с %1").arg(tried.join(QStringLiteral(", ")));
    }
    return QString();
}

QString CWaitingReasons::answerReason(const QString &stationName, const QString &stationKey) const
{
    const QDateTime query = m_lastQuery.value(stationKey);
    const QDateTime answer = m_lastAnswer.value(stationKey);
    // No query means nothing to report. An answer at or after the query means the station answers:
    // a query at 10:00 with an answer at 09:55 gives "not answering since 09:55".
    if (!query.isValid() || (answer.isValid() && answer >= query))
        return QString();
    // A query with no answer ever recorded gives the text without a time.
    if (!answer.isValid())
        return QStringLiteral("Абонент '%1' не отвечает").arg(stationName);
    return QStringLiteral("Абонент '%1' не отвечает с %2").arg(stationName, timeText(answer));
}
