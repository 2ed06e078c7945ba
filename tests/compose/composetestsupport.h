#pragma once

#include "messages/cattachstore.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "tests/messages/attachtestsupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

// Files and stored messages the compose and message-writing tests start from, and what they
// check of a message written.
namespace ComposeTest {

// Bytes that do not compress: the stored file is at least as long as the source.
inline QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(random.bounded(256));
    return data;
}

// Bytes that compress well, with some variation between blocks.
inline QByteArray text(int size, quint32 seed)
{
    return AttachTest::noisyText(size, seed, QStringLiteral("Строка %1 донесения: "), 10);
}

using AttachTest::md5;
using AttachTest::readFile;
using AttachTest::writeFile;

// The source content of a stored attachment, or "<broken: error>".
inline QByteArray restored(const QString &storedPath, const QString &expectedMd5, const QString &scratchDir)
{
    const QString target = QDir(scratchDir).absoluteFilePath(QStringLiteral("restored.bin"));
    const QString error = CAttachStore::restore(storedPath, target, expectedMd5);
    const QByteArray content = error.isEmpty() ? readFile(target) : ("<broken: " + error.toUtf8() + ">");
    QFile::remove(target);
    return content;
}

// Writes a message with the given attachments stored in its files/ directory.
inline QString storeMessage(CNirtaMessage *message, const QDir &dir, const QList<QPair<QString, QByteArray>> &files,
                            const QString &scratchDir)
{
    message->attaches.clear();
    for (const auto &file : files) {
        const QString source = QDir(scratchDir).absoluteFilePath(QStringLiteral("source-") + file.first);
        if (!writeFile(source, file.second))
            return QStringLiteral("cannot write ") + source;
        MessageAttach attach;
        attach.fileName = file.first;
        QDir().mkpath(dir.absoluteFilePath(QStringLiteral("files")));
        const QString error = CAttachStore::store(source, attach.storedPath(dir), &attach);
        QFile::remove(source);
        if (!error.isEmpty())
            return error;
        message->attaches << attach;
    }
    return message->save(dir);
}

// The histories of a message just written: one "Created" row for each of the receiver keys,
// dated with the message's creation. Returns what differs, empty when nothing does.
inline QString createdHistoriesMismatch(const QDir &dir, const CMessage &message, QStringList keys)
{
    CMessageStatuses statuses;
    const QString error = statuses.load(dir);
    if (!error.isEmpty())
        return error;
    if (statuses.messageId != message.id)
        return QStringLiteral("the histories of message ") + statuses.messageId;
    QStringList found = statuses.keys();
    found.sort();
    keys.sort();
    if (found != keys)
        return QStringLiteral("histories of ") + found.join(QStringLiteral(", "));
    for (const QString &key : qAsConst(keys)) {
        const QList<CMessageStatusModel::Row> rows = statuses.model(key)->rows();
        if (rows.size() != 1 || rows.first().status != CMessageStatusModel::Created
            || rows.first().dateTimeUtc.toMSecsSinceEpoch() != message.created.toMSecsSinceEpoch())
            return QStringLiteral("the history of ") + key;
    }
    return QString();
}

} // namespace ComposeTest
