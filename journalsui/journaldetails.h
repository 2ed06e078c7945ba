#pragma once

#include <QString>

class CJournalMessagesModel;
class CJournalUsersActionsModel;

// The details pane's HTML for one journal row. Every field comes from the journals of
// other stations as well as ours and is escaped: nothing in a row is taken as markup.
namespace JournalDetails {

// A message row; the error text when its statuses or attachments are not a table (the
// reason is logged).
QString messageHtml(const CJournalMessagesModel &model, int row);
// An action row; the error text when its list of messages is not a table.
QString actionHtml(const CJournalUsersActionsModel &model, int row);

// The rows ("<tr><td>..</td>..</tr>") of a text of tab-separated lines; empty lines are
// skipped. False when the lines do not all have the first line's number of fields.
bool tableRows(const QString &text, QString *rows, int *fields);

} // namespace JournalDetails
