#pragma once

#include "messages/attachentry.h"

#include <QDir>
#include <QList>
#include <QMutex>
#include <QThread>
#include <atomic>

class QFile;

// Copies the attachments of a message being assembled into its files/ directory: the
// operator's files compressed block by block, files taken over from another message byte
// for byte. Works on its own copy of the entries; reports by queued signals. A destination
// that already exists is moved into the backup directory first; when anything fails or the
// work is stopped, every file of this run is removed again and every backup moved back,
// so the message directory is left as it was found.
class CAttachesBackgroundWorker : public QThread
{
    Q_OBJECT

public:
    // The default wait of stop() before the thread is killed.
    static constexpr int defaultStopTimeout = 5000;

    CAttachesBackgroundWorker(const QList<AttachEntry> &entries, const QDir &filesDir,
                              const QDir &backupDir, QObject *parent = nullptr);
    ~CAttachesBackgroundWorker() override;

    // Sums the sizes of the entries still to copy and reads the block size and the pause;
    // call before start().
    void init();
    // The pause after each block for the workers initialised from now on, in place of the
    // setting Details/copySleep (whose range starts at 1 ms); a negative value goes back to
    // the setting. For benchmarks, which must tell the copy's own speed from the pause.
    static void setPauseOverride(int ms);
    // Asks the loop to end and waits; a thread that does not end in time is killed.
    void stop(int timeoutMs = defaultStopTimeout);

    // After the end: the entries, those copied now of kind 1 with their stored sizes and sums.
    QList<AttachEntry> entries() const;
    qint64 totalBytes() const { return m_total; }
    // Whether the run ended by an error or by a stop; the entries are then as given.
    bool failed() const { return m_failed; }
    bool cancelled() const { return m_cancelled; }

signals:
    void totalProgress(int progress);
    void error(QString error);
    void copyingFinished();

protected:
    void run() override;

private:
    struct Undo
    {
        QString newFile;    // written by this run
        QString backupFile; // where the file it replaced was moved, empty when none
        QString target;
    };

    bool stopRequested() const;
    QString copyEntry(AttachEntry &entry, QList<Undo> *undo);
    // target is open on a descriptor; targetPath names it.
    QString copyBlocks(AttachEntry &entry, QFile &source, QFile &target, const QString &targetPath);
    QString rollback(const QList<Undo> &undo) const;
    void addProgress(qint64 bytes);

    mutable QMutex m_mutex; // guards m_entries between the threads
    QList<AttachEntry> m_entries;
    QDir m_filesDir;
    QDir m_backupDir;
    qint64 m_total = 0;
    qint64 m_copied = 0;
    int m_lastProgress = -1;
    int m_blockSize = 0;
    int m_sleepMs = 0;
    bool m_initialized = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_cancelled{false};
};
