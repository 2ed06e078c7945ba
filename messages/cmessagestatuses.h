#pragma once

#include "messages/cmessagestatusmodel.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QThread;

// The status histories of one message, one per receiver keyed by the receiver's name key
// (an input message keeps its own history under the empty key), and their file
// message.states. Copying copies the histories.
//
// A model holds every message in memory and only an open dialog ever shows a history, so
// the histories are kept as plain rows and a CMessageStatusModel is made for a key only
// when model() or addModel() asks for it; from then on that model holds the key's history
// and every other access goes through it. The read and change functions below never make
// a model.
class CMessageStatuses
{
public:
    using Row = CMessageStatusModel::Row;
    static constexpr qint32 formatVersion = 4;

    CMessageStatuses() = default;
    CMessageStatuses(const CMessageStatuses &other);
    CMessageStatuses &operator=(const CMessageStatuses &other);
    ~CMessageStatuses();

    // --- Without models -----------------------------------------------------------------
    bool hasHistory(const QString &nameKey) const;
    // The history of a receiver, oldest first; empty when there is none. Valid until the
    // histories change.
    const QList<Row> &rows(const QString &nameKey) const;
    QStringList keys() const { return m_histories.keys(); }
    int count() const { return m_histories.size(); }
    bool isEmpty() const { return m_histories.isEmpty(); }
    // Appends a status to a receiver's history, which is created when there is none. A
    // model of the key announces the new row to its views.
    void addStatus(const QString &nameKey, const QDateTime &dateTime, int status,
                   const QString &comment = QString());
    // Removes the newest status of a receiver's history, if any.
    void removeLastStatus(const QString &nameKey);
    void removeHistory(const QString &nameKey);
    void clear();

    // --- Models for views ---------------------------------------------------------------
    // The history of a receiver as a model, made on first request (in the calling thread);
    // nullptr when there is no history. Owned by this object.
    CMessageStatusModel *model(const QString &nameKey) const;
    // The same, creating an empty history when there is none.
    CMessageStatusModel *addModel(const QString &nameKey);
    // Hands the models made so far to another thread; call from the thread that owns them.
    void moveToThread(QThread *thread);

    // --- File ---------------------------------------------------------------------------
    // Writes message.states into the message directory: directly when the directory
    // belongs to the user's secrecy level or every level may be written, else through the
    // security daemon (then without waiting for a result). Returns the error text of a
    // direct write, empty otherwise.
    QString save(const QDir &dir) const;
    // Reads message.states of the directory; a missing file is an empty history, not an
    // error. On failure the histories are left empty. Returns the error text. A key read
    // that equals one of knownKeys is stored as that string, so that a message and its
    // histories keep one copy of each receiver's key.
    QString load(const QDir &dir, const QSet<QString> &knownKeys = QSet<QString>());

    // The bytes of message.states.
    QByteArray toFileData() const;
    // Reads the bytes of a message.states; on failure the histories are left empty.
    QString fromFileData(const QByteArray &data, const QSet<QString> &knownKeys = QSet<QString>());

    QString messageId;

private:
    struct History
    {
        QList<Row> rows;                      // the history while there is no model
        CMessageStatusModel *model = nullptr; // once made, the history itself
    };
    static const QList<Row> &rowsOf(const History &history);
    void dropCopiedModels();

    // Mutable because model() makes models of a const object: a view of a history does not
    // change it. The hash's iteration order is the order of the file.
    mutable QHash<QString, History> m_histories;
};
