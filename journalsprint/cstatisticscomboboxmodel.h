#pragma once

#include "journalsprint/cstatisticsmodel.h"

#include <QAbstractListModel>
#include <QSortFilterProxyModel>

// The groupings a level of the statistics tree can take, for its combo box. The type's
// value is in Qt::UserRole.
class CStatistcsComboboxModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit CStatistcsComboboxModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};

// A level's combo offers no grouping a higher level already uses ("Не выбрано" always).
class CStatisticsComboboxFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CStatisticsComboboxFilter(QObject *parent = nullptr);

    void setUsedTypes(const QList<CStatisticsModel::Type> &types);
    QList<CStatisticsModel::Type> usedTypes() const { return m_used; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QList<CStatisticsModel::Type> m_used;
};
