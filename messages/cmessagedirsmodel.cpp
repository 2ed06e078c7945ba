/*
 * Flat table model of the message trees: one row per directory type in the fixed order of
 * rowTypes, with column 0 naming the tree. Each further column holds one secrecy level's name.
 * Counts live in m_counts, one list per row indexed by level, grown on demand by addCount and read
 * by count and total. The column count comes from m_names, which only updateSecrecies replaces,
 * through the callback given to setSecrecyNames, under a model reset. Counts of levels without a
 * name are kept but not shown.
 */
#include "messages/cmessagedirsmodel.h"

#include "core/global.h"

#include "core/decoration.h"

namespace {
// Display order of the trees.
const MessageDirType rowTypes[] = {Incomplete, Input, Output, Transit, Draft};
// Must equal the number of entries in rowTypes; every row loop and bound check relies on it.
constexpr int rowsCount = 5;
} // namespace

CMessageDirsModel::CMessageDirsModel(QObject *parent) : QAbstractItemModel(parent)
{
    // One empty list per row, so m_counts[row] is valid for every row from the start.
    for (int row = 0; row < rowsCount; ++row)
        m_counts << QList<int>();
}

QDir CMessageDirsModel::dir(MessageDirType dirType, int secrecyLevel)
{
    const QString name = messageDirTypeDirName(dirType);
    if (name.isEmpty())
        return QDir(Global::baseDir().absoluteFilePath(QStringLiteral("messages/")));
    return QDir(Global::messagesDir(secrecyLevel).absoluteFilePath(name));
}

MessageDirType CMessageDirsModel::dirTypeOfRow(int row)
{
    // An out-of-range row falls back to Input.
    return row >= 0 && row < rowsCount ? rowTypes[row] : Input;
}

int CMessageDirsModel::rowOf(MessageDirType dirType)
{
    for (int row = 0; row < rowsCount; ++row) {
        if (rowTypes[row] == dirType)
            return row;
    }
    // -1 for a type without a row; count and total then give 0.
    return -1;
}

int CMessageDirsModel::count(MessageDirType dirType, int secrecy) const
{
    const int row = rowOf(dirType);
    // Negative levels and levels never added to read as 0.
    if (row < 0 || secrecy < 0 || secrecy >= m_counts[row].size())
        return 0;
    return m_counts[row][secrecy];
}

int CMessageDirsModel::total(MessageDirType dirType) const
{
    const int row = rowOf(dirType);
    int sum = 0;
    if (row >= 0) {
        for (int n : m_counts[row])
            sum += n;
    }
    return sum;
}

QModelIndex CMessageDirsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= rowsCount || column < 0 || column >= columnCount())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex CMessageDirsModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int CMessageDirsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowsCount;
}

int CMessageDirsModel::columnCount(const QModelIndex &parent) const
{
    // Columns follow the secrecy names, not m_counts, so a level with counts but no name has no
    // column.
    return parent.isValid() ? 0 : 1 + m_names.size();
}

QVariant CMessageDirsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const MessageDirType type = dirTypeOfRow(index.row());
    if (role == DirTypeRole)
        return int(type);
    if (index.column() == 0) {
        switch (role) {
        case Qt::DisplayRole:
            return messageDirTypeName(type);
        case Qt::ToolTipRole: {
            const QString tip = messageDirTypeToolTip(type);
            return tip.isEmpty() ? QVariant() : tip;
        }
        case Qt::DecorationRole:
            return Decoration::icon(messageDirTypeIconPath(type));
        default:
            return QVariant();
        }
    }
    // Column c shows level c - 1; column 1 is level 0.
    const int secrecy = index.column() - 1;
    if (role == Qt::DisplayRole)
        return count(type, secrecy);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role == Qt::ToolTipRole && secrecy < m_names.size())
        return m_names[secrecy];
    return QVariant();
}

QVariant CMessageDirsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (section == 0)
        return role == Qt::DisplayRole ? QStringLiteral("Каталог") : QVariant();
    const int secrecy = section - 1;
    if (secrecy >= m_names.size())
        return QVariant();
    switch (role) {
    case Qt::DecorationRole:
        // The level is clamped to 0..3 for the image path, so level 5 uses the level 3 image.
        return Decoration::icon(QStringLiteral(":/images/secrecyLevel%1.png").arg(qBound(0, secrecy, 3)));
    case Qt::ToolTipRole:
        return m_names[secrecy];
    default:
        return QVariant();
    }
}

void CMessageDirsModel::resetCount()
{
    for (QList<int> &counts : m_counts) {
        for (int &n : counts)
            n = 0;
    }
    if (!m_names.isEmpty())
        emit dataChanged(index(0, 1), index(rowsCount - 1, m_names.size()));
}

void CMessageDirsModel::addCount(MessageDirType dirType, int secrecy, int count)
{
    const int row = rowOf(dirType);
    if (row < 0 || secrecy < 0)
        return;
    QList<int> &counts = m_counts[row];
    // Pads the row with zeros up to the level: adding 4 to level 2 of an empty row gives [0, 0,
    // 4].
    while (counts.size() <= secrecy)
        counts << 0;
    // Clamped at 0, so removing more than was counted leaves 0, not a negative count.
    counts[secrecy] = qMax(0, counts[secrecy] + count);
    if (secrecy < m_names.size()) {
        const QModelIndex cell = index(row, secrecy + 1);
        emit dataChanged(cell, cell);
    }
}

void CMessageDirsModel::updateSecrecies()
{
    // A full reset, since the number of columns changes with the names.
    beginResetModel();
    // Without a callback the model drops to the single name column.
    m_names = m_secrecyNames ? m_secrecyNames() : QStringList();
    endResetModel();
}
