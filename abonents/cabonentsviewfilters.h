#pragma once

#include "abonents/cabonentsmodel.h"

#include <QSet>
#include <QSortFilterProxyModel>

// Proxies of the address-book pages and dialogs. Each filters by name (case-insensitive
// fixed string or pattern set on the proxy) within the rows it admits.

// The abonents only, without groups: the abonents table.
class CAbonentsOnlyFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CAbonentsOnlyFilter(QObject *parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
};

// The groups with their members: the groups page. A group whose name matches shows all its
// members; a member that matches shows its group.
class CGroupsOnlyFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CGroupsOnlyFilter(QObject *parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
};

// The abonents reached directly: the list a transit abonent is chosen from. The abonent
// being edited can be left out, as it cannot be its own transit.
class CDirectAbonentsFilter : public CAbonentsOnlyFilter
{
    Q_OBJECT

public:
    explicit CDirectAbonentsFilter(QObject *parent = nullptr);
    void setExcludedKey(const QString &key);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString m_excludedKey;
};

// The abonents of an import file with check boxes; all unchecked at first.
class CAbonentsImportFilter : public CAbonentsOnlyFilter
{
    Q_OBJECT

public:
    explicit CAbonentsImportFilter(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setCheckAll(bool checked);
    // The checked abonents as indexes of the source model, in its order (for
    // CAbonentsModel::importAbonents), whether or not the name filter shows them.
    QModelIndexList checkedSourceIndexes() const;
    int checkedCount() const;

signals:
    void checkedChanged();

private:
    QSet<QString> m_checked;
};
