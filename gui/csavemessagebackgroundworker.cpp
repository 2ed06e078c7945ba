/*
 * Restores each attachment of a stored message on its own thread. For each file, restoreAttach
 * reads the copy under the message's "files/" through CAttachPipelineReader block by block, writes
 * it into "files/" of the target folder and compares its MD5 with the recorded one, returning
 * Done, Stopped or Fatal. run loops over m_attaches and, when it returns normally, emits either
 * error or saveFinished. Progress is summed in m_done against m_total with MessageFiles::addSizes
 * and emitted as a percentage by addDone. stopRequested is polled before each file and each block;
 * stop, called from the owning thread, sets m_stop and may terminate the thread, after which it
 * removes the folder itself.
 */
#include "gui/csavemessagebackgroundworker.h"

#include "core/applicationclosing.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "messages/cattachpipeline.h"
#include "messages/cattachstore.h"
#include "messages/messagefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Tag of this class's log entries.
const QString category = QStringLiteral("CSaveMessageBackgroundWorker");

// The record of a message from another station names the files; only a plain name can be
// a file of "files/", and only a plain name keeps the restored copy inside the folder.
bool isPlainFileName(const QString &name)
{
    // Rejects empty names, ".", "..", any '/' and NUL, so a name like "../x" cannot point outside
    // "files/" on either side.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

// Negative recorded sizes count as zero, matching the clamping in run and restoreAttach.
CSaveMessageBackgroundWorker::CSaveMessageBackgroundWorker(const QString &messageDir,
                                                           const QList<MessageAttach> &attaches,
                                                           const QString &folder, QObject *parent)
    : QThread(parent), m_messageDir(messageDir), m_attaches(attaches), m_folder(folder)
{
    // The sizes come from the message record; a hostile one must not wrap the total.
    for (const MessageAttach &attach : attaches)
        m_total = MessageFiles::addSizes(m_total, qMax<qint64>(0, attach.size));
}

CSaveMessageBackgroundWorker::~CSaveMessageBackgroundWorker()
{
    // Qt does not allow destroying a running QThread, so the destructor stops it first, waiting up
    // to the default timeout.
    if (isRunning())
        stop();
}

void CSaveMessageBackgroundWorker::stop(int timeoutMs)
{
    NIRTA_TRACE;
    m_stop = true;
    requestInterruption();
    // A negative timeout waits 0 ms. The early return covers a thread that was not running or
    // ended in time; run has then done its own clean-up.
    if (!isRunning() || wait(ulong(qMax(0, timeoutMs))))
        return;
    Global::log(category, QStringLiteral("Поток не остановился вовремя. Поток будет убит."));
    terminate();
    // Waiting after terminate makes sure the thread is gone before the folder is touched.
    wait();
    // The thread had no chance to clean up after itself.
    m_cancelled = true;
    const QString failure = removeFolder();
    if (!failure.isEmpty())
        Global::log(category, failure);
}

bool CSaveMessageBackgroundWorker::stopRequested() const
{
    // Also true while the application closes, so a save in progress ends by itself.
    return m_stop || isInterruptionRequested() || Global::applicationClosing();
}

void CSaveMessageBackgroundWorker::addDone(qint64 bytes)
{
    m_done = MessageFiles::addSizes(m_done, bytes);
    // With m_total 200 and m_done 150 the percent is 75; a zero total reads as 100. The signal is
    // sent only when the value changes.
    const int percent = m_total > 0 ? int(qMin<qint64>(100, m_done * 100 / m_total)) : 100;
    if (percent != m_percent) {
        m_percent = percent;
        emit totalProgress(percent);
    }
}

QString CSaveMessageBackgroundWorker::removeFolder() const
{
    QDir folder(m_folder);
    // A folder that does not exist counts as removed, so a repeated removal reports nothing.
    if (!folder.exists() || folder.removeRecursively())
        return QString();
    return QStringLiteral("Не удалось очистить каталог '%1'").arg(m_folder);
}

void CSaveMessageBackgroundWorker::run()
{
    NIRTA_TRACE;
    QString warnings;
    m_done = 0;
    // -1 is never a percentage, so the first addDone always emits.
    m_percent = -1;
    const QDir files(QDir(m_folder).absoluteFilePath(MessageFiles::filesDirName()));
    // With no attachments no "files/" is created.
    if (!m_attaches.isEmpty() && !Global::makeDir(files)) {
        emit error(QStringLiteral("Ошибка сохранения сообщения %1. Не удалось создать каталог %2")
                       .arg(m_messageDir, files.absolutePath()));
        return;
    }
    for (const MessageAttach &attach : qAsConst(m_attaches)) {
        const qint64 doneBefore = m_done;
        QString fatal;
        // Checking before each file skips every remaining one once a stop is asked for.
        const AttachResult result = stopRequested() ? AttachStopped : restoreAttach(attach, &warnings, &fatal);
        if (result == AttachFatal) {
            emit error(fatal);
            return;
        }
        if (result == AttachStopped) {
            m_cancelled = true;
            break;
        }
        // A file cut short or skipped still counts as done for the progress of the job.
        addDone(qMax<qint64>(0, doneBefore + qMax<qint64>(0, attach.size) - m_done));
    }
    // A request that arrives after the last file still cancels, so the folder is removed.
    if (!m_cancelled && stopRequested())
        m_cancelled = true;
    if (m_cancelled) {
        const QString failure = removeFolder();
        if (!failure.isEmpty())
            Global::log(category, failure);
        emit saveFinished(failure.isEmpty() ? QString() : failure + QLatin1Char('\n'));
        return;
    }
    // With no attachments nothing has called addDone yet; this call emits the final value, 100
    // when m_total is 0.
    addDone(0);
    emit saveFinished(warnings);
}

CSaveMessageBackgroundWorker::AttachResult
CSaveMessageBackgroundWorker::restoreAttach(const MessageAttach &attach, QString *warnings, QString *fatal)
{
    NIRTA_TRACE;
    const QString name = attach.fileName;
    const QDir messageDir(m_messageDir);
    const QString storedPath = messageDir.absoluteFilePath(MessageFiles::filesDirName() + QLatin1Char('/') + name);
    // A name that is not plain, or a stored path that is not a regular file, only adds a warning;
    // the job goes on.
    if (!isPlainFileName(name) || !QFileInfo(storedPath).isFile()) {
        *warnings += QStringLiteral("Вложение '%1' отсутвует\n").arg(name);
        return AttachDone;
    }
    QFile stored(storedPath);
    // Files MessageFiles::isSpecialFile flags are never opened, so they end with the "cannot open"
    // warning.
    bool opened = !MessageFiles::isSpecialFile(storedPath) && stored.open(QIODevice::ReadOnly);
    if (!opened && !MessageFiles::isSpecialFile(storedPath)) {
        // Another program (an antivirus, the transport) may hold the file for a moment.
        msleep(100);
        opened = stored.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        *warnings += QStringLiteral("Не удалось открыть файл '%1' для чтения\n").arg(name);
        return AttachDone;
    }
    const QString targetPath =
        QDir(m_folder).absoluteFilePath(MessageFiles::filesDirName() + QLatin1Char('/') + name);
    QFile target(targetPath);
    // Truncate overwrites a file left by an earlier save; failing to open the target is fatal and
    // run emits error.
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *fatal = QStringLiteral("Не удалось открыть файл '%1' для записи").arg(targetPath);
        return AttachFatal;
    }

    const qint64 doneBefore = m_done;
    // A negative recorded size is taken as 0.
    const qint64 expected = qMax<qint64>(0, attach.size);
    CAttachPipelineReader reader(&stored);
    QByteArray block;
    for (;;) {
        // A stop ends the file mid-copy; the partly written target is left for run to remove with
        // the folder.
        if (stopRequested())
            return AttachStopped;
        const CAttachReader::Result result = reader.readBlock(&block);
        if (result == CAttachReader::End)
            break;
        // Read and decompress errors end this file with a warning, then go on to flush and the
        // checksum check.
        if (result == CAttachReader::ReadError) {
            *warnings += QStringLiteral("Ошибка чтения файла '%1': QDataStream status %2\n").arg(name).arg(reader.streamStatus());
            break;
        }
        if (result == CAttachReader::DecompressError) {
            *warnings += QStringLiteral("Ошибка расшифрования файла '%1'\n").arg(name);
            break;
        }
        if (!Global::writeAll(&target, block)) {
            *fatal = QStringLiteral("Ошибка записи данных в файл %1. %2").arg(targetPath, target.errorString());
            target.close();
            // A target that failed to write is removed before the fatal error is reported.
            target.remove();
            return AttachFatal;
        }
        // Progress follows source bytes, capped at the recorded size: with size 1000, reading 400
        // then 900 adds 400 then 500, and nothing past 1000 is added.
        addDone(qMin(reader.sourceBytes(), expected) - (m_done - doneBefore));
        // Pauses between blocks for the copySleep setting, in milliseconds.
        msleep(ulong(int(Keys::copySleep)));
    }
    if (!target.flush()) {
        *fatal = QStringLiteral("Ошибка записи данных в файл %1. %2").arg(targetPath, target.errorString());
        target.close();
        target.remove();
        return AttachFatal;
    }
    target.close();
    // A damaged or cut-off copy is worse than none: the operator would trust it.
    if (reader.md5() != attach.md5.toLower()) {
        *warnings += QStringLiteral("Контрольная сумма файла '%1' не совпадает с оригинальной\n").arg(name);
        // A mismatching copy is removed; if that fails, both warnings are reported.
        if (!target.remove())
            *warnings += QStringLiteral("Не удалось удалить ошибочный файл '%1'. %2.\n").arg(targetPath, target.errorString());
    }
    return AttachDone;
}
