#include "journalsui/journalcsv.h"

#include <QAbstractItemModel>
#include <QTextCodec>

#include <functional>

namespace JournalCsv {

QString cell(const QString &text)
{
    QString value = text;
    // Journal fields come from other stations: a title such as "=HYPERLINK(...)" would run
    // as a formula in the spreadsheet. A leading apostrophe inside the quotes keeps such a
    // cell text (the spreadsheet shows it without the apostrophe).
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!value.isEmpty() && formulaStarts.contains(value.at(0)))
        value.prepend(QLatin1Char('\''));
    value.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + value + QStringLiteral("\";");
}

QString text(const Heading &heading, const QAbstractItemModel &model, const QList<int> &columns)
{
    const QString dateFormat = QStringLiteral("dd.MM.yyyy");
    QString out;
    out += heading.journalName + QStringLiteral(";\n");
    out += QStringLiteral("Период отображения: %1 - %2;\n").arg(heading.from.toString(dateFormat), heading.to.toString(dateFormat));
    out += QLatin1Char('\n');
    out += cell(QStringLiteral("Секретности: ") + heading.levelNames.join(QStringLiteral(", "))) + QLatin1Char('\n');
    QString filterLine = cell(QStringLiteral("Фильтр: ")
                              + (heading.filter.isEmpty() ? QStringLiteral("Отсутствует") : heading.filter));
    filterLine.chop(1); // this line ends at the closing quote
    out += filterLine + QLatin1Char('\n');
    out += QLatin1Char('\n');
    for (int column : columns)
        out += cell(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    out += QLatin1Char('\n');
    // A tree (the statistics) is written depth first, each node before its children.
    const std::function<void(const QModelIndex &)> rows = [&](const QModelIndex &parent) {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            for (int column : columns)
                out += cell(model.index(row, column, parent).data(Qt::DisplayRole).toString());
            out += QLatin1Char('\n');
            const QModelIndex child = model.index(row, 0, parent);
            if (model.hasChildren(child))
                rows(child);
        }
    };
    rows(QModelIndex());
    return out;
}

QByteArray encode(const QString &text, Encoding encoding)
{
    if (encoding == Encoding::Utf8)
        return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
}

QString filterOf(Encoding encoding)
{
    return encoding == Encoding::Utf8 ? QStringLiteral("Файлы CSV, UTF-8 (*.csv)") : QStringLiteral("Файлы CSV (*.csv)");
}

QString fileFilters()
{
    return QStringList{filterOf(Encoding::Windows1251), filterOf(Encoding::Utf8), QStringLiteral("Все файлы (*)")}
        .join(QStringLiteral(";;"));
}

// Any filter but the UTF-8 one writes the code page the export has always used.
Encoding encodingOfFilter(const QString &filter)
{
    return filter == filterOf(Encoding::Utf8) ? Encoding::Utf8 : Encoding::Windows1251;
}

} // namespace JournalCsv
