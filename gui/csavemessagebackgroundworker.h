#pragma once

#include "messages/cmessage.h"

#include <QList>
#include <QString>
#include <QThread>
#include <atomic>

// Restores the stored attachments of a message into the "files" subfolder of a saved-message
// folder, on its own thread. Problems with single attachments (missing, unreadable, damaged,
// wrong checksum) are collected and do not stop the others; a file that cannot be written is
// fatal. A cancelled job removes the whole folder, so no half-saved message is left behind.
class CSaveMessageBackgroundWorker : public QThread
{
    Q_OBJECT

public:
    // messageDir: the message directory holding "files/"; folder: the saved-message folder.
    CSaveMessageBackgroundWorker(const QString &messageDir, const QList<MessageAttach> &attaches,
                                 const QString &folder, QObject *parent = nullptr);
    ~CSaveMessageBackgroundWorker() override;

    // Asks the job to end and waits up to timeoutMs; a thread that does not end in time is
    // terminated, and its folder is removed here instead.
    void stop(int timeoutMs = 5000);
    // Whether the job ended because it was asked to (stop or the end of the application).
    bool wasCancelled() const { return m_cancelled; }
    QString folder() const { return m_folder; }

signals:
    // Percentage of the whole job, emitted when it changes.
    void totalProgress(int progress);
    // A fatal error; the job ends without saveFinished.
    void error(QString error);
    // The end of the job with the collected warnings (empty when there were none). A
    // cancelled job reports only the warnings of its clean-up.
    void saveFinished(QString warnings);

protected:
    void run() override;

private:
    enum AttachResult { AttachDone, AttachStopped, AttachFatal };

    AttachResult restoreAttach(const MessageAttach &attach, QString *warnings, QString *fatal);
    bool stopRequested() const;
    void addDone(qint64 bytes);
    QString removeFolder() const;

    QString m_messageDir;
    QList<MessageAttach> m_attaches;
    QString m_folder;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cancelled{false};
    qint64 m_total = 0;
    qint64 m_done = 0;
    int m_percent = -1;
};
