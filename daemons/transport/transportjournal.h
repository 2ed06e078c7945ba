#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

class CNirtaMessage;
struct MessageAbonent;

// The transport writes the journal rows of what it takes in: a message for this station
// into "inputMessages", a message it forwards into "transitMessages" (one row per receiver it
// forwards to), in the journal database of the message's secrecy level. A failure is logged;
// the message is taken all the same.
namespace TransportJournal {

void recordInput(const CNirtaMessage &message, const QDateTime &received);
void recordTransit(const CNirtaMessage &message, const QDateTime &received, const QList<MessageAbonent> &receivers);
// A status a receiver reached, on the row of that receiver of an outgoing message.
void recordOutputStatus(int level, const QString &messageId, const QString &receiverKey, int status, const QString &comment,
                        const QDateTime &time);

} // namespace TransportJournal
