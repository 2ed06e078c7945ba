#pragma once

#include "abonents/cabonentsmodel.h"

#include <QSet>
#include <QSortFilterProxyModel>

// The address book as the compose dialog shows it: filtered by name (case-insensitive, a
// group whose name matches shows all its members, a member that matches shows its group),
// sorted by name with the favourite groups and abonents first.
class CAbonentsFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum Role { FavoriteRole = CAbonentsModel::MissingRole + 1 }; // bool

    explicit CAbonentsFilter(QObject *parent = nullptr);

    static QString favoritesSettingsKey();

    // Reads the favourites from ui.ini; a broken value gives no favourites.
    void loadFavorites();
    void saveFavorites() const;
    // For a group or an abonent (of this proxy or of its source): adds or removes its key,
    // re-sorts and saves at once. Members are not favourites themselves.
    void setFavorite(const QModelIndex &index, bool on);
    bool isFavorite(const QModelIndex &index) const;
    QSet<QString> favoriteAbonents() const { return m_favoriteAbonents; }
    QSet<QString> favoriteGroups() const { return m_favoriteGroups; }

    // The ui.ini value: qCompress of the abonent key set then the group key set.
    static QByteArray favoritesValue(const QSet<QString> &abonents, const QSet<QString> &groups);
    static bool readFavoritesValue(const QByteArray &value, QSet<QString> *abonents, QSet<QString> *groups);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    QModelIndex toSource(const QModelIndex &index) const;
    bool isFavoriteSource(const QModelIndex &sourceIndex) const;

    QSet<QString> m_favoriteAbonents;
    QSet<QString> m_favoriteGroups;
};

// The address book of the receivers dialog: items are dragged out of it, nothing is dropped
// on it or edited in it.
class CAbonentsDragFilter : public CAbonentsFilter
{
    Q_OBJECT

public:
    explicit CAbonentsDragFilter(QObject *parent = nullptr);

    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
};
