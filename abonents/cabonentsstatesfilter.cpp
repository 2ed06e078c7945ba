/*
 * Keeps an online-state record for each top-level abonent of the address book and uses it both to
 * decorate the name column and to filter rows. loadOnlineStates rebuilds all records from the
 * source model and the states file inside a model reset. setLastQuery and setLastAnswer then
 * change single records as the transport reports, and signal the rows that show them. Every state
 * comes from onlineState at the instant now() gives, so a fixed clock fixes every result.
 * filterAcceptsRow applies the mode and the three options through acceptsByOptions before the base
 * name filter, and a group stays only while one of its members passes.
 */
#include "abonents/cabonentsstatesfilter.h"

#include "abonents/cabonentsstates.h"
#include "core/decoration.h"
#include "core/log.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"

namespace {
const QString category = QStringLiteral("CAbonentsStatesFilter");
constexpr int iconSide = 24;

int nodeType(const QModelIndex &sourceIndex)
{
    return sourceIndex.data(CAbonentsModel::NodeTypeRole).toInt();
}

QString nameKey(const QModelIndex &sourceIndex)
{
    return sourceIndex.data(CAbonentsModel::NameKeyRole).toString();
}
} // namespace

// The options are read here so that filterAcceptsRow has a mode before any source model is set.
CAbonentsStatesFilter::CAbonentsStatesFilter(QObject *parent) : CAbonentsFilter(parent)
{
    readSettings();
}

void CAbonentsStatesFilter::setSourceModel(QAbstractItemModel *model)
{
    // Without this, a reset of the previous model would still rebuild the records of this proxy.
    if (sourceModel())
        disconnect(sourceModel(), &QAbstractItemModel::modelReset, this, &CAbonentsStatesFilter::loadOnlineStates);
    CAbonentsFilter::setSourceModel(model);
    if (!model)
        return;
    // Connected after the proxy's own handling of the reset, so that the records are built
    // over the new book.
    connect(model, &QAbstractItemModel::modelReset, this, &CAbonentsStatesFilter::loadOnlineStates);
    // A model that is already filled sends no reset, so its records are built here at once.
    loadOnlineStates();
}

// A time is actual while it lies less than actualSeconds before now; a future time gives a
// negative age and so also counts. For example, with 300 seconds, a query at 12:00:00, an answer
// at 11:59:50 and now at 12:02:00, the answer is actual but older than the query, so the abonent
// is not Online. The query is 120 seconds old with an older answer, so it is Offline. At 12:10:00
// both times are too old, and the result is Undetermined.
int CAbonentsStatesFilter::onlineState(const QDateTime &lastQuery, const QDateTime &lastAnswer,
                                       const QDateTime &now, int actualSeconds)
{
    // An invalid time from a damaged record counts as none.
    const bool hasQuery = lastQuery.isValid();
    const bool hasAnswer = lastAnswer.isValid();
    auto actual = [&](const QDateTime &time) { return time.secsTo(now) < actualSeconds; };
    // Equal query and answer times count as an answer to that query, so the result is Online.
    if (hasAnswer && actual(lastAnswer) && (!hasQuery || lastAnswer >= lastQuery))
        return Online;
    if (hasQuery && actual(lastQuery) && (!hasAnswer || lastAnswer < lastQuery))
        return Offline;
    return Undetermined;
}

QString CAbonentsStatesFilter::stateText(int state)
{
    switch (state) {
    case Online:
        return QStringLiteral("В сети");
    case Offline:
        return QStringLiteral("Не в сети");
    default:
        return QStringLiteral("Не известен");
    }
}

// Undetermined, and any value outside the enum, show the general abonents image.
QString CAbonentsStatesFilter::stateIcon(int state)
{
    switch (state) {
    case Online:
        return QStringLiteral(":/images/abonentOnline.png");
    case Offline:
        return QStringLiteral(":/images/abonentOffline.png");
    default:
        return QStringLiteral(":/images/abonents.png");
    }
}

