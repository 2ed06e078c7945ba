#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

class CMessage;
class CNirtaMessage;
enum MessageDirType : int;

// The journal as the models and services write it: the rows they add for messages and for
// the operator's actions. Statuses are CMessageStatusModel::Status values. The journal
// database implements it; whoever builds a model hands it in.
class CJournal
{
public:
    virtual ~CJournal() = default;

    virtual void addOutputMessage(const CNirtaMessage &message) = 0;
    virtual void addInputMessageStatus(const QList<const CMessage *> &messages, const QDateTime &time, int status,
                                       const QString &details) = 0;
    virtual void addOutputMessageStatus(const QString &messageId, int secrecyLevel, const QString &receiver,
                                        const QDateTime &time, int status, const QString &details) = 0;
    virtual void addUserAction(const QDateTime &time, const QString &user, const QString &action,
                               const QString &details) = 0;
    virtual void addActionWithMessages(const QList<const CNirtaMessage *> &messages, MessageDirType dirType,
                                       const QDateTime &time, int status, const QString &details) = 0;
    virtual void addUserActionMessagePause(const CNirtaMessage *message, MessageDirType dirType, const QDateTime &time,
                                           bool paused) = 0;
};
