// The channels report of the transport (the byte array of its channels-state packet). A
// report read cleanly must write back into the very same bytes and build a tree whose
// channel speeds are the bounded sums of its entries; a damaged one must leave the tree on
// screen as it was.

#include "abonents/cchannelsmodel.h"
#include "core/global.h"
#include "fuzz/fuzzsupport.h"

#include <QMetaObject>

namespace {

CChannelsModel::State sample()
{
    CChannelsModel::EntryState north{QStringLiteral("Узел-1"), QStringLiteral("Соединение"), 1000, 10};
    CChannelsModel::EntryState south{QStringLiteral("Узел 2"), QString(), CChannelsModel::maxSpeed, 0};
    CChannelsModel::ChannelState ip{1, QStringLiteral("IP"), QStringLiteral("Работает"), {north, south}};
    CChannelsModel::ChannelState com{4, QStringLiteral("COM1"), QStringLiteral("Выключен"), {}};
    return {ip, com};
}

void feed(CChannelsModel *model, const QByteArray &data)
{
    QMetaObject::invokeMethod(model, "newData", Qt::DirectConnection, Q_ARG(QByteArray, data));
}

void checkTree(const CChannelsModel &model, const CChannelsModel::State &state)
{
    if (model.rowCount() != state.size())
        fuzzFailure("the tree does not hold every channel of the report");
    for (int row = 0; row < model.rowCount(); ++row) {
        const CChannelsModel::Node *channel = model.node(model.index(row, 0));
        if (channel->children.size() != state.at(row).entries.size())
            fuzzFailure("a channel does not hold every entry of the report");
        qint64 tx = 0;
        qint64 rx = 0;
        // An entry of unknown speed makes its channel's sum unknown as well.
        const auto add = [](qint64 sum, qint64 speed) {
            if (speed < -1 || speed > CChannelsModel::maxSpeed)
                fuzzFailure("a speed out of range was kept instead of shown as unknown");
            return sum < 0 || speed < 0 ? CChannelsModel::unknownSpeed : qMin(CChannelsModel::maxSpeed, sum + speed);
        };
        for (const CChannelsModel::Node *entry : channel->children) {
            tx = add(tx, entry->transmitSpeed);
            rx = add(rx, entry->receiveSpeed);
        }
        if (channel->transmitSpeed != tx || channel->receiveSpeed != rx)
            fuzzFailure("a channel's speeds are not the sums of its entries");
    }
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    Global::setAppDirForTesting(QStringLiteral("/nirta-fuzz/bin"));
    return {CChannelsModel::stateData(sample()), CChannelsModel::stateData({}),
            CChannelsModel::stateData({sample().first()})};
}

void fuzzOne(const QByteArray &input)
{
    static const bool ready = (Global::setAppDirForTesting(QStringLiteral("/nirta-fuzz/bin")), true);
    Q_UNUSED(ready);
    CChannelsModel::State state;
    const bool ok = CChannelsModel::parseState(input, &state);
    if (!ok && !state.isEmpty())
        fuzzFailure("a damaged report left channels behind");

    // The reports never switch a channel, so nothing reaches a journal.
    CChannelsModel model(nullptr);
    const QByteArray before = CChannelsModel::stateData(sample());
    feed(&model, before);
    feed(&model, input);
    if (!ok) {
        checkTree(model, sample());
        return;
    }
    checkTree(model, state);
    // Trailing bytes after a whole report are not part of it. A speed out of range is kept
    // as unknown, which writes back as such: then reading what was written gives the same.
    bool unknown = false;
    for (const CChannelsModel::ChannelState &channel : qAsConst(state))
        for (const CChannelsModel::EntryState &entry : channel.entries)
            unknown = unknown || entry.transmitSpeed == CChannelsModel::unknownSpeed
                      || entry.receiveSpeed == CChannelsModel::unknownSpeed;
    const QByteArray written = CChannelsModel::stateData(state);
    if (!unknown && !input.startsWith(written))
        fuzzFailure("a report read cleanly writes back different bytes");
    CChannelsModel::State again;
    if (!CChannelsModel::parseState(written, &again) || CChannelsModel::stateData(again) != written)
        fuzzFailure("a report written back does not read the same");
}
