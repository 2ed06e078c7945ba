/*
 * Runs on its own thread to bring a message's new and resent attachments into its files/
 * directory. run copies each entry that is not yet stored through copyEntry and copyBlocks. New
 * files are compressed block by block through CAttachPipeline; resent files are copied byte for
 * byte and checked against their recorded sum. Each copied entry then becomes a StoredFile. Every
 * replaced file is first moved into the backup directory and recorded as an Undo step. On error or
 * cancel, rollback undoes the steps. On success, the updated entries are published under m_mutex
 * and the backups are removed.
 */
#include "messages/cattachesbackgroundworker.h"

#include "core/applicationclosing.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "formats/cmd5.h"
#include "messages/cattachpipeline.h"
#include "messages/cattachstore.h"
#include "messages/messagefiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QtEndian>

namespace {

const QString category = QStringLiteral("CAttachesBackgroundWorker");

// -1 means no override. Each worker reads the value in its init, so a change affects workers
// initialised afterwards.
std::atomic<int> pauseOverride{-1};

// A name taken over from another station's message file must not lead out of files/.
bool isPlainFileName(const QString &name)
{
    // Rejects empty names, dot names, path separators of either kind and NUL.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The sum recorded as storedMd5 covers the compressed blocks, not the record lengths
// between them: walks the records of a stored file as its bytes go by.
class StoredSum
{
public:
    // Treats the stored bytes as records, each a 4-byte big-endian length followed by that many
    // bytes. m_header and m_remaining carry over between calls, so a header or record may be split
    // across reads. Example: 00 00 00 03 'a' 'b' 'c' adds only "abc" to the sum.
    void add(const char *data, qint64 size)
    {
        while (size > 0) {
            if (m_remaining == 0) {
                m_header[m_headerFill++] = *data++;
                --size;
                if (m_headerFill == 4) {
                    m_remaining = qFromBigEndian<quint32>(m_header);
                    m_headerFill = 0;
                }
                continue;
            }
            const qint64 take = qMin<qint64>(size, m_remaining);
            m_md5.addData(data, int(take));
            data += take;
            size -= take;
            m_remaining -= take;
        }
    }
    // Empty when the bytes did not end after a whole record.
    QString result() const
    {
        // A partial header or a short last record leaves state behind, and the result is then
        // empty.
        return m_headerFill == 0 && m_remaining == 0 ? m_md5.hexResult() : QString();
    }

private:
    CMd5 m_md5;
    char m_header[4] = {};
    int m_headerFill = 0;
    qint64 m_remaining = 0;
};

} // namespace

CAttachesBackgroundWorker::CAttachesBackgroundWorker(const QList<AttachEntry> &entries, const QDir &filesDir,
                                                     const QDir &backupDir, QObject *parent)
    : QThread(parent), m_entries(entries), m_filesDir(filesDir), m_backupDir(backupDir)
{
}

CAttachesBackgroundWorker::~CAttachesBackgroundWorker()
{
    if (isRunning())
        stop();
}

void CAttachesBackgroundWorker::init()
{
    NIRTA_TRACE;
    // Counts the bytes of exactly the entries that run copies, so progress can reach 100.
    m_total = 0;
    for (const AttachEntry &entry : qAsConst(m_entries)) {
        if (entry.kind != AttachEntry::StoredFile)
            m_total += QFileInfo(entry.sourcePath).size();
    }
    m_blockSize = CAttachStore::blockSize();
    const int pause = pauseOverride.load();
    // Without an override, the configured copySleep pause is used.
    m_sleepMs = pause >= 0 ? pause : int(Keys::copySleep);
    m_initialized = true;
}

void CAttachesBackgroundWorker::setPauseOverride(int ms)
{
    pauseOverride.store(ms);
}

void CAttachesBackgroundWorker::stop(int timeoutMs)
{
    NIRTA_TRACE;
    m_stop = true;
    // The thread sees m_stop only between blocks. A thread that has not ended within the timeout
    // is terminated.
    if (!wait(timeoutMs)) {
        Global::log(category, QStringLiteral("Поток не остановился вовремя. Поток будет убит."));
        terminate();
        wait();
    }
}

QList<AttachEntry> CAttachesBackgroundWorker::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

bool CAttachesBackgroundWorker::stopRequested() const
{
    return m_stop || Global::applicationClosing();
}

void CAttachesBackgroundWorker::run()
{
    NIRTA_TRACE;
    if (!m_initialized)
        init();
    // run works on a copy, so entries() keeps returning the old list to other threads until the
    // whole run succeeds.
    QList<AttachEntry> work = entries();
    QList<Undo> undo;
    QString errorText;
    for (AttachEntry &entry : work) {
        if (entry.kind == AttachEntry::StoredFile)
            continue;
        if (stopRequested()) {
            m_cancelled = true;
            break;
        }
        errorText = copyEntry(entry, &undo);
        // The loop stops at the first error or cancel; copyBlocks may set m_cancelled.
        if (!errorText.isEmpty() || m_cancelled)
            break;
    }

    if (errorText.isEmpty() && !m_cancelled) {
        QMutexLocker lock(&m_mutex);
        m_entries = work;
        // The files replaced by this run are not needed any more.
        Global::removeTree(m_backupDir.absolutePath());
    } else {
        // rollback runs even when nothing failed mid-copy but the run was cancelled, so a
        // cancelled run leaves files/ as it was.
        const QString rollbackErrors = rollback(undo);
        // A backup that could not be moved back is the only copy left: keep it.
        if (m_backupDir.exists())
            QDir().rmdir(m_backupDir.absolutePath());
        if (!errorText.isEmpty()) {
            m_failed = true;
            // An error is emitted with any rollback errors appended. A cancel only logs its
            // rollback errors.
            emit error(errorText + rollbackErrors);
        } else if (!rollbackErrors.isEmpty()) {
            Global::log(category, QStringLiteral("Копирование вложений остановлено.%1").arg(rollbackErrors));
        }
    }
    // Emitted in every case, after error when there was one.
    emit copyingFinished();
}

QString CAttachesBackgroundWorker::copyEntry(AttachEntry &entry, QList<Undo> *undo)
{
    const QString fileName = entry.attach.fileName;
    if (!isPlainFileName(fileName))
        return QStringLiteral("Недопустимое имя вложения '%1'").arg(fileName);
    QFile source(entry.sourcePath);
    // A FIFO or a device would block the thread or never end.
    if (MessageFiles::isSpecialFile(entry.sourcePath) || !source.open(QIODevice::ReadOnly))
        return QStringLiteral("Не удалось открыть файл %1 для чтения").arg(entry.sourcePath);

    Undo step;
    step.target = m_filesDir.absoluteFilePath(fileName);
    const QFileInfo existing(step.target);
    // A dangling symlink reports exists() as false, so isSymLink makes sure it is moved aside as
    // well.
    if (existing.exists() || existing.isSymLink()) {
        const QString backup = m_backupDir.absoluteFilePath(fileName);
        Global::makeDir(m_backupDir);
        // QFile::rename fails when the destination exists, so a stale backup is removed first.
        QFile::remove(backup); // left by a run that did not end
        if (!QFile::rename(step.target, backup))
            return QStringLiteral("Ошибка создания резервной копии: не удалось переименовать файл %1 в %2")
                .arg(step.target, backup);
        step.backupFile = backup;
    }
    // Other operators of the level may write into the draft: the copy is a file made now.
    QFile target;
    // The step is still recorded on failure, so rollback moves the backup back.
    if (!Global::openNewFile(step.target, true, &target).isEmpty()) {
        undo->append(step);
        return QStringLiteral("Не удалось открыть файл %1 для записи").arg(step.target);
    }
    // newFile is set only once the file exists, so rollback never deletes a file this run did not
    // create.
    step.newFile = step.target;
    undo->append(step);
    return copyBlocks(entry, source, target, step.target);
}

QString CAttachesBackgroundWorker::copyBlocks(AttachEntry &entry, QFile &source, QFile &target,
                                             const QString &targetPath)
{
    const bool compress = entry.kind == AttachEntry::NewFile;
    const auto writeError = [&] {
        return QStringLiteral("Ошибка записи данных в файл %1. %2").arg(targetPath, target.errorString());
    };
    const int blockSize = m_blockSize > 0 ? m_blockSize : CAttachStore::blockSize();
    // The compression level depends on the source size.
    const int level = CAttachStore::compressionLevel(source.size());
    CAttachPipelineWriter writer(&target, level,
                                 compress ? CAttachPipelineWriter::workersFor(level, source.size(), blockSize) : 0);
    StoredSum copiedSum;
    // The pause is taken on this thread only: the workers go on compressing meanwhile.
    const auto blockDone = [this](qint64 bytes) {
        addProgress(bytes);
        if (m_sleepMs > 0)
            QThread::msleep(ulong(m_sleepMs));
    };

    if (compress) {
        bool stopped = false;
        const QString error = CAttachPipeline::storeBlocks(
            &source, source.fileName(), &writer, blockSize, targetPath, [this] { return stopRequested(); }, blockDone,
            &stopped);
        // A stop returns an empty error with m_cancelled set, so run treats it as a cancel and
        // rolls back.
        if (stopped)
            m_cancelled = true;
        if (!error.isEmpty() || stopped)
            return error;
    } else {
        QByteArray buffer(blockSize, Qt::Uninitialized);
        for (;;) {
            if (stopRequested()) {
                m_cancelled = true;
                return QString();
            }
            const qint64 n = source.read(buffer.data(), buffer.size());
            if (n < 0)
                return QStringLiteral("Ошибка чтения данных из файла %1. %2").arg(source.fileName(), source.errorString());
            if (n == 0)
                break;
            // The sum skips the record lengths, so it can be compared with the recorded storedMd5.
            copiedSum.add(buffer.constData(), n);
            if (!Global::writeAll(&target, QByteArray::fromRawData(buffer.constData(), int(n))))
                return writeError();
            blockDone(n);
        }
    }
    // A full disk shows when the last buffered bytes go out.
    if (compress ? !writer.finish() : !target.flush())
        return writeError();
    target.close();

    // A new file takes both sums and its original size from the writer.
    if (compress) {
        entry.attach.md5 = writer.md5();
        entry.attach.storedMd5 = writer.storedMd5();
        entry.attach.size = writer.sourceBytes();
    } else if (!entry.attach.storedMd5.isEmpty()
               && copiedSum.result() != entry.attach.storedMd5.toLower()) {
        // Taken over unchanged means the recorded sums must still describe the bytes.
        return QStringLiteral("Контрольная сумма файла '%1' не совпадает с оригинальной").arg(source.fileName());
    }
    // The stored size is taken from the file as written; storedFileError later compares against
    // it.
    entry.attach.storedSize = QFileInfo(targetPath).size();
    // The entry now points at its stored copy, so a later run skips it.
    entry.kind = AttachEntry::StoredFile;
    entry.sourcePath = targetPath;
    entry.error.clear();
    return QString();
}

void CAttachesBackgroundWorker::addProgress(qint64 bytes)
{
    m_copied += bytes;
    // Example: total 200 with 50 copied gives 25. A total of 0 gives 100. The value is capped at
    // 100 because a source may grow after init. A signal is emitted only when the percent changes.
    const int progress = m_total > 0 ? int(qMin<qint64>(100, m_copied * 100 / m_total)) : 100;
    if (progress != m_lastProgress) {
        m_lastProgress = progress;
        emit totalProgress(progress);
    }
}

QString CAttachesBackgroundWorker::rollback(const QList<Undo> &undo) const
{
    QString errors;
    // Steps are undone newest first, the reverse of the order they were made.
    for (auto it = undo.crbegin(); it != undo.crend(); ++it) {
        if (!it->newFile.isEmpty() && QFileInfo::exists(it->newFile)) {
            QFile file(it->newFile);
            if (!file.remove())
                errors += QStringLiteral("\nОшибка удаления нового вложения: %1. %2").arg(it->newFile, file.errorString());
        }
        // The new file was deleted just above, so the rename back to the target path is not
        // blocked by it.
        if (!it->backupFile.isEmpty() && !QFile::rename(it->backupFile, it->target))
            errors += QStringLiteral("\nОшибка восстановления из резервной копии: не удалось переименовать файл %1 в %2")
                          .arg(it->backupFile, it->target);
    }
    return errors;
}
