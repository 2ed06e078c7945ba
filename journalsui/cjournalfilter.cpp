/*
 * Filters journal rows by a substring of any column, or by a message search when the source is a
 * message journal, and sorts on the models' sort role. The search runs once when the text or the
 * matcher changes, and its ids are kept for every row test.
 */
#include "journalsui/cjournalfilter.h"

#include "journalsui/cjournalmessagesmodel.h"

CJournalFilter::CJournalFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    setSortRole(CJournalModel::SortRole);
}

void CJournalFilter::setFilterText(const QString &text)
{
    // An unchanged text keeps the earlier search result and skips a refilter.
    if (text == m_text)
        return;
    m_text = text;
    // With no matcher or an empty text the id set stays empty, so only the columns are matched.
    m_matchedIds = m_matcher && !text.isEmpty() ? m_matcher(text) : QSet<QString>();
    invalidateFilter();
}

void CJournalFilter::setMessageMatcher(MessageMatcher matcher)
{
    m_matcher = std::move(matcher);
    m_matchedIds = m_matcher && !m_text.isEmpty() ? m_matcher(m_text) : QSet<QString>();
    invalidateFilter();
}

bool CJournalFilter::messageMatches(int sourceRow) const
{
    // No ids means no message hits, so the cast and the row lookup are skipped.
    if (m_matchedIds.isEmpty())
        return false;
    const auto *messages = qobject_cast<const CJournalMessagesModel *>(sourceModel());
    return messages && m_matchedIds.contains(messages->row(sourceRow).messageId);
}

bool CJournalFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // An empty text lets every row through.
    if (m_text.isEmpty() || messageMatches(sourceRow))
        return true;
    const QAbstractItemModel *model = sourceModel();
    for (int column = 0; column < model->columnCount(sourceParent); ++column) {
        const QString text = model->data(model->index(sourceRow, column, sourceParent), Qt::DisplayRole).toString();
        if (text.contains(m_text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool CJournalFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant l = left.data(CJournalModel::SortRole);
    const QVariant r = right.data(CJournalModel::SortRole);
    // Columns listed as numeric compare as 64-bit numbers, so sizes 9 and 10 sort with 9 first,
    // where as texts "10" would come before "9".
    if (m_numeric.contains(left.column()))
        return l.toLongLong() < r.toLongLong();
    return QString::compare(l.toString(), r.toString(), Qt::CaseInsensitive) < 0;
}

// Times, received time, attachment count, size, priority, deadline and secrecy level.
CJournalInputMessagesFilter::CJournalInputMessagesFilter(QObject *parent) : CJournalFilter(parent)
{
    setNumericColumns({0, 1, 6, 7, 9, 10, 11});
}

CJournalOutputMessagesFilter::CJournalOutputMessagesFilter(QObject *parent) : CJournalFilter(parent)
{
    setNumericColumns({0, 5, 6, 8, 9, 10});
}

CJournalTransitMessagesFilter::CJournalTransitMessagesFilter(QObject *parent) : CJournalFilter(parent)
{
    setNumericColumns({0, 1, 6, 7, 9, 10, 11});
}

CJournalUserActionsFilter::CJournalUserActionsFilter(QObject *parent) : CJournalFilter(parent)
{
    setNumericColumns({0, 3});
}
