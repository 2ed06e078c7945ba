#pragma once

#include "messages/cmessage.h"

#include <QString>

// One attachment of a message being composed: what goes into message.info, where its
// content comes from and how it reaches the message's files/ directory. The compose
// dialog lists these, the copy worker stores them and the outgoing message writer checks
// them before it writes anything.
struct AttachEntry
{
    enum Kind {
        NewFile = 0,    // a file of the operator's, still to be compressed into the message
        StoredFile = 1, // already stored in this message directory
        ResendFile = 2, // stored in another message, copied over unchanged
    };

    MessageAttach attach;
    // The file the entry's content comes from: the operator's file for kind 0, the stored
    // file (in this or the other message directory) for kinds 1 and 2.
    QString sourcePath;
    int kind = NewFile;
    QString error; // empty when the file is there and sound

    // What is wrong with the entry's file as it is on disk now; empty when nothing.
    QString currentError() const;

    // What is wrong with a stored file: "Файл не найден" or "Файл изменен либо поврежден";
    // empty when it is there with the recorded stored size.
    static QString storedFileError(const QString &path, qint64 storedSize);
    static QString missingFileText();
    static QString damagedFileText();
};
