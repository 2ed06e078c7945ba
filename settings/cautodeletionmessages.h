#pragma once

#include <QMap>
#include <QString>

// The automatic deletion rules (autoDeletion.conf): per direction a switch and, per message
// status, whether reaching it deletes the message.
class CAutoDeletionMessages
{
public:
    static constexpr qint32 fileVersion = 1;

    // The statuses the rules are offered for (values of the message status list).
    enum StatusValue { Delivered = 3, Viewed = 5, Saved = 6, Processed = 7, Deleted = 8 };

    struct Rules
    {
        bool enabled = false;
        QMap<int, bool> statuses; // status value -> delete on reaching it; ascending
        bool operator==(const Rules &other) const { return enabled == other.enabled && statuses == other.statuses; }
        bool operator!=(const Rules &other) const { return !(*this == other); }
    };

    // Both directions off, every offered status present and off.
    CAutoDeletionMessages();

    static QList<int> incomingStatuses() { return {Saved, Processed}; }
    static QList<int> outgoingStatuses() { return {Viewed, Saved, Delivered, Processed, Deleted}; }

    Rules incoming;
    Rules outgoing;

    // Whether a message of that direction is deleted once it reaches the status.
    bool deletesIncoming(int status) const { return incoming.enabled && incoming.statuses.value(status, false); }
    bool deletesOutgoing(int status) const { return outgoing.enabled && outgoing.statuses.value(status, false); }

    // A missing file restores the defaults; an error leaves the rules as they were.
    QString load();
    QString save() const;

    QByteArray payload() const;
    static QString fromPayload(const QByteArray &payload, CAutoDeletionMessages *target);

    bool operator==(const CAutoDeletionMessages &other) const
    {
        return incoming == other.incoming && outgoing == other.outgoing;
    }
    bool operator!=(const CAutoDeletionMessages &other) const { return !(*this == other); }
};