// An empty clock function falls back to the current local time.
QDateTime CAbonentsStatesFilter::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void CAbonentsStatesFilter::readSettings()
{
    m_mode = Keys::onlineAbonentsType.value();
    // A value the typed key reads as the default is stored back as that default.
    bool isNumber = false;
    // toInt reports a stored value that is not a number. A number different from m_mode means the
    // typed key replaced it on reading.
    const int stored = Global::generalSettings().value(Keys::onlineAbonentsType.key()).toInt(&isNumber);
    if (!isNumber || stored != m_mode)
        Keys::onlineAbonentsType.set(m_mode);
    m_onlyOnline = Keys::onlyOnlineAbonents.value();
    m_onlyActual = Keys::onlyActualAbonents.value();
    m_onlyDirect = Keys::onlyDirectAbonents.value();
}

// The records are not recomputed here: the options only decide which rows pass.
void CAbonentsStatesFilter::reloadSettings()
{
    NIRTA_TRACE;
    readSettings();
    invalidateFilter();
}

// The reset is needed because the records feed the decoration and tooltip of every row, not only
// the filter. An abonent that the file does not name keeps invalid times and gets Undetermined.
void CAbonentsStatesFilter::loadOnlineStates()
{
    NIRTA_TRACE;
    beginResetModel();
    m_records.clear();
    readSettings();
    CAbonentsStates states;
    const QString error = states.loadData(m_statesPath);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Ошибка загрузки онлайн состояния абонентов. %1").arg(error));
    // The actual time and the clock are read once, so that every record is judged against the same
    // instant.
    const int actualTime = Keys::transportAbonentOnlineActualTime.value();
    const QDateTime current = now();
    // With a source model that is not a CAbonentsModel, no records are built. Rows then keep the
    // base data, and the state options pass them.
    if (auto *book = qobject_cast<CAbonentsModel *>(sourceModel())) {
        for (const CAbonentsModel::TopLevelAbonentNode *abonent : book->abonents()) {
            Record record;
            record.name = abonent->name;
            // The file's times are converted to local time because Record holds local times, which
            // timeText compares with now().
            if (states.contains(abonent->key)) {
                const CAbonentsStates::Record times = states.record(abonent->key);
                record.lastQuery = times.lastQuery.toLocalTime();
                record.lastAnswer = times.lastAnswer.toLocalTime();
            }
            record.state = onlineState(record.lastQuery, record.lastAnswer, current, actualTime);
            m_records.insert(abonent->key, record);
        }
    }
    endResetModel();
}

void CAbonentsStatesFilter::setLastQuery(const QString &key, const QDateTime &lastQueryUtc)
{
    updateRecord(key, lastQueryUtc, false);
}

void CAbonentsStatesFilter::setLastAnswer(const QString &key, const QDateTime &lastAnswerUtc)
{
    updateRecord(key, lastAnswerUtc, true);
}

// Only keys already in the records change. A report for an unknown key returns before anything is
// signalled.
void CAbonentsStatesFilter::updateRecord(const QString &key, const QDateTime &utc, bool answer)
{
    auto it = m_records.find(key);
    if (it == m_records.end())
        return;
    (answer ? it->lastAnswer : it->lastQuery) = utc.toLocalTime();
    it->state = onlineState(it->lastQuery, it->lastAnswer, now(), Keys::transportAbonentOnlineActualTime.value());

    // The abonent's row and the rows of its memberships show the state.
    QAbstractItemModel *source = sourceModel();
    // Only two levels are scanned: top-level abonent rows with the key, and the children of every
    // top-level row (group members) that name it.
    QList<QModelIndex> rows;
    for (int row = 0; row < source->rowCount(); ++row) {
        const QModelIndex top = source->index(row, 0);
        if (nodeType(top) == CAbonentsModel::AbonentNode && nameKey(top) == key)
            rows.append(top);
        for (int member = 0; member < source->rowCount(top); ++member) {
            const QModelIndex child = source->index(member, 0, top);
            if (nameKey(child) == key)
                rows.append(child);
        }
    }
    // Rows the filter currently hides have no proxy index and are skipped. invalidateFilter below
    // may bring them in under their new state.
    for (const QModelIndex &sourceIndex : qAsConst(rows)) {
        const QModelIndex proxy = mapFromSource(sourceIndex);
        if (proxy.isValid())
            emit dataChanged(proxy, proxy, {Qt::DecorationRole, Qt::ToolTipRole, OnlineStateRole});
    }
    invalidateFilter();
}

