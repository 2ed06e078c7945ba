/*
 * Builds the rich-text tool tips of the messages list as HTML tables. Each function opens the
 * shared table start, adds one row per item, and closes the table. Every text the operator sees
 * goes through toHtmlEscaped. Rows stop at maxRows, and a last row of "..." shows that items were
 * cut. statuses, receiversStatuses and attaches return an empty string when there is nothing to
 * show.
 */
#include "messages/messagetooltips.h"

#include "core/global.h"

namespace MessageToolTips {

namespace {

const QString tableStart = QStringLiteral("<table cellspacing='7'>");
const QString tableEnd = QStringLiteral("</table>");

// Two fixed-width cells: the date-time as day.month.year hours:minutes, and the escaped text. A
// null QDateTime, for a receiver that has only a waiting reason, gives an empty first cell.
QString statusRow(const QDateTime &dateTime, const QString &text)
{
    return QStringLiteral("<tr><td width='120'>%1</td><td width='190'>%2</td></tr>")
        .arg(dateTime.toString(QStringLiteral("dd.MM.yyyy hh:mm")), text.toHtmlEscaped());
}

} // namespace

QString statuses(const QList<CMessageStatusModel::Row> &rows)
{
    if (rows.isEmpty())
        return QString();
    QString tip = tableStart;
    for (const CMessageStatusModel::Row &row : rows)
        tip += statusRow(row.dateTime(), row.displayText);
    return tip + tableEnd;
}

QString receiversStatuses(const QList<CMessageNodes::AbonentNode *> &receivers, int maxRows,
                          const WaitingReason &waiting)
{
    QString text = tableStart;
    int rows = 0;
    for (const CMessageNodes::AbonentNode *receiver : receivers) {
        const QList<CMessageStatusModel::Row> &history = receiver->statusRows();
        const QString reason = waiting ? waiting(receiver) : QString();
        if (history.isEmpty() && reason.isEmpty())
            continue;
        // rows counts only receivers that have something to show, so skipped receivers do not use
        // up maxRows. The first receiver past the limit becomes the "..." row. For example,
        // maxRows 2 with three such receivers gives two rows and the ellipsis.
        if (++rows > maxRows) {
            text += QStringLiteral("<tr><td colspan='2'><center>...</center></td></tr>");
            break;
        }
        // The name and the texts are added raw because statusRow escapes the whole line.
        QString line = receiver->name + QStringLiteral(": ");
        if (!history.isEmpty())
            line += history.last().displayText;
        if (!reason.isEmpty())
            line += (history.isEmpty() ? QString() : QStringLiteral(". ")) + reason;
        text += statusRow(history.isEmpty() ? QDateTime() : history.last().dateTime(), line);
    }
    // When no receiver had anything to show, the opened table is dropped and the result is empty.
    return rows ? text + tableEnd : QString();
}

QString receiverStatuses(const QList<CMessageStatusModel::Row> &rows, const QString &waiting)
{
    const QString history = statuses(rows);
    if (waiting.isEmpty())
        return history;
    // The reason follows the history table as a paragraph, and stands alone when there is no
    // history.
    return history + QStringLiteral("<p>Причина ожидания: %1</p>").arg(waiting.toHtmlEscaped());
}

QString receivers(const QList<MessageAbonent> &receivers, int maxRows)
{
    QString text = tableStart;
    for (int i = 0; i < receivers.size() && i < maxRows; ++i)
        text += QStringLiteral("<tr><td>%1</td></tr>").arg(receivers.at(i).name.toHtmlEscaped());
    if (receivers.size() > maxRows)
        text += QStringLiteral("<tr><td><center>...</center></td></tr>");
    return text + tableEnd;
}

QString attaches(const QList<MessageAttach> &attaches, int maxRows)
{
    if (attaches.isEmpty())
        return QString();
    QString text = tableStart;
    for (int i = 0; i < attaches.size() && i < maxRows; ++i) {
        text += QStringLiteral("<tr><td>%1</td><td width='90'>%2</td></tr>")
                    .arg(attaches.at(i).fileName.toHtmlEscaped(), Global::sizeText(attaches.at(i).size));
    }
    if (attaches.size() > maxRows)
        text += QStringLiteral("<tr><td colspan='2'><center>...</center></td></tr>");
    return text + tableEnd;
}

} // namespace MessageToolTips
