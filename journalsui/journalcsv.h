#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

class QAbstractItemModel;

// The spreadsheet export of a journal view: ";"-separated cells in double quotes.
namespace JournalCsv {

struct Heading
{
    QString journalName;
    QDate from;
    QDate to;
    QStringList levelNames;
    QString filter;
};

// One cell with its separator.
QString cell(const QString &text);
// The heading block, the header line and one line per row of the model, of the given
// columns in the given order.
QString text(const Heading &heading, const QAbstractItemModel &model, const QList<int> &columns);

} // namespace JournalCsv
