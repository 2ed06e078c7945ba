/*
 * Turns a list of settings entries into one compressed byte array and back. write streams the
 * version and then each entry's section, file name and contents through a pinned QDataStream, then
 * compresses the buffer with qCompress. read reverses this with ConfFile::uncompress and
 * ConfFile::checkVersion, and reads entries until the stream ends. isSafeFileName stands apart and
 * judges one entry's file name.
 */
#include "formats/settingsbundle.h"

#include "formats/conffile.h"
#include "formats/datastream.h"

#include <QBuffer>
#include <QDataStream>

namespace SettingsBundle {

QByteArray write(const QList<Entry> &entries)
{
    QByteArray payload;
    {
        // The stream has its own scope so that it is destroyed before payload is handed to
        // qCompress.
        QDataStream out(&payload, QIODevice::WriteOnly);
        Global::pinStream(out);
        out << version;
        for (const Entry &entry : entries)
            out << entry.section << entry.fileName << entry.contents;
    }
    return qCompress(payload);
}

QString read(const QByteArray &bytes, const QString &sourceName, QList<Entry> *entries)
{
    entries->clear();
    const QString damaged = QStringLiteral("Ошибка чтения данных из файла '%1'").arg(sourceName);
    const QByteArray payload = ConfFile::uncompress(bytes);
    if (payload.isEmpty())
        return damaged;
    QDataStream in(payload);
    Global::pinStream(in);
    const QString versionError = ConfFile::checkVersion(in, version, damaged);
    if (!versionError.isEmpty())
        return versionError;
    // Entries collect in a local list, so a failure partway leaves *entries as cleared above
    // rather than partly filled.
    QList<Entry> read;
    while (!in.atEnd()) {
        Entry entry;
        in >> entry.section >> entry.fileName >> entry.contents;
        if (in.status() != QDataStream::Ok)
            return damaged;
        read << entry;
    }
    *entries = read;
    return QString();
}

bool isSafeFileName(const QString &fileName)
{
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\'))
        || fileName.contains(QChar(0)) || fileName.contains(QLatin1Char(':')))
        return false;
    // Splitting exposes empty parts: "a//b" gives "a", "", "b", and "a/" ends with "", so both are
    // refused.
    const QStringList parts = fileName.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace SettingsBundle
