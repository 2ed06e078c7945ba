/*
 * Keeps one receiver's status history as rows, shows it as a two-column Qt table, and reads and
 * writes it in the message.states layout. Static helpers work on plain row lists, and the model's
 * members call them on m_rows. Every change to m_rows goes through the matching begin/end
 * notification, so attached views stay in step. Rows are stored in UTC and turned into local time
 * only when data() shows them.
 */
#include "messages/cmessagestatusmodel.h"

#include "messages/messagefiles.h"

#include <QDataStream>

namespace {

// A row takes at least a date-time (13 bytes), the status and the comment's length.
constexpr qint64 minRowBytes = 13 + 4 + 4;

// A history entry from today shows only the time, for example "14:05". An entry from any other day
// also shows the date, for example "03.02.2024 14:05".
QString shortDateTime(const QDateTime &dateTime)
{
    if (dateTime.date() == QDate::currentDate())
        return dateTime.toString(QStringLiteral("hh:mm"));
    return dateTime.toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

} // namespace

CMessageStatusModel::CMessageStatusModel(QObject *parent) : QAbstractTableModel(parent) {}

CMessageStatusModel::CMessageStatusModel(const QList<Row> &rows, QObject *parent)
    : QAbstractTableModel(parent), m_rows(rows)
{
}

// Every enumerator has its own case. An int cast from stored data may match none of them.
QString CMessageStatusModel::statusName(Status status)
{
    switch (status) {
    case None:
        return QString();
    case Created:
        return QStringLiteral("Создано");
    case SentToTransit:
        return QStringLiteral("Отправлено узлу транзита");
    case Delivered:
        return QStringLiteral("Доставлено");
    case Received:
        return QStringLiteral("Получено");
    case Viewed:
        return QStringLiteral("Просмотрено");
    case Saved:
        return QStringLiteral("Сохранено");
    case Processed:
        return QStringLiteral("Обработано");
    case Deleted:
        return QStringLiteral("Удалено");
    case DeletedBySender:
        return QStringLiteral("Удалено отправителем");
    case DeletedByTransit:
        return QStringLiteral("Удалено узлом транзита");
    case DeadlineExceeded:
        return QStringLiteral("Превышен крайний срок");
    }
    // This is reached by values outside the enumeration, such as 12 read from a file. Like None,
    // they get an empty name.
    return QString();
}

bool CMessageStatusModel::isFinalStatus(int status)
{
    return status == Processed || status == Deleted;
}

// With a comment the result is the name followed by " (comment)". Without one it is the bare name.
// An unknown status with a comment gives just " (comment)".
QString CMessageStatusModel::displayText(int status, const QString &comment)
{
    const QString name = statusName(status);
    return comment.isEmpty() ? name : name + QStringLiteral(" (%1)").arg(comment);
}

// Only the UTC instant is kept. Row::dateTime() derives the local time whenever it is asked for.
// The display text is built once here rather than on every data() call.
CMessageStatusModel::Row CMessageStatusModel::makeRow(const QDateTime &dateTime, int status, const QString &comment)
{
    Row row;
    row.status = status;
    row.dateTimeUtc = dateTime.toUTC();
    row.comment = comment;
    row.displayText = displayText(status, comment);
    return row;
}

bool CMessageStatusModel::contains(const QList<Row> &rows, int status)
{
    for (const Row &row : rows) {
        if (row.status == status)
            return true;
    }
    return false;
}

bool CMessageStatusModel::containsFinalStatus(const QList<Row> &rows)
{
    for (const Row &row : rows) {
        if (isFinalStatus(row.status))
            return true;
    }
    return false;
}

// Rows are oldest first, so the last row holds the current status.
int CMessageStatusModel::lastStatus(const QList<Row> &rows)
{
    return rows.isEmpty() ? int(None) : rows.last().status;
}

// The field order here must match what readRows reads back: count, then date-time, status and
// comment for each row.
void CMessageStatusModel::writeRows(QDataStream &out, const QList<Row> &rows)
{
    out << qint32(rows.size());
    for (const Row &row : rows) {
        MessageFiles::writeDateTime(out, row.dateTimeUtc);
        out << qint32(row.status) << row.comment;
    }
}

bool CMessageStatusModel::readRows(QDataStream &in, QList<Row> *rows)
{
    // The list is cleared first, so it holds only this history or, on failure, nothing.
    rows->clear();
    qint32 count = 0;
    // minRowBytes is 21 bytes: 13 for the date-time plus 4 each for the status and the comment
    // length. It is passed along with the count to MessageFiles::readCount.
    if (MessageFiles::readCount(in, &count, minRowBytes)) {
        rows->reserve(count);
        for (qint32 i = 0; i < count; ++i) {
            qint32 status = 0;
            QDateTime stored;
            QString comment;
            MessageFiles::readDateTime(in, &stored);
            in >> status >> comment;
            // A truncated or damaged row stops the loop. The check at the end then discards any
            // rows already read.
            if (in.status() != QDataStream::Ok)
                break;
            // A string read from a stream keeps room to grow; a history is kept for long.
            // (Squeezing an empty one would allocate.)
            if (!comment.isEmpty())
                comment.squeeze();
            rows->append(makeRow(stored, status, comment));
        }
    }
    if (in.status() == QDataStream::Ok)
        return true;
    // Rows read before the failure are dropped, so a caller never gets part of a history.
    rows->clear();
    return false;
}

void CMessageStatusModel::addStatus(const QDateTime &dateTime, int status, const QString &comment)
{
    // Appending at the current size inserts exactly one row at the end. With 3 rows, the new row
    // takes index 3.
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(makeRow(dateTime, status, comment));
    endInsertRows();
}

void CMessageStatusModel::removeLastStatus()
{
    // Without this guard an empty model would ask beginRemoveRows for row -1.
    if (m_rows.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), m_rows.size() - 1, m_rows.size() - 1);
    m_rows.removeLast();
    endRemoveRows();
}

