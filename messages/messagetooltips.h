#pragma once

#include "messages/cmessage.h"
#include "messages/cmessagenodes.h"
#include "messages/cmessagestatusmodel.h"

#include <QList>
#include <QString>

// The rich-text tool tips of the messages list: tables of statuses, receivers and
// attachments, cut after maxRows rows with a row of "...". Empty where there is nothing to show.
namespace MessageToolTips {

// A status history, oldest first: date-time and status text per row.
QString statuses(const QList<CMessageStatusModel::Row> &rows);
// The newest status of each receiver that has one, named by the receiver.
QString receiversStatuses(const QList<CMessageNodes::AbonentNode *> &receivers, int maxRows);
QString receivers(const QList<MessageAbonent> &receivers, int maxRows);
// Each attachment's name and size.
QString attaches(const QList<MessageAttach> &attaches, int maxRows);

} // namespace MessageToolTips
