#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Reads the logs export archive (qint32 version 1, then framed qCompress records of a
// QString name and a QByteArray content). An archive is outside input: lengths are checked
// against what is there before anything is allocated for them.
class CLogsArchiveReader
{
public:
    // Entries larger than this when unpacked are taken as damaged.
    static constexpr qint64 defaultMaxEntrySize = 512ll * 1024 * 1024;

    enum Result {
        Entry,   // name and content are set
        Damaged, // this entry is unreadable; the next one can still be read
        Cut,     // the archive ends inside an entry: nothing more can be framed
        End
    };

    explicit CLogsArchiveReader(QIODevice *device, qint64 maxEntrySize = defaultMaxEntrySize);

    // Reads the version; false when the archive is too short to have one.
    bool readVersion(qint32 *version);
    Result next(QString *name, QByteArray *content);
    // Where the next entry starts, as the damage messages tell it.
    qint64 position() const;

    // Whether an entry name stays below the directory it is unpacked into: relative, without
    // a ".." step, and naming something other than that directory.
    static bool isSafeName(const QString &name);

private:
    bool readExactly(char *data, qint64 size);

    QIODevice *m_device;
    qint64 m_maxEntrySize;
};
