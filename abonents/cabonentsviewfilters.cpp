/*
 * Four proxies over the address-book model. Each chooses rows by node type before the name filter
 * it inherits from QSortFilterProxyModel, and setUp gives all of them case-insensitive filtering
 * on the name column. The abonents proxy admits top-level abonent rows, and the direct proxy
 * narrows these to direct connections minus one excluded key. The import proxy adds check boxes,
 * kept as a set of name keys rather than row positions. The groups proxy keeps groups together
 * with their members.
 */
#include "abonents/cabonentsviewfilters.h"

namespace {

// The node type is read from column 0 of the row under the given parent.
int nodeType(const QAbstractItemModel *model, int row, const QModelIndex &parent)
{
    return model->index(row, 0, parent).data(CAbonentsModel::NodeTypeRole).toInt();
}

// Called in the base constructors, so the derived proxies get the same settings.
void setUp(QSortFilterProxyModel *proxy)
{
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy->setFilterKeyColumn(CAbonentsModel::NameColumn);
}

} // namespace

CAbonentsOnlyFilter::CAbonentsOnlyFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    setUp(this);
}

// Only top-level rows pass, so the children of groups never appear in this proxy.
bool CAbonentsOnlyFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    return !sourceParent.isValid() && nodeType(sourceModel(), sourceRow, sourceParent) == CAbonentsModel::AbonentNode
           && QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}

CGroupsOnlyFilter::CGroupsOnlyFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    setUp(this);
    // With recursive filtering, a group that fails on its own name is still shown when one of its
    // members is accepted.
    setRecursiveFilteringEnabled(true);
}

// At the top level only groups pass, judged by their own name.
bool CGroupsOnlyFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (!sourceParent.isValid()) {
        return nodeType(sourceModel(), sourceRow, sourceParent) == CAbonentsModel::GroupNode
               && QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
    }
    // A member passes on its own name, or when its group's name matches. A matching group
    // therefore shows all its members.
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent)
           || QSortFilterProxyModel::filterAcceptsRow(sourceParent.row(), sourceParent.parent());
}

CDirectAbonentsFilter::CDirectAbonentsFilter(QObject *parent) : CAbonentsOnlyFilter(parent) {}

// invalidateFilter applies the change at once. An empty key excludes nothing.
void CDirectAbonentsFilter::setExcludedKey(const QString &key)
{
    m_excludedKey = key;
    invalidateFilter();
}

// The base filter runs first, so the exclusion and the connection type are read only for top-level
// abonents whose name matches.
bool CDirectAbonentsFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (!CAbonentsOnlyFilter::filterAcceptsRow(sourceRow, sourceParent))
        return false;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (!m_excludedKey.isEmpty() && index.data(CAbonentsModel::NameKeyRole).toString() == m_excludedKey)
        return false;
    return index.data(CAbonentsModel::ConnectionTypeRole).toInt() == DirectConnection;
}

CAbonentsImportFilter::CAbonentsImportFilter(QObject *parent) : CAbonentsOnlyFilter(parent) {}

// The check state comes from the key set, so checks survive sorting, re-filtering and source
// resets that keep the keys.
QVariant CAbonentsImportFilter::data(const QModelIndex &index, int role) const
{
    if (role == Qt::CheckStateRole && index.column() == CAbonentsModel::NameColumn)
        return m_checked.contains(index.data(CAbonentsModel::NameKeyRole).toString()) ? Qt::Checked : Qt::Unchecked;
    return CAbonentsOnlyFilter::data(index, role);
}

// Only the check role of the name column is accepted.
bool CAbonentsImportFilter::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != CAbonentsModel::NameColumn || !index.isValid())
        return false;
    const QString key = index.data(CAbonentsModel::NameKeyRole).toString();
    // Any value other than Qt::Checked unchecks the row.
    if (value.toInt() == Qt::Checked)
        m_checked.insert(key);
    else
        m_checked.remove(key);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit checkedChanged();
    return true;
}

// Editing and dropping are removed, so the only change a user can make is the check box.
Qt::ItemFlags CAbonentsImportFilter::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = CAbonentsOnlyFilter::flags(index) & ~(Qt::ItemIsEditable | Qt::ItemIsDropEnabled);
    if (index.column() == CAbonentsModel::NameColumn)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

// Checking all takes every top-level abonent of the source, including rows the name filter hides.
// Unchecking empties the set.
void CAbonentsImportFilter::setCheckAll(bool checked)
{
    m_checked.clear();
    const QAbstractItemModel *source = sourceModel();
    if (checked && source) {
        for (int row = 0; row < source->rowCount(); ++row) {
            const QModelIndex index = source->index(row, 0);
            if (index.data(CAbonentsModel::NodeTypeRole).toInt() == CAbonentsModel::AbonentNode)
                m_checked.insert(index.data(CAbonentsModel::NameKeyRole).toString());
        }
    }
    // Only the visible rows of column 0 are signalled, since hidden rows have no proxy index.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    emit checkedChanged();
}

// Walking the source rows gives their order. A key in the set with no abonent row left is not
// returned.
QModelIndexList CAbonentsImportFilter::checkedSourceIndexes() const
{
    QModelIndexList result;
    const QAbstractItemModel *source = sourceModel();
    if (!source)
        return result;
    for (int row = 0; row < source->rowCount(); ++row) {
        const QModelIndex index = source->index(row, 0);
        if (index.data(CAbonentsModel::NodeTypeRole).toInt() == CAbonentsModel::AbonentNode
            && m_checked.contains(index.data(CAbonentsModel::NameKeyRole).toString()))
            result.append(index);
    }
    return result;
}

// The count goes through the source rows, so stale keys are not counted; it costs a scan of all
// rows.
int CAbonentsImportFilter::checkedCount() const
{
    return checkedSourceIndexes().size();
}