// Rows whose key has no record, such as groups, skip the state options and meet only the direct
// option.
bool CAbonentsStatesFilter::acceptsByOptions(const QModelIndex &sourceIndex) const
{
    const auto it = m_records.constFind(nameKey(sourceIndex));
    if (it != m_records.constEnd()) {
        // onlyOnline overrides onlyActual: it keeps Online only. Otherwise onlyActual drops
        // Undetermined and keeps both Online and Offline.
        if (m_onlyOnline) {
            if (it->state != Online)
                return false;
        } else if (m_onlyActual && it->state == Undetermined) {
            return false;
        }
    }
    if (!m_onlyDirect)
        return true;
    if (nodeType(sourceIndex) == CAbonentsModel::AbonentNode)
        return sourceIndex.data(CAbonentsModel::ConnectionTypeRole).toInt() == DirectConnection;
    const auto *book = qobject_cast<const CAbonentsModel *>(sourceModel());
    // A member is judged by the connection of the abonent it names. A member naming no known
    // abonent passes.
    const CAbonentsModel::TopLevelAbonentNode *abonent = book ? book->abonent(nameKey(sourceIndex)) : nullptr;
    return !abonent || abonent->connectionType == DirectConnection;
}

// A member must pass both its own options and the base name filter.
bool CAbonentsStatesFilter::acceptsMember(int sourceRow, const QModelIndex &group) const
{
    const QModelIndex member = sourceModel()->index(sourceRow, 0, group);
    return acceptsByOptions(member) && CAbonentsFilter::filterAcceptsRow(sourceRow, group);
}

// Each row is sorted by node type: groups follow their members, members follow their group's
// visibility, and every other type is treated as an abonent.
bool CAbonentsStatesFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    switch (nodeType(index)) {
    case CAbonentsModel::GroupNode: {
        if (m_mode == AbonentsOnly)
            return false;
        // The loop stops at the first accepted member. A group with no members, or with none
        // passing, is hidden.
        bool anyMember = false;
        for (int row = 0; row < sourceModel()->rowCount(index) && !anyMember; ++row)
            anyMember = acceptsMember(row, index);
        return anyMember && CAbonentsFilter::filterAcceptsRow(sourceRow, sourceParent);
    }
    case CAbonentsModel::GroupMemberNode:
        // A hidden group hides its members: the view lists abonents only.
        return m_mode != AbonentsOnly && acceptsMember(sourceRow, sourceParent);
    default:
        // Abonent rows are hidden in GroupsOnly mode and otherwise face the options, then the name
        // filter.
        return m_mode != GroupsOnly && acceptsByOptions(index)
               && CAbonentsFilter::filterAcceptsRow(sourceRow, sourceParent);
    }
}

// A time from today shows the hour and minute only; any other date shows the full date as well.
QString CAbonentsStatesFilter::timeText(const QDateTime &time) const
{
    if (time.date() == now().date())
        return time.toString(QStringLiteral("hh:mm"));
    return time.toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

// An Online record shows only its last answer. The other states show both times, since the query
// tells why the abonent is not online.
QString CAbonentsStatesFilter::toolTip(const Record &record) const
{
    const QString times = record.state == Online
                              ? QStringLiteral("Последний ответ: %1").arg(timeText(record.lastAnswer))
                              : QStringLiteral("Последний опрос: %1\nПоследний ответ: %2")
                                    .arg(timeText(record.lastQuery), timeText(record.lastAnswer));
    return QStringLiteral("%1\nОнлайн статус: %2\n\n%3").arg(record.name, stateText(record.state), times);
}

// Only the name column of non-group rows that have a record is overridden. Every other case falls
// through to the base data.
QVariant CAbonentsStatesFilter::data(const QModelIndex &index, int role) const
{
    if (index.column() == CAbonentsModel::NameColumn
        && (role == Qt::DecorationRole || role == Qt::ToolTipRole || role == OnlineStateRole)) {
        const QModelIndex source = mapToSource(index);
        if (nodeType(source) != CAbonentsModel::GroupNode) {
            const auto it = m_records.constFind(nameKey(source));
            if (it != m_records.constEnd()) {
                if (role == Qt::DecorationRole)
                    return Decoration::pixmap(stateIcon(it->state), iconSide);
                if (role == Qt::ToolTipRole)
                    return toolTip(*it);
                return it->state;
            }
        }
    }
    return CAbonentsFilter::data(index, role);
}
