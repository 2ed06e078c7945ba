/*
 * Holds the settings pages as rows of a one-column list, each row with its icon and name, and maps
 * between a page and its row in both directions. CSettingsFilter sits between this model and the
 * view and drops rows whose page is not shown in the simple view. The model and the filter each
 * keep their own extended flag, so both must be set when the view changes.
 */
#include "settingsui/csettingsmodel.h"

#include "settingsui/csettingswidget.h"

CSettingsModel::CSettingsModel(QObject *parent) : QAbstractListModel(parent) {}

void CSettingsModel::add(const QPixmap &icon, const QString &name, CSettingsWidget *page)
{
    beginInsertRows(QModelIndex(), m_entries.size(), m_entries.size());
    m_entries.append({icon, name, page});
    // A page added later gets the flag already in force.
    page->setExtended(m_extended);
    endInsertRows();
}

QString CSettingsModel::name(const CSettingsWidget *page) const
{
    for (const Entry &entry : m_entries) {
        if (entry.page == page)
            return entry.name;
    }
    return QString();
}

QModelIndex CSettingsModel::index(const CSettingsWidget *page) const
{
    for (int row = 0; row < m_entries.size(); ++row) {
        if (m_entries.at(row).page == page)
            return createIndex(row, 0);
    }
    return QModelIndex();
}

CSettingsWidget *CSettingsModel::page(const QModelIndex &index) const
{
    // Accepts only indexes of this model: an index of the filter must be mapped to the source
    // first, or null comes back.
    return index.isValid() && index.model() == this && index.row() < m_entries.size() ? m_entries.at(index.row()).page
                                                                                        : nullptr;
}

QList<CSettingsWidget *> CSettingsModel::pages() const
{
    QList<CSettingsWidget *> pages;
    for (const Entry &entry : m_entries)
        pages << entry.page;
    return pages;
}

void CSettingsModel::setDisplayExtended(bool extended)
{
    m_extended = extended;
    // No rows change here; hiding rows is the filter's part.
    for (const Entry &entry : qAsConst(m_entries))
        entry.page->setExtended(extended);
}

void CSettingsModel::clear()
{
    beginResetModel();
    // The pages themselves are not deleted, only forgotten.
    m_entries.clear();
    endResetModel();
}

int CSettingsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_entries.size();
}

QVariant CSettingsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return QVariant();
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return entry.name;
    case Qt::DecorationRole:
        return entry.icon;
    case PageRole:
        // Upcast to QObject*; readers cast it back with qobject_cast.
        return QVariant::fromValue(static_cast<QObject *>(entry.page));
    default:
        return QVariant();
    }
}

CSettingsFilter::CSettingsFilter(QObject *parent) : QSortFilterProxyModel(parent) {}

void CSettingsFilter::setDisplayExtended(bool extended)
{
    m_extended = extended;
    invalidateFilter();
}

bool CSettingsFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_extended)
        return true;
    const auto *model = qobject_cast<const CSettingsModel *>(sourceModel());
    const CSettingsWidget *page = model ? model->page(model->index(sourceRow, 0, sourceParent)) : nullptr;
    // A row whose page cannot be found, as when the source is some other model, stays visible.
    return !page || page->shownInSimpleView();
}