bool CMessageStatusModel::contains(int status) const
{
    return contains(m_rows, status);
}

bool CMessageStatusModel::containsFinalStatus() const
{
    return containsFinalStatus(m_rows);
}

int CMessageStatusModel::lastStatus() const
{
    return lastStatus(m_rows);
}

void CMessageStatusModel::setRows(const QList<Row> &rows)
{
    // A reset replaces the whole list at once, so views rebuild rather than track single rows.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

void CMessageStatusModel::save(QDataStream &out) const
{
    writeRows(out, m_rows);
}

bool CMessageStatusModel::load(QDataStream &in)
{
    // readRows fills m_rows in place, so the reset covers the whole read. On failure, views see an
    // empty model.
    beginResetModel();
    const bool ok = readRows(in, &m_rows);
    endResetModel();
    return ok;
}

int CMessageStatusModel::rowCount(const QModelIndex &parent) const
{
    // A table has no children, so any valid parent has no rows under it.
    return parent.isValid() ? 0 : m_rows.size();
}

int CMessageStatusModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(ColumnsCount);
}

QVariant CMessageStatusModel::data(const QModelIndex &index, int role) const
{
    // An index that is invalid or out of range for m_rows gets an empty QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    const Row &row = m_rows.at(index.row());
    switch (index.column()) {
    case DateTimeColumn:
        if (role == Qt::DisplayRole)
            return shortDateTime(row.dateTime());
        // The tooltip gives the full date with seconds, even for entries from today that show only
        // hh:mm.
        if (role == Qt::ToolTipRole)
            return row.dateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        break;
    case StatusColumn:
        if (role == Qt::DisplayRole)
            return row.displayText;
        // A status tooltip appears only when there is a comment. It repeats the full status text
        // with the comment.
        if (role == Qt::ToolTipRole && !row.comment.isEmpty())
            return row.displayText;
        break;
    }
    return QVariant();
}

QVariant CMessageStatusModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section == DateTimeColumn)
            return QStringLiteral("Дата/Время");
        if (section == StatusColumn)
            return QStringLiteral("Статус");
        return QVariant();
    }
    // Vertical headers and roles other than display fall through to the base class.
    return QAbstractTableModel::headerData(section, orientation, role);
}
