#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A ".settings" file: settings files of the settings directory gathered by section (a page of
// the settings window, or the program's own ini files) to be carried to another installation.
// The bytes are a compressed data stream of a version and then, until the end, one entry per
// file: section name, file name relative to the settings directory, the file's contents.
// A bundle comes from outside: the reader is bounded and takes all of it or nothing.
namespace SettingsBundle {

constexpr qint32 version = 1;

struct Entry
{
    QString section;
    QString fileName;
    QByteArray contents;

    bool operator==(const Entry &other) const
    {
        return section == other.section && fileName == other.fileName && contents == other.contents;
    }
};

QByteArray write(const QList<Entry> &entries);

// Reads a whole bundle into entries (left empty on any error). The error names the file the
// bytes came from: "Ошибка чтения данных из файла '%1'" for damaged or truncated bytes, the
// version text for another version.
QString read(const QByteArray &bytes, const QString &sourceName, QList<Entry> *entries);

// Whether an entry's file name may be written under the settings directory: relative, in
// plain forward-slash parts, none of them empty, "." or "..".
bool isSafeFileName(const QString &fileName);

} // namespace SettingsBundle
