/*
 * newInputMessage sends every interface a new-message packet for the input directory at path, then
 * gives the operator a task carrying the level, id and sender; both callbacks must be set before
 * it is called.
 */
#include "daemons/transport/transporthooks.h"

#include "core/messagedirtype.h"
#include "ipc/transportpackets.h"
#include "messages/cmessage.h"
#include "messages/ctask.h"

void TransportHooks::newInputMessage(int level, const QString &path, const CMessage &message) const
{
    CPacketNewMessage announce;
    announce.dirType = Input;
    announce.path = path;
    broadcast(announce);
    CTaskNewInputMessage task;
    task.secrecy = level;
    task.messageId = message.id;
    task.sender = message.sender.name;
    taskToInterface(level, task, QStringLiteral("о новом сообщении"));
}
