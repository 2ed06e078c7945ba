#pragma once

#include "messages/attachentry.h"
#include "messages/cmessage.h"
#include "core/messagedirtype.h"

#include <QDir>
#include <QList>
#include <QObject>
#include <functional>

class CAttachesBackgroundWorker;
class CJournal;

// Turns what the operator composed into an outgoing message or a draft on disk. The message
// directory is assembled in a temporary directory of the level's draft tree (or in the
// draft's own directory), the attachments are copied into it on a worker thread, then
// message.info, transmit.info and message.states are written, the directory takes its
// permanent name, the message is journalled and handed to the transport daemon.
//
// Failures are logged under "CNewMessageDialog", where the operator works, and returned as
// the texts to show. A failed attempt leaves the directory as it was before it, so that
// the operator can correct the list and try again.
class COutgoingMessageWriter : public QObject
{
    Q_OBJECT

public:
    // Tells the transport daemon of a message directory completed in a tree.
    using HandOver = std::function<void(MessageDirType tree, const QString &messageDirPath)>;

    enum class State { Failed, Written, Copying };
    struct Result
    {
        State state = State::Failed;
        QString error;      // the operator's text of a failure; empty when there is nothing to say
        QString errorTitle; // the title of its box, empty for the usual warning
    };

    COutgoingMessageWriter(CJournal *journals, HandOver handOver, QObject *parent = nullptr);
    ~COutgoingMessageWriter() override;

    // Continues a stored draft (its directory may be empty when there is none): saving it
    // again keeps its id, sending it makes a new message of it.
    void setDraft(const QString &draftId, const QString &draftDirPath);
    bool editsDraft() const { return m_editsDraft; }

    // The directory the message is being assembled in; empty while there is none.
    QString messageDirPath() const { return m_dirExists ? m_messageDir.absolutePath() : QString(); }
    bool isCopying() const { return m_worker != nullptr; }

    // Sends the message (send) or saves it as a draft. composed carries what the operator
    // wrote: secrecy level, priority, sender, receivers, title, text and deadline; its other
    // fields are not used. Written and Failed are final; Copying ends with finished().
    Result start(const CNirtaMessage &composed, const QList<AttachEntry> &attaches, bool send);
    // Ends a running copy without waiting for its report; what it wrote is undone.
    void stopCopying();
    // Removes the temporary directory of a new message; a draft's own directory stays.
    void discard();

signals:
    void copyProgress(int percent);
    // After a complete copy, before the message is written: the entries as they are stored now.
    void attachesStored(const QList<AttachEntry> &entries);
    // The end of an action that started a copy.
    void finished(const COutgoingMessageWriter::Result &result);
    void newOutput(QDir messageDir);
    void newOutputFromDraft(QDir messageDir);
    void newDraft(QDir messageDir);
    void updateDraft(QString messageId);

private slots:
    void copyErrorReceived(const QString &error);
    void copyingFinished();

private:
    QString checkStoredAttaches(const QList<AttachEntry> &attaches) const;
    Result createMessageDir(const QDir &tree);
    Result startCopy();
    void removeStaleStoredFiles() const;
    Result write();
    CNirtaMessage composedMessage() const;
    void announce(const CNirtaMessage &message, const QDir &dir, bool moved);

    CJournal *m_journals;
    HandOver m_handOver;
    bool m_editsDraft = false;
    QString m_draftId;
    bool m_dirExists = false;
    QDir m_messageDir;
    CAttachesBackgroundWorker *m_worker = nullptr;
    QString m_copyError;
    // The action under way, kept while the copy runs.
    CNirtaMessage m_composed;
    QList<AttachEntry> m_attaches;
    bool m_send = false;
};
