/*
 * Checks an attachment's file on disk and supplies the two error texts that the checks return.
 */
#include "messages/attachentry.h"

#include <QFileInfo>

QString AttachEntry::currentError() const
{
    // A new file is only checked for existence, since no stored size exists for it yet. Stored and
    // resent files are compared with their recorded stored size.
    if (kind == NewFile)
        return QFileInfo(sourcePath).isFile() ? QString() : missingFileText();
    return storedFileError(sourcePath, attach.storedSize);
}

QString AttachEntry::storedFileError(const QString &path, qint64 storedSize)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return missingFileText();
    // Only the size is compared, so a change that keeps the size is not detected here.
    if (info.size() != storedSize)
        return damagedFileText();
    return QString();
}

QString AttachEntry::missingFileText()
{
    return QStringLiteral("Файл не найден");
}

QString AttachEntry::damagedFileText()
{
    return QStringLiteral("Файл изменен либо поврежден");
}
