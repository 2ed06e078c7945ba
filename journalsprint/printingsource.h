#pragma once

#include "journalsui/journalkind.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class QAbstractItemModel;

// What the journals page hands the print preview: the model its view shows (a proxy is
// fine: rows are printed in the order and with the filtering the view has) and the view's
// state. Widths and hidden flags are by the model's column.
struct PrintingSource
{
    QAbstractItemModel *model = nullptr;
    JournalKind kind = JournalKind::Input;
    QString secrecyText; // the shown secrecy levels' names, joined by ", "
    QString periodText; // "dd.MM.yyyy - dd.MM.yyyy"
    QString filterText; // the filter line; empty for none
    QList<int> columnWidths;
    QList<bool> hiddenColumns;
};

// The rows as texts, copied on the GUI thread so that rendering never touches the model.
struct PrintingSnapshot
{
    JournalKind kind = JournalKind::Input;
    QString title;
    QString secrecyText;
    QString periodText;
    QString filterText;
    QDateTime created;
    QStringList headers;
    QVector<QStringList> rows;
    QVector<int> depths; // a tree model's rows are indented by their depth
};

namespace JournalsPrint {

// The heading of a journal's printed pages.
QString journalTitle(JournalKind kind);
// Every row (a tree depth first, parents before children) and every column's display text.
PrintingSnapshot takeSnapshot(const PrintingSource &source);

} // namespace JournalsPrint
