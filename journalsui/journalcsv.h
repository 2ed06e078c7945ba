#pragma once

#include <QByteArray>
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

enum class Encoding { Windows1251, Utf8 };
// The file's bytes: Windows-1251, or UTF-8 behind a byte-order mark, by which spreadsheets
// tell it from the local code page.
QByteArray encode(const QString &text, Encoding encoding);

// The save dialog's filters; the one chosen picks the encoding.
QString fileFilters();
QString filterOf(Encoding encoding);
Encoding encodingOfFilter(const QString &filter);

} // namespace JournalCsv
