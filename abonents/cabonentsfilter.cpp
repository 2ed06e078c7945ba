/*
 * Proxy over CAbonentsModel that filters by name, sorts favourites first, and keeps favourite
 * groups and abonents as two key sets stored in one compressed settings value. Favourites are
 * matched through NameKeyRole, so they follow a group or abonent by key, not by row. Changing a
 * favourite updates the set, repaints the row, re-sorts through invalidate and saves immediately.
 * The sets stay empty until loadFavorites runs. CAbonentsDragFilter reuses all of this but refuses
 * drops and edits.
 */
#include "abonents/cabonentsfilter.h"

#include "formats/datastream.h"
#include "core/settingskeys.h"
#include "formats/conffile.h"

#include <QDataStream>
#include "core/decoration.h"
#include <algorithm>

namespace {

// The favourites are a few hundred keys at most.
constexpr int maxFavoritesPayload = 16 * 1024 * 1024;

// Writes the count and then each key, the layout that readKeys expects.
void writeKeys(QDataStream &out, const QSet<QString> &keys)
{
    // Sorted, so that the same favourites always give the same value.
    QStringList sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    out << qint32(sorted.size());
    for (const QString &key : qAsConst(sorted))
        out << key;
}

// Stops on a count that fails the check (4 bytes being the shortest string) or on the first stream
// error. Keys read so far stay in the set; the caller decides whether to keep them.
void readKeys(QDataStream &in, QSet<QString> *keys)
{
    qint32 count = 0;
    in >> count;
    if (!ConfFile::checkCount(in, count, 4))
        return;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString key;
        in >> key;
        keys->insert(key);
    }
}

// Reads the type through NodeTypeRole, so it works on any index of the source model.
int nodeType(const QModelIndex &sourceIndex)
{
    return sourceIndex.data(CAbonentsModel::NodeTypeRole).toInt();
}

} // namespace

CAbonentsFilter::CAbonentsFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setFilterKeyColumn(CAbonentsModel::NameColumn);
    // Recursive filtering keeps a group visible when one of its members matches; dynamic sorting
    // re-sorts when source data changes.
    setRecursiveFilteringEnabled(true);
    setDynamicSortFilter(true);
    sort(CAbonentsModel::NameColumn);
}

QByteArray CAbonentsFilter::favoritesValue(const QSet<QString> &abonents, const QSet<QString> &groups)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    Global::pinStream(out);
    writeKeys(out, abonents);
    writeKeys(out, groups);
    // The two key sets are streamed first and then compressed as a single block.
    return qCompress(payload);
}

bool CAbonentsFilter::readFavoritesValue(const QByteArray &value, QSet<QString> *abonents, QSet<QString> *groups)
{
    abonents->clear();
    groups->clear();
    const QByteArray payload = ConfFile::uncompress(value, maxFavoritesPayload);
    QDataStream in(payload);
    Global::pinStream(in);
    readKeys(in, abonents);
    readKeys(in, groups);
    // An empty payload or any stream error leaves both sets empty and returns false, so a
    // half-read value never yields partial favourites.
    if (payload.isEmpty() || in.status() != QDataStream::Ok) {
        abonents->clear();
        groups->clear();
        return false;
    }
    return true;
}

void CAbonentsFilter::loadFavorites()
{
    readFavoritesValue(Keys::favorites.value(), &m_favoriteAbonents, &m_favoriteGroups);
    // Re-runs filtering and sorting so favourites move to the top.
    invalidate();
}

void CAbonentsFilter::saveFavorites() const
{
    Keys::favorites.set(favoritesValue(m_favoriteAbonents, m_favoriteGroups));
}

QString CAbonentsFilter::favoritesSettingsKey()
{
    return Keys::favorites.key();
}

QModelIndex CAbonentsFilter::toSource(const QModelIndex &index) const
{
    // Accepts an index of this proxy or of its source; an index of any other model gives an
    // invalid index.
    if (index.model() == this)
        return mapToSource(index);
    return index.model() == sourceModel() ? index : QModelIndex();
}

