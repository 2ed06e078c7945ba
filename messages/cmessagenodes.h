#pragma once

#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctransmitinfo.h"
#include "core/messagedirtype.h"

#include <QDateTime>
#include <QDir>
#include <QList>
#include <QMetaType>

// The messages of every tree as the program holds them: one node per message directory, one
// child node per receiver of an output or transit message. The directory reader makes them,
// the loader carries them to the GUI thread, the item model shows them and the expiry checks
// act on them. A base of the item model, so that its users keep naming the types through it.
class CMessageNodes
{
public:
    enum NodeState { Idle = 0, Receiving = 1, Sending = 2, Paused = 3 };

    struct MessageNode;

    struct Node
    {
        virtual ~Node() = default;
        virtual bool isMessage() const = 0;
        int state = Idle;
        int progress = 0;
    };

    struct AbonentNode : Node
    {
        bool isMessage() const override { return false; }
        MessageNode *parent = nullptr;
        QString name;
        QString nameKey;
        // The receiver's history; empty when it has none.
        const QList<CMessageStatusModel::Row> &statusRows() const;
        bool hasStatuses() const;
        // The receiver's history as a model for a view, made on first request and owned by
        // the message's statuses; nullptr when it has none.
        CMessageStatusModel *statusModel() const;
    };

    struct MessageNode : Node
    {
        ~MessageNode() override;
        bool isMessage() const override { return true; }
        bool isTransit() const { return dirType == Transit; }
        QDir dir() const { return QDir(dirPath); }
        // The own history of an input message (the empty key); empty when there is none.
        const QList<CMessageStatusModel::Row> &ownRows() const { return statuses.rows(QString()); }
        bool hasOwnStatuses() const { return statuses.hasHistory(QString()); }
        // The own history as a model for a view, made on first request; nullptr when there
        // is none.
        CMessageStatusModel *ownStatuses() const { return statuses.model(QString()); }
        bool unviewed() const;
        bool unprocessed() const;
        bool untransmitted() const;

        MessageDirType dirType = Input;
        CNirtaMessage message;
        CMessageStatuses statuses;
        CTransmitInfo transmitInfo;
        QString dirPath;    // absolute
        QDateTime received; // when the directory was completed (its modification time)
        QList<AbonentNode *> receivers; // owned
        QString senderError;
        QString receiversError;
        QString attachesError;
        int row = -1; // top-level row, kept current by the model
    };

    // A problem found while reading a message directory, for the notifications panel.
    struct Report
    {
        QString title;
        QString text;
        QString messageId;
    };

    enum class LoadMode { Load, Update };

    // Output and transit messages have a row per receiver.
    static bool hasReceiverRows(MessageDirType type) { return type == Output || type == Transit; }

protected:
    ~CMessageNodes() = default;
};

Q_DECLARE_METATYPE(const CMessageNodes::MessageNode *)
Q_DECLARE_METATYPE(CMessageNodes::MessageNode *)
Q_DECLARE_METATYPE(CMessageNodes::Report)
