#include "core/cworkingprotocolmodel.h"

CWorkingProtocolModel::CWorkingProtocolModel(int limit, QObject *parent)
    : QAbstractListModel(parent), m_limit(qMax(1, limit))
{
}

int CWorkingProtocolModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_lines.size();
}

QVariant CWorkingProtocolModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const Line &line = m_lines.at(index.row());
    if (role == Qt::DisplayRole)
        return line.text;
    if (role == KindRole)
        return line.kind;
    return QVariant();
}

void CWorkingProtocolModel::append(const QList<Line> &lines)
{
    if (lines.isEmpty())
        return;
    // Of a batch larger than the limit only its tail would survive: the rest never enters,
    // so the page does not draw lines only to remove them again.
    const QList<Line> kept = lines.size() > m_limit ? lines.mid(lines.size() - m_limit) : lines;
    const int excess = m_lines.size() + kept.size() - m_limit;
    if (excess > 0) {
        beginRemoveRows(QModelIndex(), 0, excess - 1);
        m_lines.erase(m_lines.begin(), m_lines.begin() + excess);
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), m_lines.size(), m_lines.size() + kept.size() - 1);
    m_lines += kept;
    endInsertRows();
}

void CWorkingProtocolModel::clear()
{
    if (m_lines.isEmpty())
        return;
    beginResetModel();
    m_lines.clear();
    endResetModel();
}
