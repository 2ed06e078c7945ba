/*
 * Turns what a journal view shows into plain texts for printing. The page heading comes from the
 * journal kind, and the rows are read from the model once, depth first, into a snapshot that
 * rendering then uses alone. Parents come before their children, and each row's depth sits at the
 * same position in a parallel list.
 */
#include "journalsprint/printingsource.h"

#include <QAbstractItemModel>

namespace JournalsPrint {

QString journalTitle(JournalKind kind)
{
    switch (kind) {
    case JournalKind::Input:
        return QStringLiteral("Журнал входящих сообщений");
    case JournalKind::Output:
        return QStringLiteral("Журнал исходящих сообщений");
    case JournalKind::Transit:
        return QStringLiteral("Журнал транзитных сообщений");
    case JournalKind::Actions:
        return QStringLiteral("Журнал действий пользователя");
    case JournalKind::Statistics:
        return QStringLiteral("Статистика");
    }
    // Reached only for a value outside the enumeration; the heading is then empty.
    return QString();
}

namespace {

void copyRows(const QAbstractItemModel *model, const QModelIndex &parent, int depth, int columns,
              PrintingSnapshot *snapshot)
{
    const int rows = model->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        QStringList cells;
        cells.reserve(columns);
        for (int column = 0; column < columns; ++column)
            cells << model->index(row, column, parent).data(Qt::DisplayRole).toString();
        snapshot->rows << cells;
        // Kept in step with rows: entry i of depths belongs to row i.
        snapshot->depths << depth;
        const QModelIndex child = model->index(row, 0, parent);
        // Children are looked for under the first column's index, and the root's column count is
        // used at every depth.
        if (model->hasChildren(child))
            copyRows(model, child, depth + 1, columns, snapshot);
    }
}

} // namespace

PrintingSnapshot takeSnapshot(const PrintingSource &source)
{
    PrintingSnapshot snapshot;
    snapshot.kind = source.kind;
    snapshot.title = journalTitle(source.kind);
    snapshot.secrecyText = source.secrecyText;
    snapshot.periodText = source.periodText;
    snapshot.filterText = source.filterText;
    snapshot.created = QDateTime::currentDateTime();
    // Without a model the snapshot still carries its heading and texts, but it has no headers or
    // rows.
    if (!source.model)
        return snapshot;
    const int columns = source.model->columnCount();
    for (int column = 0; column < columns; ++column)
        snapshot.headers << source.model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    copyRows(source.model, QModelIndex(), 0, columns, &snapshot);
    return snapshot;
}

} // namespace JournalsPrint