bool CAbonentsFilter::isFavoriteSource(const QModelIndex &sourceIndex) const
{
    const QString key = sourceIndex.data(CAbonentsModel::NameKeyRole).toString();
    // Group members are never favourites themselves, only groups and abonents.
    switch (nodeType(sourceIndex)) {
    case CAbonentsModel::GroupNode:
        return m_favoriteGroups.contains(key);
    case CAbonentsModel::AbonentNode:
        return m_favoriteAbonents.contains(key);
    default:
        return false;
    }
}

bool CAbonentsFilter::isFavorite(const QModelIndex &index) const
{
    const QModelIndex source = toSource(index);
    return source.isValid() && isFavoriteSource(source);
}

void CAbonentsFilter::setFavorite(const QModelIndex &index, bool on)
{
    const QModelIndex source = toSource(index);
    if (!source.isValid())
        return;
    const int type = nodeType(source);
    if (type != CAbonentsModel::GroupNode && type != CAbonentsModel::AbonentNode)
        return;
    // Picks the set by node type; keys of groups and abonents are kept apart.
    QSet<QString> &keys = type == CAbonentsModel::GroupNode ? m_favoriteGroups : m_favoriteAbonents;
    const QString key = source.data(CAbonentsModel::NameKeyRole).toString();
    if (on)
        keys.insert(key);
    else
        keys.remove(key);
    // Column 0 is mapped and dataChanged spans every column, so the star decoration repaints.
    // Nothing is emitted when the row is filtered out.
    const QModelIndex proxy = mapFromSource(source.siblingAtColumn(0));
    if (proxy.isValid())
        emit dataChanged(proxy, proxy.siblingAtColumn(columnCount(proxy.parent()) - 1));
    invalidate();
    saveFavorites();
}

QVariant CAbonentsFilter::data(const QModelIndex &index, int role) const
{
    if (role == FavoriteRole)
        return isFavorite(index);
    // The star is shown only when the source row has no warning, so a warning icon always wins.
    // Groups have no warning text and always qualify.
    if (role == Qt::DecorationRole && index.column() == CAbonentsModel::NameColumn && isFavorite(index)
        && mapToSource(index).data(CAbonentsModel::WarningRole).toString().isEmpty())
        return Decoration::icon(QStringLiteral(":/images/favorite.png"));
    return QSortFilterProxyModel::data(index, role);
}

bool CAbonentsFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent))
        return true;
    // The members of a group whose name matches are shown with it.
    return sourceParent.isValid()
           && QSortFilterProxyModel::filterAcceptsRow(sourceParent.row(), sourceParent.parent());
}

bool CAbonentsFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // left and right are source indexes here. In ascending order favourites come before the rest,
    // and within each part the base comparison of names decides.
    const bool leftFavorite = isFavoriteSource(left);
    const bool rightFavorite = isFavoriteSource(right);
    if (leftFavorite != rightFavorite)
        return leftFavorite;
    return QSortFilterProxyModel::lessThan(left, right);
}

CAbonentsDragFilter::CAbonentsDragFilter(QObject *parent) : CAbonentsFilter(parent) {}

Qt::ItemFlags CAbonentsDragFilter::flags(const QModelIndex &index) const
{
    // Dragging stays allowed; dropping and editing are removed for every item.
    return CAbonentsFilter::flags(index) & ~(Qt::ItemIsDropEnabled | Qt::ItemIsEditable);
}

bool CAbonentsDragFilter::canDropMimeData(const QMimeData *, Qt::DropAction, int, int, const QModelIndex &) const
{
    // Refusing at both steps means even a drop attempted directly in code changes nothing.
    return false;
}

bool CAbonentsDragFilter::dropMimeData(const QMimeData *, Qt::DropAction, int, int, const QModelIndex &)
{
    return false;
}
