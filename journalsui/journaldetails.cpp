/*
 * Builds the details pane's HTML for a message row or an action row. Columns that hold
 * tab-separated lines become bordered tables through tableRows, which also checks that every line
 * has the same number of fields. Data of the wrong shape gives the fixed dataError text instead of
 * a partial page; for message rows the reason is also logged. Each value taken from a row goes
 * through esc before it enters a template. Tables that are already built are inserted as they are.
 */
#include "journalsui/journaldetails.h"

#include "core/global.h"
#include "core/log.h"
#include "journalsui/cjournalmessagesmodel.h"
#include "journalsui/cjournalusersactionsmodel.h"
#include "messages/cmessage.h"

#include <QStringList>

namespace {

const QString category = QStringLiteral("CJournalsWidget");

QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// Widths are read with value(), so a missing or non-positive width gives a th with no width.
// Titles are not escaped; only this file's constant titles are passed in.
QString headerRow(const QStringList &titles, const QList<int> &widths)
{
    QString html = QStringLiteral("<tr>");
    for (int i = 0; i < titles.size(); ++i) {
        const int width = widths.value(i);
        html += width > 0 ? QStringLiteral("<th width='%1'>%2</th>").arg(width).arg(titles.at(i))
                          : QStringLiteral("<th>%1</th>").arg(titles.at(i));
    }
    return html + QStringLiteral("</tr>");
}

QString borderedTable(const QString &header, const QString &rows)
{
    return QStringLiteral("<table border='1' cellspacing='0' cellpadding='2'>") + header + rows + QStringLiteral("</table>");
}

QString dataError(const QString &journal)
{
    return QStringLiteral("Ошибка чтения журнала '%1': некорректные данные").arg(journal);
}

} // namespace

namespace JournalDetails {

bool tableRows(const QString &text, QString *rows, int *fields)
{
    // fields starts at -1, so the first non-empty line sets the count. Text with no non-empty line
    // returns true, with empty rows and fields still -1.
    rows->clear();
    *fields = -1;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        const QStringList cells = line.split(QLatin1Char('\t'));
        // Example: "a\tb\n\nc\td" gives two rows of 2 fields. "a\tb\nc" returns false at the
        // second line.
        if (*fields < 0)
            *fields = cells.size();
        else if (cells.size() != *fields)
            return false;
        *rows += QStringLiteral("<tr>");
        for (const QString &cell : cells)
            *rows += QStringLiteral("<td>") + esc(cell) + QStringLiteral("</td>");
        *rows += QStringLiteral("</tr>");
    }
    return true;
}

