/*
 * A two-level item model of the transport's channels and their entries, rebuilt whole from each
 * state message the transport sends. newData parses the message with parseState and, inside a
 * model reset, replaces the Node tree. It takes each channel's enabled flag from the loaded
 * settings and sums the entry speeds into the channel's. index and parent carry Node pointers as
 * internal pointers, and a node without a parent is a channel. init loads the settings and
 * connects to the transport; setChannelEnable changes one flag, writes it to the journal and saves
 * the settings.
 */
#include "abonents/cchannelsmodel.h"

#include "core/global.h"
#include "core/log.h"
#include "formats/conffile.h"
#include "formats/datastream.h"
#include "ipc/ctransportipc.h"
#include "platform/cjournal.h"

#include <QDataStream>
#include <QDateTime>

namespace {

const QString category = QStringLiteral("CChannelsModel");

// The smallest a channel and an entry can be on the wire: a count claiming more than the
// bytes left could hold is damage, found before anything is allocated for it.
constexpr int minChannelSize = 4 + 4 + 4 + 4; // id, two empty strings, entry count
constexpr int minEntrySize = 4 + 4 + 8 + 8;   // two empty strings, two speeds

// Only a successful read is checked against the bounds. A speed that is negative or above maxSpeed
// becomes unknown.
void readSpeed(QDataStream &in, qint64 *speed)
{
    in >> *speed;
    if (in.status() == QDataStream::Ok && (*speed < 0 || *speed > CChannelsModel::maxSpeed))
        *speed = CChannelsModel::unknownSpeed;
}

// Entry speeds are bounded, but a channel may have millions of entries. A channel with an
// entry of unknown speed has no known sum either.
qint64 addSpeed(qint64 sum, qint64 speed)
{
    if (sum < 0 || speed < 0)
        return CChannelsModel::unknownSpeed;
    return qMin(CChannelsModel::maxSpeed, sum + speed);
}

QString bitRateOrUnknown(qint64 speed)
{
    return speed < 0 ? QStringLiteral("нет данных") : Global::bitRateText(speed);
}

QString speedOrUnknown(qint64 speed)
{
    return speed < 0 ? QStringLiteral("Скорость неизвестна: транспорт сообщил недопустимое значение")
                     : Global::speedText(speed);
}

} // namespace

CChannelsModel::CChannelsModel(CJournal *journal, QObject *parent) : QAbstractItemModel(parent), m_journal(journal) {}

CChannelsModel::~CChannelsModel()
{
    deleteNodes();
}

// Entries are deleted before their channels, whose child lists hold them. The list is emptied so
// that callers can refill it.
void CChannelsModel::deleteNodes()
{
    for (Node *channel : qAsConst(m_channels))
        qDeleteAll(channel->children);
    qDeleteAll(m_channels);
    m_channels.clear();
}

// Top-level rows are channels. Children exist only under column 0 of a channel, never under an
// entry.
QModelIndex CChannelsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return QModelIndex();
    if (!parent.isValid())
        return row < m_channels.size() ? createIndex(row, column, m_channels.at(row)) : QModelIndex();
    const Node *channel = node(parent);
    // A parent that is itself an entry has a parent node and so gets no children.
    if (!channel || channel->parent || parent.column() != 0 || row >= channel->children.size())
        return QModelIndex();
    return createIndex(row, column, channel->children.at(row));
}

// The channel's row is found by a linear search of the channel list.
QModelIndex CChannelsModel::parent(const QModelIndex &child) const
{
    const Node *entry = node(child);
    if (!entry || !entry->parent)
        return QModelIndex();
    return createIndex(m_channels.indexOf(entry->parent), 0, entry->parent);
}

// Only column 0 has children. An entry's child list stays empty, so it gives 0.
int CChannelsModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_channels.size();
    const Node *n = node(parent);
    return n && parent.column() == 0 ? n->children.size() : 0;
}

int CChannelsModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

const CChannelsModel::Node *CChannelsModel::node(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<const Node *>(index.internalPointer()) : nullptr;
}

// Display uses texts prepared when the tree was built. The speed tooltips give the full speed, or
// an explanation when the speed is unknown.
QVariant CChannelsModel::data(const QModelIndex &index, int role) const
{
    const Node *n = node(index);
    if (!n)
        return QVariant();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case NameColumn:
            return n->name;
        case StatusColumn:
            return n->status;
        case TransmitColumn:
            return n->transmitText;
        case ReceiveColumn:
            return n->receiveText;
        }
    } else if (role == Qt::ToolTipRole) {
        switch (index.column()) {
        case StatusColumn:
            return n->status;
        case TransmitColumn:
            return speedOrUnknown(n->transmitSpeed);
        case ReceiveColumn:
            return speedOrUnknown(n->receiveSpeed);
        }
    }
    return QVariant();
}

QVariant CChannelsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        switch (section) {
        case NameColumn:
            return QStringLiteral("Канал");
        case StatusColumn:
            return QStringLiteral("Статус");
        case TransmitColumn:
            return QStringLiteral("Передача");
        case ReceiveColumn:
            return QStringLiteral("Прием");
        }
    } else if (role == Qt::ToolTipRole) {
        switch (section) {
        case TransmitColumn:
            return QStringLiteral("Скорость передачи");
        case ReceiveColumn:
            return QStringLiteral("Скорость приема");
        }
    }
    return QVariant();
}

