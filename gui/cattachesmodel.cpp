/*
 * Keeps the attachment list as a flat two-column Qt table of Entry records, each pairing the
 * MessageAttach written with the message with its source path, kind and error text. setEntries and
 * setMessage replace the whole list with a model reset, while addFiles and addStored append with
 * one insert notification after dropping names already listed. The file name acts as the list's
 * key: both add paths refuse a name already present. fileNames, contains and attaches read the
 * entries in row order. refreshErrors checks each entry again and signals only the rows whose
 * error text changed.
 */
#include "gui/cattachesmodel.h"

#include "core/global.h"

#include <QFileInfo>
#include <algorithm>

CAttachesModel::CAttachesModel(QObject *parent) : QAbstractTableModel(parent) {}

int CAttachesModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so any valid parent gets zero.
    return parent.isValid() ? 0 : m_entries.size();
}

int CAttachesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CAttachesModel::data(const QModelIndex &index, int role) const
{
    // An index past the end gives an empty value instead of reading outside the list.
    if (!index.isValid() || index.row() >= m_entries.size())
        return QVariant();
    const Entry &entry = m_entries.at(index.row());
    if (index.column() == NameColumn) {
        switch (role) {
        case Qt::DisplayRole:
            return entry.attach.fileName;
        case Qt::ToolTipRole:
            // Rows without an error give no tooltip at all; a missing or damaged row explains
            // itself here.
            return entry.error.isEmpty() ? QVariant() : QVariant(entry.error);
        case Qt::DecorationRole:
            if (entry.error.isEmpty())
                return QVariant();
            // Made on first use: the model may live where no icon is ever shown.
            if (m_warningIcon.isNull())
                m_warningIcon = QIcon(QStringLiteral(":/images/warning.png"));
            return m_warningIcon;
        default:
            return QVariant();
        }
    }
    if (index.column() == SizeColumn) {
        // Display shows the text from Global::sizeText, and the tooltip gives the exact count,
        // e.g. "1536 байт".
        if (role == Qt::DisplayRole)
            return Global::sizeText(entry.attach.size);
        if (role == Qt::ToolTipRole)
            return QStringLiteral("%1 байт").arg(entry.attach.size);
    }
    return QVariant();
}

QVariant CAttachesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display text is supplied; vertical headers and other roles fall back to the
    // view's defaults.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == NameColumn)
        return QStringLiteral("Название файла");
    if (section == SizeColumn)
        return QStringLiteral("Размер");
    return QVariant();
}

void CAttachesModel::setEntries(const QList<Entry> &entries)
{
    // A reset rather than row signals, because the new list may share nothing with the old and
    // views must drop every index they hold.
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

void CAttachesModel::clear()
{
    // Clearing is a reset to an empty list, so views see one reset rather than one removal per
    // row.
    setEntries({});
}

QStringList CAttachesModel::fileNames() const
{
    QStringList names;
    for (const Entry &entry : m_entries)
        names << entry.attach.fileName;
    return names;
}

bool CAttachesModel::contains(const QString &fileName) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry &entry) { return entry.attach.fileName == fileName; });
}

QList<MessageAttach> CAttachesModel::attaches() const
{
    QList<MessageAttach> result;
    for (const Entry &entry : m_entries)
        result << entry.attach;
    return result;
}

QStringList CAttachesModel::addFiles(const QFileInfoList &files)
{
    QStringList refused;
    QList<Entry> added;
    // Seeded with the names already listed and grown as files are accepted, so two files with one
    // name in the same call are caught too: the first is added, the second refused.
    QStringList names = fileNames();
    for (const QFileInfo &info : files) {
        const QString name = info.fileName();
        // Directories, missing paths and other entries that are not regular files fail isFile and
        // are refused with their absolute path.
        if (!info.isFile() || names.contains(name)) {
            refused << info.absoluteFilePath();
            continue;
        }
        Entry entry;
        entry.attach.fileName = name;
        entry.attach.size = info.size();
        entry.sourcePath = info.absoluteFilePath();
        entry.kind = NewFile;
        added << entry;
        names << name;
    }
    if (!added.isEmpty()) {
        // One insert for the whole batch: with 3 entries listed and 2 added, rows 3 to 4 are
        // announced before the append.
        beginInsertRows(QModelIndex(), m_entries.size(), m_entries.size() + added.size() - 1);
        m_entries << added;
        endInsertRows();
    }
    return refused;
}