QString messageHtml(const CJournalMessagesModel &model, int row)
{
    const CJournalMessagesModel::Row &r = model.row(row);
    const QString journal = model.journalName();

    // An empty status column is caught here so it gets its own log message; tableRows would accept
    // it with -1 fields.
    if (r.statuses.trimmed().isEmpty()) {
        Global::log(category, QStringLiteral("Ошибка чтения журнала '%1' (секретность - %2): отсутствуют данные в колонке статусов")
                                  .arg(journal)
                                  .arg(r.secrecyLevel));
        return dataError(journal);
    }
    QString statusRows;
    int statusFields = 0;
    // A status line holds the time and the event, optionally followed by the user, so it has 2 or
    // 3 fields. Any other count is rejected.
    if (!tableRows(r.statuses, &statusRows, &statusFields) || statusFields < 2 || statusFields > 3) {
        Global::log(category, QStringLiteral("Ошибка чтения журнала '%1' (секретность - %2): некорректные данные в колонке статусов '%3'")
                                  .arg(journal)
                                  .arg(r.secrecyLevel)
                                  .arg(r.statuses));
        return dataError(journal);
    }
    QStringList statusTitles = {QStringLiteral("Дата/Время"), QStringLiteral("Событие")};
    if (statusFields == 3)
        statusTitles << QStringLiteral("Пользователь");
    // headerRow loops over the titles, so the third width applies only when the user column is
    // present.
    const QString statuses = borderedTable(headerRow(statusTitles, {150, 225, 250}), statusRows);

    QString attaches = QStringLiteral("Отсутствуют");
    // Empty attachments show "Отсутствуют". Otherwise any consistent field count is accepted,
    // although the header names three columns.
    if (!r.attaches.trimmed().isEmpty()) {
        QString attachRows;
        int attachFields = 0;
        if (!tableRows(r.attaches, &attachRows, &attachFields)) {
            Global::log(category, QStringLiteral("Ошибка чтения журнала '%1' (секретность - %2): некорректные данные в колонке вложений '%3'")
                                      .arg(journal)
                                      .arg(r.secrecyLevel)
                                      .arg(r.attaches));
            return dataError(journal);
        }
        attaches = borderedTable(headerRow({QStringLiteral("Файл"), QStringLiteral("Размер"), QStringLiteral("MD5")}, {}),
                                 attachRows);
    }

    // The output journal has no receive date, so that table row is left out. For other journals
    // the date is escaped here, and the row goes into the template as markup.
    const QString received = model.kind() == JournalKind::Output
                                 ? QString()
                                 : QStringLiteral("<tr><td>Дата получения:</td> <td>%1</td></tr>").arg(esc(JournalTime::text(r.received)));
    const QString deadline = r.deadline == JournalTime::none ? QStringLiteral("Не задан") : JournalTime::text(r.deadline);
    // The size appears both in readable units and as the exact byte count.
    const QString size = QStringLiteral("%1 (%2 байт)").arg(Global::sizeText(r.size)).arg(r.size);
    // One pass over the template: a substituted field that holds "%4" stays as it is.
    return QStringLiteral(
               "<table><tr><td width='110'>Дата создания:</td> <td>%1</td></tr>%2<tr><td>Заголовок:</td> <td>%3</td></tr>"
               "<tr><td>Отправитель:</td> <td>%4</td></tr><tr><td>Получатель:</td> <td>%5</td></tr><tr><td>Приоритет:</td> "
               "<td>%6</td></tr><tr><td>Секретность:</td> <td>%7</td></tr><tr><td>Крайний срок:</td> <td>%8</td></tr>"
               "<tr><td>Размер сообщения:</td> <td>%9</td></tr><tr><td>id сообщения:</td> <td>%10</td></tr><tr></tr>"
               "<tr><td>Статусы:</td> <td>%11</td></tr><tr></tr><tr><td>Вложения:</td> <td>%12</td></tr></table>")
        .arg(esc(JournalTime::text(r.created)), received, esc(r.title), esc(r.sender), esc(r.receivers),
             esc(CMessage::priorityName(r.priority)), esc(model.secrecyName(r.secrecyLevel)), esc(deadline), esc(size),
             esc(r.messageId), statuses, attaches);
}

QString actionHtml(const CJournalUsersActionsModel &model, int row)
{
    const CJournalUsersActionsModel::Row &r = model.row(row);
    QString details;
    if (!r.details.isEmpty()) {
        QString content;
        // typeDetails 1 is a list of messages with 4 fields per line. Any other value is shown as
        // plain text.
        if (r.typeDetails == 1) {
            QString rows;
            int fields = 0;
            // Unlike messageHtml, this failure returns the error text without logging it.
            if (!tableRows(r.details, &rows, &fields) || fields != 4)
                return dataError(model.journalName());
            content = borderedTable(headerRow({QStringLiteral("Дата/Время"), QStringLiteral("Секретность"),
                                               QStringLiteral("id сообщения"), QStringLiteral("Заголовок")},
                                              {140, 135, 215}),
                                    rows);
        } else {
            // Escaping comes before the replacement, so only these line breaks become markup.
            content = esc(r.details).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        }
        // When there are no details, the description row is left out.
        details = QStringLiteral("<tr><td>Описание:</td><td>%1</td></tr>").arg(content);
    }
    return QStringLiteral("<table><tr><td>Дата:</td><td>%1</td></tr><tr><td>Пользователь:</td><td>%2</td></tr>"
                          "<tr><td>Действие:</td><td>%3</td></tr>%4</table>")
        .arg(esc(JournalTime::text(r.time)), esc(r.user), esc(r.action), details);
}

} // namespace JournalDetails
