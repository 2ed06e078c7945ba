#pragma once

#include "messages/cmessagestatusmodel.h"

#include <QDir>
#include <QHash>
#include <QString>
#include <QStringList>

class QThread;

// The status histories of one message, one per receiver keyed by the receiver's name key
// (an input message keeps its own history under the empty key), and their file
// message.states. Owns its models; copying copies the histories.
class CMessageStatuses
{
public:
    static constexpr qint32 formatVersion = 4;

    CMessageStatuses() = default;
    CMessageStatuses(const CMessageStatuses &other);
    CMessageStatuses &operator=(const CMessageStatuses &other);
    ~CMessageStatuses();

    // The history of a receiver, nullptr when there is none.
    CMessageStatusModel *model(const QString &nameKey) const;
    // The history of a receiver, created empty when there is none.
    CMessageStatusModel *addModel(const QString &nameKey);
    void removeModel(const QString &nameKey);
    const QHash<QString, CMessageStatusModel *> &statuses() const { return m_statuses; }
    QStringList keys() const { return m_statuses.keys(); }
    bool isEmpty() const { return m_statuses.isEmpty(); }
    void clear();
    // Hands the histories to another thread; call from the thread that owns them.
    void moveToThread(QThread *thread);

    // Writes message.states into the message directory: directly when the directory
    // belongs to the user's secrecy level or every level may be written, else through the
    // security daemon (then without waiting for a result). Returns the error text of a
    // direct write, empty otherwise.
    QString save(const QDir &dir) const;
    // Reads message.states of the directory; a missing file is an empty history, not an
    // error. On failure the histories are left empty. Returns the error text.
    QString load(const QDir &dir);

    // The bytes of message.states.
    QByteArray toFileData() const;
    // Reads the bytes of a message.states; on failure the histories are left empty.
    QString fromFileData(const QByteArray &data);

    QString messageId;

private:
    QHash<QString, CMessageStatusModel *> m_statuses;
};
