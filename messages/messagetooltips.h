#pragma once

#include "messages/cmessage.h"
#include "messages/cmessagenodes.h"
#include "messages/cmessagestatusmodel.h"

#include <QList>
#include <QString>

#include <functional>

// The rich-text tool tips of the messages list: tables of statuses, receivers and
// attachments, cut after maxRows rows with a row of "...". Empty where there is nothing to show.
namespace MessageToolTips {

// A status history, oldest first: date-time and status text per row.
QString statuses(const QList<CMessageStatusModel::Row> &rows);
// Why a receiver's copy still waits; empty when it does not.
using WaitingReason = std::function<QString(const CMessageNodes::AbonentNode *receiver)>;

// The newest status of each receiver that has one, named by the receiver, and why the
// copies still to go wait.
QString receiversStatuses(const QList<CMessageNodes::AbonentNode *> &receivers, int maxRows,
                          const WaitingReason &waiting = nullptr);
// A receiver's history, and why its copy still waits.
QString receiverStatuses(const QList<CMessageStatusModel::Row> &rows, const QString &waiting);
QString receivers(const QList<MessageAbonent> &receivers, int maxRows);
// Each attachment's name and size.
QString attaches(const QList<MessageAttach> &attaches, int maxRows);

} // namespace MessageToolTips
