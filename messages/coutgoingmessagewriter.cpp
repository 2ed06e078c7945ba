#include "messages/coutgoingmessagewriter.h"

#include "core/global.h"
#include "core/log.h"
#include "messages/cattachesbackgroundworker.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagestatuses.h"
#include "messages/ctransmitinfo.h"
#include "messages/messagefiles.h"
#include "platform/cjournal.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The operator sees these failures in the compose dialog: its log is where to look for them.
const QString category = QStringLiteral("CNewMessageDialog");
const QString filesDirName = MessageFiles::filesDirName();

COutgoingMessageWriter::Result failure(const QString &logText, const QString &text, const QString &title = QString())
{
    Global::log(category, logText);
    COutgoingMessageWriter::Result result;
    result.error = text;
    result.errorTitle = title;
    return result;
}

COutgoingMessageWriter::Result outcome(COutgoingMessageWriter::State state)
{
    COutgoingMessageWriter::Result result;
    result.state = state;
    return result;
}

} // namespace

COutgoingMessageWriter::COutgoingMessageWriter(CJournal *journals, HandOver handOver, QObject *parent)
    : QObject(parent), m_journals(journals), m_handOver(std::move(handOver))
{
}

COutgoingMessageWriter::~COutgoingMessageWriter()
{
    stopCopying();
}

void COutgoingMessageWriter::setDraft(const QString &draftId, const QString &draftDirPath)
{
    m_editsDraft = true;
    m_draftId = draftId;
    m_messageDir = QDir(draftDirPath);
    m_dirExists = !draftDirPath.isEmpty() && m_messageDir.exists();
}

COutgoingMessageWriter::Result COutgoingMessageWriter::start(const CNirtaMessage &composed,
                                                             const QList<AttachEntry> &attaches, bool send)
{
    NIRTA_TRACE;
    // The running copy reports the action it belongs to.
    if (m_worker)
        return outcome(State::Copying);
    const QString broken = checkStoredAttaches(attaches);
    if (!broken.isEmpty())
        return failure(broken, broken);
    if (!m_dirExists) {
        const Result made = createMessageDir(CMessageDirsModel::dir(Draft, composed.secrecyLevel));
        if (made.state == State::Failed)
            return made;
    }
    m_composed = composed;
    m_attaches = attaches;
    m_send = send;
    if (!m_attaches.isEmpty())
        return startCopy();
    if (m_editsDraft) {
        const QDir files(m_messageDir.absoluteFilePath(filesDirName));
        if (files.exists() && !Global::removeTree(files.absolutePath()).isEmpty())
            Global::log(category, QStringLiteral("Не удалось удалить каталог вложений %1").arg(files.absolutePath()));
    }
    return write();
}

QString COutgoingMessageWriter::checkStoredAttaches(const QList<AttachEntry> &attaches) const
{
    // A file already stored in this message that has gone or changed would be sent as a
    // broken attachment: the operator takes it off the list or adds the file again.
    QStringList broken;
    for (const AttachEntry &entry : attaches) {
        if (entry.kind != AttachEntry::StoredFile)
            continue;
        const QString error = entry.currentError();
        if (!error.isEmpty())
            broken << QStringLiteral("%1 (%2)").arg(entry.attach.fileName, error);
    }
    if (broken.isEmpty())
        return QString();
    return QStringLiteral("Следующие вложения отсутствуют либо повреждены: %1\nУдалите их из списка вложений")
        .arg(broken.join(QStringLiteral(", ")));
}

COutgoingMessageWriter::Result COutgoingMessageWriter::createMessageDir(const QDir &tree)
{
    NIRTA_TRACE;
    const QString name = CMessage::newTempDirName(tree);
    if (name.isEmpty()) {
        const QString text = QStringLiteral("Не удалось подобрать имя для временного каталога сообщения");
        return failure(text, text);
    }
    const QDir dir(tree.absoluteFilePath(name));
    if (!Global::makeDir(dir)) {
        const QString text = QStringLiteral("Не удалось создать временный каталог сообщения");
        return failure(text, text);
    }
    m_messageDir = dir;
    m_dirExists = true;
    Global::makeDir(QDir(dir.absoluteFilePath(filesDirName)));
    return outcome(State::Written);
}