QStringList CAttachesModel::addStored(const CMessage &message, const QDir &messageDir, Kind kind, bool skipMissing)
{
    QStringList missing;
    QList<Entry> added;
    QStringList names = fileNames();
    for (const MessageAttach &attach : message.attaches) {
        Entry entry;
        entry.attach = attach;
        entry.kind = kind;
        entry.sourcePath = attach.storedPath(messageDir);
        // The stored file is checked against the size recorded in the message, so a vanished or
        // damaged file is flagged as it is listed.
        entry.error = storedFileError(entry.sourcePath, attach.storedSize);
        // Only the missing text counts as missing; a damaged file is kept whatever skipMissing
        // says, with its error shown.
        if (entry.error == missingFileText()) {
            // The name is reported even if the entry is kept, or is dropped below as a duplicate.
            missing << attach.fileName;
            if (skipMissing)
                continue;
        }
        // A message file from elsewhere may list one name twice; one stored file is all
        // there is for it.
        if (names.contains(attach.fileName))
            continue;
        names << attach.fileName;
        added << entry;
    }
    if (!added.isEmpty()) {
        beginInsertRows(QModelIndex(), m_entries.size(), m_entries.size() + added.size() - 1);
        m_entries << added;
        endInsertRows();
    }
    return missing;
}

void CAttachesModel::setMessage(const CMessage &message, const QDir &messageDir)
{
    // Emptying first means addStored's duplicate check starts from no names and its rows arrive as
    // one insert after the reset.
    beginResetModel();
    m_entries.clear();
    endResetModel();
    addStored(message, messageDir, StoredFile);
}

void CAttachesModel::removeEntries(QList<int> rows)
{
    // Rows go from the highest down, so each removal leaves the lower rows still to come at their
    // numbers. Sorting also puts equal rows together for unique: {1, 4, 1} becomes {4, 1}, so row
    // 4 goes first, then row 1.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : qAsConst(rows)) {
        // A row out of range is skipped and the other rows are still removed.
        if (row < 0 || row >= m_entries.size())
            continue;
        // One signal pair per row, since the rows given need not be contiguous.
        beginRemoveRows(QModelIndex(), row, row);
        m_entries.removeAt(row);
        endRemoveRows();
    }
}

QList<int> CAttachesModel::refreshErrors()
{
    QList<int> broken;
    for (int row = 0; row < m_entries.size(); ++row) {
        Entry &entry = m_entries[row];
        // currentError checks the file as it is now; a signal goes out only when its text differs
        // from the stored one.
        const QString error = entry.currentError();
        if (error != entry.error) {
            entry.error = error;
            // The whole row is announced, but only the icon and tooltip roles change; name and
            // size stay.
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1),
                             {Qt::DecorationRole, Qt::ToolTipRole});
        }
        // Every broken row is returned, whether its error is new or was already known.
        if (!error.isEmpty())
            broken << row;
    }
    return broken;
}

qint64 CAttachesModel::totalSize() const
{
    qint64 total = 0;
    for (const Entry &entry : m_entries)
        total += qMax<qint64>(0, entry.attach.size);
    return total;
}

QString CAttachesModel::summaryText() const
{
    return summaryText(m_entries.size(), totalSize());
}

// The static form lets code that holds only a count and a total build the same text without a
// model.
QString CAttachesModel::summaryText(int count, qint64 totalSize)
{
    return QStringLiteral("Вложения - %1 шт. (%2)").arg(count).arg(Global::sizeText(totalSize));
}
