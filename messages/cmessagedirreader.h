#pragma once

#include "messages/cmessagenodes.h"

#include <QSet>

// Reads one message directory (message.info, message.states, transmit.info and the stored
// attachments) and cross-checks what it finds. Touches no model, so any thread may read.
class CMessageDirReader : public CMessageNodes
{
public:
    // nullptr when the message cannot be shown; the problems go into reports. Names and
    // name keys equal to one in sharedNames take that copy, new ones are added to it: a load
    // keeps one copy of each abonent's strings, however many messages name it.
    // treeChecked: the caller found dir directly in a message tree that lies inside the data
    // directory, so only dir itself is left to check.
    // leftover: set to why the message could not be read when dir is a directory of a complete
    // tree without its message file (what an interrupted write leaves); reading deletes
    // nothing, the caller decides (removeLeftover).
    static MessageNode *read(MessageDirType dirType, const QDir &dir, LoadMode mode, QList<Report> *reports,
                             QSet<QString> *sharedNames = nullptr, bool treeChecked = false, QString *leftover = nullptr);

    // Removes a leftover directory read() reported, logging why.
    static void removeLeftover(const QString &path, const QString &loadError);

    // The kind of message in the titles of load errors ("входящего сообщения", ...).
    static QString loadErrorTitle(MessageDirType dirType);

private:
    struct Reading;

    // False when dir is a link, or lies outside the data directory unless treeChecked.
    static bool mayRead(const Reading &r, bool treeChecked);
    static bool loadMessage(const Reading &r, const QDir &dir, CNirtaMessage *message, QString *leftover);
    static bool levelMatches(const Reading &r, const CNirtaMessage &m);
    static void loadStatuses(const Reading &r, const QDir &dir, MessageNode *node);
    // Empty when the statuses just loaded may be shown.
    static QString statusesProblem(const Reading &r, const MessageNode *node, const QString &loadError);
    static void loadTransmitInfo(const Reading &r, const QDir &dir, MessageNode *node);
    static void checkTransmitReceivers(const Reading &r, MessageNode *node);
    static void setReceivedAndProgress(MessageNode *node);
    static void buildReceivers(MessageNode *node);
    static void checkAttaches(MessageNode *node);
};
