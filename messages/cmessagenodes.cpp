/*
 * Gives the nodes of the message tree their derived answers. A receiver node reads its history
 * from its parent message's statuses under its own name key. A message node decides whether it is
 * still unviewed, unprocessed or untransmitted from its own history or its transfer info.
 */
#include "messages/cmessagenodes.h"

const QList<CMessageStatusModel::Row> &CMessageNodes::AbonentNode::statusRows() const
{
    // A function-local static, so that a receiver without a parent can still return a reference
    // that outlives the call.
    static const QList<CMessageStatusModel::Row> none;
    return parent ? parent->statuses.rows(nameKey) : none;
}

bool CMessageNodes::AbonentNode::hasStatuses() const
{
    return parent && parent->statuses.hasHistory(nameKey);
}

CMessageStatusModel *CMessageNodes::AbonentNode::statusModel() const
{
    return parent ? parent->statuses.model(nameKey) : nullptr;
}

CMessageNodes::MessageNode::~MessageNode()
{
    // The message node owns its receiver nodes, so they are deleted with it.
    qDeleteAll(receivers);
}

// An own history that has the status or a final one; a message without one has reached nothing.
static bool ownHistoryReached(const CMessageNodes::MessageNode *node, int status)
{
    const QList<CMessageStatusModel::Row> &own = node->ownRows();
    return node->hasOwnStatuses()
           && (CMessageStatusModel::containsFinalStatus(own) || CMessageStatusModel::contains(own, status));
}

bool CMessageNodes::MessageNode::unviewed() const
{
    return dirType == Input && !ownHistoryReached(this, CMessageStatusModel::Viewed);
}

bool CMessageNodes::MessageNode::unprocessed() const
{
    return dirType == Input && !ownHistoryReached(this, CMessageStatusModel::Processed);
}

bool CMessageNodes::MessageNode::untransmitted() const
{
    return hasReceiverRows(dirType) && !transmitInfo.transmitted;
}
