#include "messages/messagetooltips.h"

#include "core/global.h"

namespace MessageToolTips {

namespace {

const QString tableStart = QStringLiteral("<table cellspacing='7'>");
const QString tableEnd = QStringLiteral("</table>");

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

QString receiversStatuses(const QList<CMessageNodes::AbonentNode *> &receivers, int maxRows)
{
    QString text = tableStart;
    int rows = 0;
    for (const CMessageNodes::AbonentNode *receiver : receivers) {
        const QList<CMessageStatusModel::Row> &history = receiver->statusRows();
        if (history.isEmpty())
            continue;
        if (++rows > maxRows) {
            text += QStringLiteral("<tr><td colspan='2'><center>...</center></td></tr>");
            break;
        }
        const CMessageStatusModel::Row &row = history.last();
        text += statusRow(row.dateTime(), QStringLiteral("%1: %2").arg(receiver->name, row.displayText));
    }
    return rows ? text + tableEnd : QString();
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