COutgoingMessageWriter::Result COutgoingMessageWriter::startCopy()
{
    NIRTA_TRACE;
    const QDir filesDir(m_messageDir.absoluteFilePath(filesDirName));
    if (!Global::makeDir(filesDir)) {
        const QString text = QStringLiteral("Ошибка создания каталога для вложений: %1").arg(filesDir.absolutePath());
        return failure(text, text, QStringLiteral("Ошибка создания каталога для вложений"));
    }
    m_copyError.clear();
    m_worker = new CAttachesBackgroundWorker(m_attaches, filesDir,
                                             QDir(m_messageDir.absoluteFilePath(QStringLiteral("backup"))));
    connect(m_worker, &CAttachesBackgroundWorker::totalProgress, this, &COutgoingMessageWriter::copyProgress);
    connect(m_worker, &CAttachesBackgroundWorker::copyingFinished, this, &COutgoingMessageWriter::copyingFinished);
    connect(m_worker, &CAttachesBackgroundWorker::error, this, &COutgoingMessageWriter::copyErrorReceived);
    m_worker->init();
    m_worker->start();
    return outcome(State::Copying);
}

void COutgoingMessageWriter::stopCopying()
{
    if (!m_worker)
        return;
    m_worker->stop();
    delete m_worker;
    m_worker = nullptr;
}

void COutgoingMessageWriter::copyErrorReceived(const QString &error)
{
    // Reported with the end of the copy, so that the caller hears of the action once.
    m_copyError = error;
}

void COutgoingMessageWriter::copyingFinished()
{
    NIRTA_TRACE;
    // A copy stopped by stopCopying() has nothing more to report.
    if (!m_worker)
        return;
    m_worker->wait();
    const bool complete = !m_worker->failed() && !m_worker->cancelled();
    const QList<AttachEntry> entries = m_worker->entries();
    delete m_worker;
    m_worker = nullptr;
    if (!complete) {
        // A stop is not an error: there is nothing to tell.
        emit finished(m_copyError.isEmpty() ? Result() : failure(m_copyError, m_copyError));
        return;
    }
    // Kept even when the writing below fails: another attempt need not copy them again.
    m_attaches = entries;
    emit attachesStored(entries);
    removeStaleStoredFiles();
    emit finished(write());
}

void COutgoingMessageWriter::removeStaleStoredFiles() const
{
    // Files of attachments taken off the list after an earlier attempt, or of the draft's
    // former attachments, are not part of the message.
    QStringList names;
    for (const AttachEntry &entry : m_attaches)
        names << entry.attach.fileName;
    const QDir files(m_messageDir.absoluteFilePath(filesDirName));
    for (const QString &name : files.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!names.contains(name) && !QFile::remove(files.absoluteFilePath(name)))
            Global::log(category, QStringLiteral("Не удалось удалить файл %1").arg(files.absoluteFilePath(name)));
    }
}

CNirtaMessage COutgoingMessageWriter::composedMessage() const
{
    CNirtaMessage message(1);
    message.secrecyLevel = m_composed.secrecyLevel;
    message.priority = m_composed.priority;
    message.sender = m_composed.sender;
    message.receivers = m_composed.receivers;
    for (const AttachEntry &entry : m_attaches)
        message.attaches << entry.attach;
    // The title is one line wherever it is shown or journalled.
    message.title = QString(m_composed.title).remove(QRegularExpression(QStringLiteral("[\n\r\f\v]")));
    message.text = m_composed.text;
    message.deadline = m_composed.deadline;
    // A draft saved again stays the same draft; what is sent is a new message.
    if (m_editsDraft && !m_send)
        message.id = m_draftId;
    return message;
}

