#pragma once

#include <QDateTime>
#include <QDir>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

class QDataStream;

// A sender or receiver of a message: the name shown to the operator and its name key,
// the identity the address book uses.
struct MessageAbonent
{
    MessageAbonent() = default;
    // The key is derived from the name the way the address book derives it.
    explicit MessageAbonent(const QString &name);
    MessageAbonent(const QString &name, const QString &nameKey);

    bool operator==(const MessageAbonent &other) const
    {
        return name == other.name && nameKey == other.nameKey;
    }
    bool operator!=(const MessageAbonent &other) const { return !(*this == other); }

    QString name;
    QString nameKey;
};
Q_DECLARE_METATYPE(MessageAbonent)

// One attachment as the message file records it; the stored copy is files/<fileName>.
struct MessageAttach
{
    bool operator==(const MessageAttach &other) const;
    bool operator!=(const MessageAttach &other) const { return !(*this == other); }

    // Where the stored copy lies inside a message directory.
    QString storedPath(const QDir &messageDir) const;

    QString fileName;
    QString md5;       // lower-case hex MD5 of the source content
    QString storedMd5; // lower-case hex MD5 of the compressed blocks as stored
    qint64 size = 0;
    qint64 storedSize = 0;
};

// Makes MessageDirType, MessageAbonent and CMessageStatusModel::Status usable in queued
// signals. Safe to call often and from any thread; every message constructor calls it.
void registerMessageMetaTypes();

// The message record and its file message.info. The order of the virtual operations is that
// of the other programs' message classes: do not reorder.
class CMessage
{
public:
    enum Priority : int { Low = 0, Normal = 1, High = 2 };
    static constexpr qint32 formatVersion = 4;

    explicit CMessage(int messageType);
    virtual ~CMessage();
    // The subclass's own part of the message file; the base has none.
    virtual void toDataStream(QDataStream &stream) const;
    virtual QString fromDataStream(QDataStream &stream);

    // Writes message.info into the directory, creating it; renews created and, when empty,
    // gives the message its id. Returns the error text, empty on success.
    QString save(const QDir &dir);
    // Reads message.info of the directory. Returns the error text, empty on success; on
    // failure the fields read so far stay set.
    QString load(const QDir &dir);

    // The bytes of message.info for the fields as they are (save without its side effects).
    QByteArray toFileData() const;
    // Reads the bytes of a message.info; fileName only goes into the error texts. Sets size
    // from the length of data and the attachments' stored sizes.
    QString fromFileData(const QByteArray &data, const QString &fileName);

    // The display name of a priority; empty for a value outside the enumeration.
    static QString priorityName(Priority priority);
    static QString priorityName(int priority) { return priorityName(Priority(priority)); }
    static QStringList priorityNames();

    // "zzzssmmhhyyMMdd" of the time followed by a random number as "%010d".
    static QString newId(const QDateTime &localTime);
    // The next free eight-digit directory name in a tree, empty when the next 100 are taken.
    static QString newDirName(const QDir &tree);
    // A free "_<random>" name for assembling a message in a tree, empty after 100 tries.
    static QString newTempDirName(const QDir &tree);
    static void resetDirNamingForTesting();

    int messageType;
    QString id;
    QString filePath;
    int secrecyLevel = 0;
    int priority = Normal;
    QDateTime created;
    QDateTime createdUtc;
    MessageAbonent sender;
    QList<MessageAbonent> receivers;
    QList<MessageAttach> attaches;
    qint64 size = 0;

private:
    void writeBase(QDataStream &stream) const;
    void readBase(QDataStream &stream);
};

// The only message kind: title, text and an optional answer deadline.
class CNirtaMessage : public CMessage
{
public:
    static constexpr qint32 dataVersion = 1;

    explicit CNirtaMessage(int messageType = 1);
    void toDataStream(QDataStream &stream) const override;
    QString fromDataStream(QDataStream &stream) override;

    QString title;
    QString text;
    QDateTime deadline; // null: no deadline
};
