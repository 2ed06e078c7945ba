#pragma once

#include <QAbstractListModel>
#include <QPixmap>
#include <QSortFilterProxyModel>

class CSettingsWidget;

// The pages of the settings window, in list order: icon, name and the page itself.
class CSettingsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { PageRole = Qt::UserRole + 1 };

    explicit CSettingsModel(QObject *parent = nullptr);

    void add(const QPixmap &icon, const QString &name, CSettingsWidget *page);
    QString name(const CSettingsWidget *page) const;
    QModelIndex index(const CSettingsWidget *page) const;
    using QAbstractListModel::index;
    CSettingsWidget *page(const QModelIndex &index) const;
    QList<CSettingsWidget *> pages() const;
    // Passes the window's extended flag on to every page.
    void setDisplayExtended(bool extended);
    bool displayExtended() const { return m_extended; }
    void clear();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    struct Entry
    {
        QPixmap icon;
        QString name;
        CSettingsWidget *page;
    };
    QList<Entry> m_entries;
    bool m_extended = false;
};

// Hides the pages meant only for the extended view while it is off.
class CSettingsFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CSettingsFilter(QObject *parent = nullptr);
    void setDisplayExtended(bool extended);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool m_extended = false;
};