COutgoingMessageWriter::Result COutgoingMessageWriter::write()
{
    NIRTA_TRACE;
    CNirtaMessage message = composedMessage();
    const auto writeFailure = [](const QString &logText, const QString &error) {
        return failure(logText.arg(error), QStringLiteral("Не удалось создать сообщение\n\n%1").arg(error));
    };

    QString error = message.save(m_messageDir);
    if (!error.isEmpty())
        return writeFailure(QStringLiteral("Не удалось создать сообщение. %1"), error);
    if (m_send) {
        const CTransmitInfo info(message, QDateTime());
        error = info.save(m_messageDir);
        if (!error.isEmpty())
            return writeFailure(QStringLiteral("Не удалось создать информацию о передаче сообщения. %1"), error);
    }
    // A draft saved again keeps the histories it has.
    if (m_send || !m_editsDraft) {
        CMessageStatuses statuses;
        statuses.messageId = message.id;
        for (const MessageAbonent &receiver : qAsConst(message.receivers))
            statuses.addModel(receiver.nameKey)->addStatus(message.created, CMessageStatusModel::Created);
        error = statuses.save(m_messageDir);
        if (!error.isEmpty())
            return writeFailure(QStringLiteral("Не удалось создать статус сообщения. %1"), error);
    }

    const QDir tree = CMessageDirsModel::dir(m_send ? Output : Draft, message.secrecyLevel);
    QDir target = m_messageDir;
    // A draft saved again keeps its directory, unless it moves to another level's tree.
    const QFileInfo dirInfo(m_messageDir.absolutePath());
    const bool draftInPlace = !m_send && m_editsDraft && dirInfo.absolutePath() == tree.absolutePath()
                              && QRegularExpression(QStringLiteral("^\\d{8}$")).match(dirInfo.fileName()).hasMatch();
    if (!draftInPlace) {
        const QString name = Global::makeDir(tree) ? CMessage::newDirName(tree) : QString();
        if (name.isEmpty())
            return failure(QStringLiteral("Не удалось создать сообщение. Не удалось подобрать постоянное имя для каталога %1")
                               .arg(tree.absolutePath()),
                           QStringLiteral("Ошибка создания постоянного каталога сообщения"));
        target = QDir(tree.absoluteFilePath(name));
        if (!Global::renamePath(m_messageDir.absolutePath(), target.absolutePath()).isEmpty())
            return failure(QStringLiteral("Не удалось создать сообщение. Не удалось переименовать каталог %1 в %2")
                               .arg(m_messageDir.absolutePath(), target.absolutePath()),
                           QStringLiteral("Ошибка переименования каталога сообщения"));
    }
    // The directory is the message's now: discard() leaves it alone.
    m_messageDir = target;
    m_dirExists = false;
    message.filePath = target.absoluteFilePath(MessageFiles::messageInfoName());
    announce(message, target, !draftInPlace);
    return outcome(State::Written);
}

void COutgoingMessageWriter::announce(const CNirtaMessage &message, const QDir &dir, bool moved)
{
    if (!m_send) {
        // A draft moved to another level's tree is gone from where it was and new where it is.
        if (m_editsDraft)
            emit updateDraft(m_draftId);
        if (!m_editsDraft || moved)
            emit newDraft(dir);
        return;
    }
    m_journals->addOutputMessage(message);
    m_journals->addActionWithMessages({&message}, Output, message.created, CMessageStatusModel::Created, QString());
    emit newOutput(dir);
    if (m_editsDraft) {
        emit newOutputFromDraft(dir);
        emit updateDraft(m_draftId);
    }
    if (m_handOver)
        m_handOver(Output, dir.absolutePath());
}

void COutgoingMessageWriter::discard()
{
    // A draft's directory is the draft itself and stays.
    if (m_editsDraft || !m_dirExists)
        return;
    if (!Global::removeTree(m_messageDir.absolutePath()).isEmpty())
        Global::log(category, QStringLiteral("Не удалось удалить временный каталог сообщения %1").arg(m_messageDir.absolutePath()));
    m_dirExists = false;
}
