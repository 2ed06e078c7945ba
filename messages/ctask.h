#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class QDataStream;

// A durable work item exchanged with the transport daemon as a small file. The order of
// the virtual operations is that of the other programs' task classes: do not reorder.
class CTask
{
public:
    enum Type {
        MessageStatus = 1,
        OutputMessageDeleted = 2,
        OutputMessageAutoDeleted = 3,
        Warning = 4,
        NewInputMessage = 5,
    };
    static constexpr qint32 formatVersion = 3;

    explicit CTask(int type);
    virtual ~CTask();
    virtual void toDataStream(QDataStream &stream) const = 0;
    virtual QString fromDataStream(QDataStream &stream) = 0;

    int type;
    bool processed = false;
    qint8 flag = 0;

    // A new empty task of a type 1..5, nullptr for any other.
    static CTask *taskFactory(int type);
    QByteArray toByteArray() const;
    static CTask *fromByteArray(const QByteArray &data, QString *error);
    QString save(const QString &filePath, bool overwrite) const;
    // nullptr with an empty error for a file that does not exist.
    static CTask *load(const QString &filePath, QString *error);
    // The next free task file name in a directory ("00000001.task", ...).
    static QString newTaskFileName(const QString &dirPath);
    static void resetNamingCacheForTesting();
};

class CTaskMessageStatus : public CTask
{
public:
    static constexpr qint32 dataVersion = 4;
    CTaskMessageStatus() : CTask(MessageStatus) {}
    void toDataStream(QDataStream &stream) const override;
    QString fromDataStream(QDataStream &stream) override;

    QString messageId;
    qint32 secrecy = 0;
    QString abonent;
    QString sender;
    QDateTime statusTime;
    qint32 status = 0;
    QString comment;
};

class CTaskOutputMessageDeleted : public CTask
{
public:
    static constexpr qint32 dataVersion = 2;
    CTaskOutputMessageDeleted() : CTask(OutputMessageDeleted) {}
    void toDataStream(QDataStream &stream) const override;
    QString fromDataStream(QDataStream &stream) override;

    QString messageId;
    QStringList receivers;
};

class CTaskOutputMessageAutoDeleted : public CTask
{
public:
    static constexpr qint32 dataVersion = 2;
    CTaskOutputMessageAutoDeleted() : CTask(OutputMessageAutoDeleted) {}
    void toDataStream(QDataStream &stream) const override;
    QString fromDataStream(QDataStream &stream) override;

    QString messageId;
    qint32 secrecy = -1;
};

class CTaskWarning : public CTask
{
public:
    static constexpr qint32 dataVersion = 1;
    CTaskWarning() : CTask(Warning) {}
    void toDataStream(QDataStream &stream) const override;
    QString fromDataStream(QDataStream &stream) override;

    QString title;
    QString text;
};

class CTaskNewInputMessage : public CTask
{
public:
    static constexpr qint32 dataVersion = 2;
    CTaskNewInputMessage() : CTask(NewInputMessage) {}
    void toDataStream(QDataStream &stream) const override;
    QString fromDataStream(QDataStream &stream) override;

    qint32 secrecy = 0;
    QString messageId;
    QString sender;
};
