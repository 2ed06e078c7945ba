#pragma once

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class CMessage;

// The transmission record of one message and its file transmit.info: per receiver whether
// the transport daemon has finished handing the message over, and whether the operator has
// paused it. The daemon maintains value, dateTime and lines; the interface keeps them as read.
class CTransmitInfo
{
public:
    static constexpr qint32 formatVersion = 4;
    // The version before lines were added; still read.
    static constexpr qint32 formatVersionWithoutLines = 3;

    struct Entry
    {
        QString nameKey;
        int value = 0;
        int done = 0; // non-zero once the daemon has finished with this receiver
    };

    CTransmitInfo() = default;
    // One zeroed entry per receiver of the message, in receiver order.
    CTransmitInfo(const CMessage &message, const QDateTime &dateTime);

    void addInfo(const QString &nameKey, int value, int done);
    // Recomputes transmitted: true when every entry is done (also when there is none).
    void updateTransmited();
    // The entry of a receiver (the first one when a key is repeated), nullptr when none.
    const Entry *entry(const QString &nameKey) const;
    void clear();

    // Writes transmit.info into the message directory: directly when the interface may write
    // there, else through the security daemon without waiting. Returns the error text of a
    // direct write, empty otherwise.
    QString save(const QDir &dir) const;
    // Reads transmit.info of the directory. Returns the error text, empty on success.
    QString load(const QDir &dir);

    QByteArray toFileData() const;
    // Reads the bytes of a transmit.info; fileName only goes into the error texts.
    QString fromFileData(const QByteArray &data, const QString &fileName);

    QString messageId;
    bool paused = false;
    bool transmitted = false; // not stored
    QDateTime dateTime;
    QStringList lines;
    QList<Entry> entries;

private:
    void rebuildIndex();

    QHash<QString, int> m_index;
};