// The transport is connected only when the settings loaded without error and a link is given.
QString CChannelsModel::init(CTransportIpc *link)
{
    NIRTA_TRACE;
    const QString error = m_settings.load();
    // UniqueConnection keeps a repeated init from delivering each message twice.
    if (error.isEmpty() && link)
        connect(link, &CTransportIpc::channelsState, this, &CChannelsModel::newData, Qt::UniqueConnection);
    return error;
}

// An unknown channel id changes nothing and returns no error.
QString CChannelsModel::setChannelEnable(int channelId, bool enabled)
{
    NIRTA_TRACE;
    Node *channel = nullptr;
    for (Node *n : qAsConst(m_channels)) {
        if (n->channelId == channelId) {
            channel = n;
            break;
        }
    }
    if (!channel)
        return QString();
    channel->enabled = enabled;
    m_settings.setEnabled(channelId, enabled);
    m_journal->addUserAction(
        QDateTime::currentDateTime(), Global::userName(), QStringLiteral("Изменение настроек рабочих каналов"),
        QStringLiteral("%1 канал '%2'")
            .arg(enabled ? QStringLiteral("Включен") : QStringLiteral("Выключен"), channel->name));
    // The node and the settings keep the new flag, and the journal keeps the entry, even when
    // saving fails. Only a successful save is announced.
    const QString error = m_settings.save();
    if (error.isEmpty())
        emit _CTransportIpcProxy::instance()->channelsEnableSettingsChanged();
    return error;
}

void CChannelsModel::clear()
{
    NIRTA_TRACE;
    beginResetModel();
    deleteNodes();
    endResetModel();
}

// The output is cleared first and filled only at the end, so a failed parse leaves it empty.
bool CChannelsModel::parseState(const QByteArray &data, State *state)
{
    state->clear();
    QDataStream in(data);
    Global::pinStream(in);
    qint32 channelCount = 0;
    in >> channelCount;
    State read;
    // Counts are checked against the smallest sizes above before any loop runs on them.
    if (ConfFile::checkCount(in, channelCount, minChannelSize)) {
        for (qint32 c = 0; c < channelCount && in.status() == QDataStream::Ok; ++c) {
            ChannelState channel;
            qint32 entryCount = 0;
            in >> channel.id >> channel.name >> channel.status >> entryCount;
            // A bad entry count ends the channel loop; the stream status checked afterwards
            // decides the result.
            if (!ConfFile::checkCount(in, entryCount, minEntrySize))
                break;
            for (qint32 e = 0; e < entryCount && in.status() == QDataStream::Ok; ++e) {
                EntryState entry;
                in >> entry.name >> entry.status;
                readSpeed(in, &entry.transmitSpeed);
                readSpeed(in, &entry.receiveSpeed);
                channel.entries.append(entry);
            }
            read.append(channel);
        }
    }
    // Nothing read is kept unless the whole stream stayed readable.
    if (in.status() != QDataStream::Ok)
        return false;
    *state = read;
    return true;
}

// Writes the same layout that parseState reads, field for field, with each count as a qint32.
QByteArray CChannelsModel::stateData(const State &state)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << qint32(state.size());
    for (const ChannelState &channel : state) {
        out << channel.id << channel.name << channel.status << qint32(channel.entries.size());
        for (const EntryState &entry : channel.entries)
            out << entry.name << entry.status << entry.transmitSpeed << entry.receiveSpeed;
    }
    return data;
}

// A message that fails to parse is logged and leaves the current tree and view untouched.
void CChannelsModel::newData(QByteArray data)
{
    NIRTA_TRACE;
    State state;
    // Parsing completes before the reset begins, so a bad message never empties the view.
    if (!parseState(data, &state)) {
        Global::log(category, QStringLiteral("Ошибка разбора данных о состоянии каналов"));
        return;
    }
    beginResetModel();
    deleteNodes();
    for (const ChannelState &channelState : qAsConst(state)) {
        auto *channel = new Node;
        channel->channelId = channelState.id;
        channel->enabled = m_settings.isEnabled(channelState.id);
        channel->name = channelState.name;
        channel->status = channelState.status;
        for (const EntryState &entryState : channelState.entries) {
            auto *entry = new Node;
            entry->parent = channel;
            entry->name = entryState.name;
            entry->status = entryState.status;
            entry->transmitSpeed = entryState.transmitSpeed;
            entry->receiveSpeed = entryState.receiveSpeed;
            entry->transmitText = bitRateOrUnknown(entry->transmitSpeed);
            entry->receiveText = bitRateOrUnknown(entry->receiveSpeed);
            // Channel speeds accumulate entry by entry through addSpeed, so one unknown entry
            // makes the channel unknown.
            channel->transmitSpeed = addSpeed(channel->transmitSpeed, entry->transmitSpeed);
            channel->receiveSpeed = addSpeed(channel->receiveSpeed, entry->receiveSpeed);
            channel->children.append(entry);
        }
        channel->transmitText = bitRateOrUnknown(channel->transmitSpeed);
        channel->receiveText = bitRateOrUnknown(channel->receiveSpeed);
        m_channels.append(channel);
    }
    endResetModel();
    // The reset drops the view's expansion, so the views are asked to open every channel again.
    emit expandAll();
}
