/*
 * A proxy over the messages model that shows the top-level messages of one direction, optionally
 * limited to one secrecy level and to the current search hits. Receiver rows under a message are
 * always accepted. Sorting compares the nodes' own fields by column, and receivers are kept in
 * name order.
 */
#include "messages/cmessagesfilter.h"

#include "messages/cmessagesmodel.h"

CMessagesFilter::CMessagesFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    // Rows are filtered and sorted again as the source model changes.
    setDynamicSortFilter(true);
}

void CMessagesFilter::setDirType(MessageDirType dirType)
{
    if (dirType == m_dirType)
        return;
    m_dirType = dirType;
    invalidateFilter();
    // Header tooltips depend on the direction, so views are told that every column's header
    // changed.
    emit headerDataChanged(Qt::Horizontal, 0, CMessagesModel::ColumnsCount - 1);
}

void CMessagesFilter::setSecrecyLevel(int level)
{
    if (level == m_secrecyLevel)
        return;
    m_secrecyLevel = level;
    invalidateFilter();
}

QVariant CMessagesFilter::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole) {
        const bool input = m_dirType == Input;
        if (section == CMessagesModel::CreatedColumn)
            return input ? QStringLiteral("Дата/Время создания сообщения отправителем")
                         : QStringLiteral("Дата/Время создания сообщения");
        if (section == CMessagesModel::ProgressColumn)
            return input ? QStringLiteral("Прогресс получения сообщения") : QStringLiteral("Прогресс отправки сообщения");
    }
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

bool CMessagesFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Child rows always pass; they are shown only when their message passes.
    if (sourceParent.isValid())
        return true;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const CMessagesModel::MessageNode *node = CMessagesModel::messageNode(index);
    if (!node || node->dirType != m_dirType)
        return false;
    // While a search is on, an empty hit set hides every message, unlike having no search at all.
    if (m_searching && !m_hits.contains(node->message.id))
        return false;
    // A negative level shows every level.
    return m_secrecyLevel < 0 || node->message.secrecyLevel == m_secrecyLevel;
}

void CMessagesFilter::setSearchHits(const QSet<QString> &ids)
{
    // The filter runs again on every call, even when the set is unchanged.
    m_searching = true;
    m_hits = ids;
    invalidateFilter();
}

void CMessagesFilter::clearSearch()
{
    if (!m_searching)
        return;
    m_searching = false;
    m_hits.clear();
    invalidateFilter();
}

bool CMessagesFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const CMessagesModel::Node *a = CMessagesModel::node(left);
    const CMessagesModel::Node *b = CMessagesModel::node(right);
    if (!a || !b)
        return QSortFilterProxyModel::lessThan(left, right);
    const int column = left.column();
    if (!a->isMessage() && !b->isMessage()) {
        const auto *ra = static_cast<const CMessagesModel::AbonentNode *>(a);
        const auto *rb = static_cast<const CMessagesModel::AbonentNode *>(b);
        if (column == CMessagesModel::ProgressColumn)
            return ra->progress < rb->progress;
        if (column == CMessagesModel::StatusColumn)
            return QSortFilterProxyModel::lessThan(left, right);
        // Receivers stay in name order whichever way the messages are sorted.
        const bool less = ra->name.localeAwareCompare(rb->name) < 0;
        // In descending order the proxy reverses the result, so the inverse is returned to keep
        // names ascending. Equal names give false either way.
        return sortOrder() == Qt::AscendingOrder ? less : !less && ra->name != rb->name;
    }
    // A message compared with a receiver uses the default comparison.
    if (!a->isMessage() || !b->isMessage())
        return QSortFilterProxyModel::lessThan(left, right);
    const auto *ma = static_cast<const CMessagesModel::MessageNode *>(a);
    const auto *mb = static_cast<const CMessagesModel::MessageNode *>(b);
    switch (column) {
    case CMessagesModel::CreatedColumn:
        return ma->message.created < mb->message.created;
    case CMessagesModel::ReceivedColumn:
        return ma->received < mb->received;
    case CMessagesModel::SecrecyColumn:
        return ma->message.secrecyLevel < mb->message.secrecyLevel;
    case CMessagesModel::ProgressColumn:
        return ma->progress < mb->progress;
    case CMessagesModel::SizeColumn:
        return ma->message.size < mb->message.size;
    case CMessagesModel::PriorityColumn:
        return ma->message.priority < mb->message.priority;
    case CMessagesModel::DeadlineColumn:
        return ma->message.deadline < mb->message.deadline;
    default:
        // Other columns are compared by the proxy's default rule on their data.
        return QSortFilterProxyModel::lessThan(left, right);
    }
}
