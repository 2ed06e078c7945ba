/*
 * Lists the four groupings in a fixed order, None first. typeText is the shown text, and the enum
 * is stored as an int in Qt::UserRole. The filter reads that role back to hide the groupings
 * passed to setUsedTypes, but never hides None.
 */
#include "journalsprint/cstatisticscomboboxmodel.h"

namespace {
// Row i of the list is types[i], so this order is the combo box's order.
const CStatisticsModel::Type types[] = {CStatisticsModel::None, CStatisticsModel::Category, CStatisticsModel::Secrecy,
                                        CStatisticsModel::Abonent};
}

CStatistcsComboboxModel::CStatistcsComboboxModel(QObject *parent) : QAbstractListModel(parent) {}

int CStatistcsComboboxModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(std::size(types));
}

QVariant CStatistcsComboboxModel::data(const QModelIndex &index, int role) const
{
    // rowCount() with no parent is 4, which bounds the array index used below.
    if (!index.isValid() || index.row() >= rowCount() || index.column() != 0)
        return QVariant();
    const CStatisticsModel::Type type = types[index.row()];
    if (role == Qt::DisplayRole)
        return CStatisticsModel::typeText(type);
    if (role == Qt::UserRole)
        return int(type);
    return QVariant();
}

CStatisticsComboboxFilter::CStatisticsComboboxFilter(QObject *parent) : QSortFilterProxyModel(parent) {}

void CStatisticsComboboxFilter::setUsedTypes(const QList<CStatisticsModel::Type> &types)
{
    m_used = types;
    // invalidateFilter reruns filterAcceptsRow for every source row, so the combo box updates at
    // once.
    invalidateFilter();
}

bool CStatisticsComboboxFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // The type is read back from UserRole rather than from the row number, so the filter does not
    // depend on the source's order.
    const auto type =
        CStatisticsModel::Type(sourceModel()->index(sourceRow, 0, sourceParent).data(Qt::UserRole).toInt());
    return type == CStatisticsModel::None || !m_used.contains(type);
}
