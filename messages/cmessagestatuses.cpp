/*
 * Keeps one message's status histories, each held either as plain rows or, once model() or
 * addModel() has been called for its key, inside a CMessageStatusModel that then owns the rows.
 * rowsOf reads whichever form is live, so the readers, the change functions and the file writer
 * treat both alike. Copying turns the other object's models back into rows, so no two objects ever
 * point at one model. toFileData writes a versioned stream of message id, key count and each key's
 * rows, then compresses it; fromFileData and load read it back and leave the histories empty on
 * failure.
 */
#include "messages/cmessagestatuses.h"

#include "core/access.h"
#include "formats/datastream.h"
#include "core/log.h"
#include "messages/messagefiles.h"

#include <QDataStream>
#include <QFile>

namespace {

// A receiver takes at least its key's length and its row count.
constexpr qint64 minReceiverBytes = 4 + 4;

// Log category for saving, built once on the first call.
const QString &category()
{
    static const QString name = QStringLiteral("CMessageStatuses");
    return name;
}

// Loading logs under its own category name, separate from saving.
const QString &loadCategory()
{
    static const QString name = QStringLiteral("CMessageStatusModel");
    return name;
}

} // namespace

// The hash copy is shallow at first; dropCopiedModels then replaces any pointer into the other
// object's models with a copy of that model's rows.
CMessageStatuses::CMessageStatuses(const CMessageStatuses &other)
    : messageId(other.messageId), m_histories(other.m_histories)
{
    dropCopiedModels();
}

CMessageStatuses &CMessageStatuses::operator=(const CMessageStatuses &other)
{
    if (this == &other)
        return *this;
    // This object's own models are deleted before the hash is replaced; otherwise they would be
    // lost and never freed.
    clear();
    messageId = other.messageId;
    m_histories = other.m_histories;
    dropCopiedModels();
    return *this;
}

CMessageStatuses::~CMessageStatuses()
{
    clear();
}

// A copied hash still points at the other object's models: a copy takes their rows instead.
// Without models the copy goes on sharing the other's hash until one of them changes.
void CMessageStatuses::dropCopiedModels()
{
    // The models are looked for through a const loop first, because the writing loop below
    // detaches the shared hash even when nothing needs changing.
    bool anyModel = false;
    for (const History &history : qAsConst(m_histories))
        anyModel = anyModel || history.model;
    if (!anyModel)
        return;
    for (History &history : m_histories) {
        if (history.model) {
            history.rows = history.model->rows();
            history.model = nullptr;
        }
    }
}

const QList<CMessageStatuses::Row> &CMessageStatuses::rowsOf(const History &history)
{
    return history.model ? history.model->rows() : history.rows;
}

bool CMessageStatuses::hasHistory(const QString &nameKey) const
{
    return m_histories.contains(nameKey);
}

const QList<CMessageStatuses::Row> &CMessageStatuses::rows(const QString &nameKey) const
{
    // A static empty list, so that the returned reference stays valid when the key is missing.
    static const QList<Row> none;
    const auto it = m_histories.constFind(nameKey);
    return it == m_histories.constEnd() ? none : rowsOf(*it);
}

void CMessageStatuses::addStatus(const QString &nameKey, const QDateTime &dateTime, int status, const QString &comment)
{
    // operator[] inserts an empty History for a new key, which is how a status creates its
    // history.
    History &history = m_histories[nameKey];
    if (history.model)
        history.model->addStatus(dateTime, status, comment);
    else
        history.rows.append(CMessageStatusModel::makeRow(dateTime, status, comment));
}

void CMessageStatuses::removeLastStatus(const QString &nameKey)
{
    // The lookup is const so that a missing key is not inserted; the writable lookup below runs
    // only when there is a row to remove.
    const auto found = m_histories.constFind(nameKey);
    if (found == m_histories.constEnd() || rowsOf(*found).isEmpty())
        return;
    History &history = m_histories[nameKey];
    if (history.model)
        history.model->removeLastStatus();
    else
        history.rows.removeLast();
}

CMessageStatusModel *CMessageStatuses::model(const QString &nameKey) const
{
    const auto found = m_histories.constFind(nameKey);
    if (found == m_histories.constEnd())
        return nullptr;
    if (found->model)
        return found->model;
    // Writing through a non-const iterator first detaches a hash shared with a copy.
    History &history = *m_histories.find(nameKey);
    // The rows move into the model and the History keeps an empty list, so from now on rowsOf and
    // every change go through the model alone.
    history.model = new CMessageStatusModel(history.rows);
    history.rows = QList<Row>();
    return history.model;
}

CMessageStatusModel *CMessageStatuses::addModel(const QString &nameKey)
{
    // Inserts only when the key is missing, so an existing history keeps its rows or its model.
    if (!m_histories.contains(nameKey))
        m_histories.insert(nameKey, History());
    return model(nameKey);
}

void CMessageStatuses::removeHistory(const QString &nameKey)
{
    const auto found = m_histories.constFind(nameKey);
    if (found == m_histories.constEnd())
        return;
    // The model is deleted before its entry is removed, since the hash holds only a pointer to it.
    delete found->model;
    m_histories.remove(nameKey);
}

void CMessageStatuses::clear()
{
    for (const History &history : qAsConst(m_histories))
        delete history.model;
    m_histories.clear();
}

QByteArray CMessageStatuses::toFileData() const
{
    QByteArray buffer;
    {
        QDataStream out(&buffer, QIODevice::WriteOnly);
        Global::pinStream(out);
        out << formatVersion << messageId << qint32(m_histories.size());
        for (auto it = m_histories.constBegin(); it != m_histories.constEnd(); ++it) {
            out << it.key();
            CMessageStatusModel::writeRows(out, rowsOf(it.value()));
        }
    }
    return MessageFiles::compress(buffer);
}

QString CMessageStatuses::fromFileData(const QByteArray &data, const QSet<QString> &knownKeys)
{
    clear();
    messageId.clear();
    // An empty result is taken as failure, whether the data could not be uncompressed or exceeded
    // the size limit.
    const QByteArray content = MessageFiles::uncompress(data, MessageFiles::maxMessageStatesSize);
    if (content.isEmpty())
        return QStringLiteral("Не удалось расшифровать файл");
    QDataStream in(content);
    Global::pinStream(in);
    qint32 version = 0;
    in >> version;
    if (in.status() != QDataStream::Ok)
        return QStringLiteral("Данные повреждены");
    if (version != formatVersion)
        return QStringLiteral("Версия файла %1 отличается от ожидаемой %2").arg(version).arg(formatVersion);
    in >> messageId;
    qint32 count = 0;
    // The loop runs only when readCount accepts the count, given the least size one receiver can
    // take.
    if (MessageFiles::readCount(in, &count, minReceiverBytes)) {
        for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QString key;
            in >> key;
            if (in.status() != QDataStream::Ok)
                break;
            const auto known = knownKeys.constFind(key);
            if (known != knownKeys.constEnd())
                key = *known;
            // A key met twice keeps its last history, as a hash filled in file order would.
            removeHistory(key);
            CMessageStatusModel::readRows(in, &m_histories[key].rows);
        }
    }
    // A stream error anywhere, even after several keys were read, discards every history read so
    // far; messageId keeps what was read.
    if (in.status() != QDataStream::Ok) {
        clear();
        return QStringLiteral("Данные повреждены");
    }
    return QString();
}

QString CMessageStatuses::save(const QDir &dir) const
{
    NIRTA_TRACE;
    // A missing id is only logged; the file is still written.
    if (messageId.isEmpty())
        Global::log(category(), QStringLiteral("CMessageStatusModel: Warning! Saving model without messageId."));
    const QByteArray data = toFileData();
    const QString error = Access::writeMessageFile(MessageFiles::dirSecrecyLevel(dir),
                                                   dir.absoluteFilePath(MessageFiles::messageStatesName()), data);
    if (!error.isEmpty())
        Global::log(category(), QStringLiteral("Ошибка сохранения статусов сообщения. %1").arg(error));
    return error;
}

QString CMessageStatuses::load(const QDir &dir, const QSet<QString> &knownKeys)
{
    NIRTA_TRACE;
    clear();
    const QString path = dir.absoluteFilePath(MessageFiles::messageStatesName());
    const MessageFiles::ReadResult file =
        MessageFiles::readFile(path, MessageFiles::maxFrameSize(MessageFiles::maxMessageStatesSize));
    QString error;
    // A missing file is an empty history and is not logged; a file that cannot be opened is logged
    // together with the reader's own detail; a file that is too large is reported like data that
    // cannot be decoded.
    switch (file.status) {
    case MessageFiles::ReadResult::Missing:
        return QString();
    case MessageFiles::ReadResult::NotRegular:
    case MessageFiles::ReadResult::OpenFailed:
        error = QStringLiteral("Не удалось открыть файл для чтения %1").arg(path);
        Global::log(loadCategory(), QStringLiteral("Ошибка загрузки статусов сообщения: %1. %2").arg(error, file.error));
        return error;
    case MessageFiles::ReadResult::TooLarge:
        error = QStringLiteral("Не удалось расшифровать файл");
        break;
    case MessageFiles::ReadResult::Read:
        error = fromFileData(file.data, knownKeys);
        break;
    }
    if (!error.isEmpty())
        Global::log(loadCategory(), QStringLiteral("Ошибка загрузки статусов сообщения: %1").arg(error));
    return error;
}

void CMessageStatuses::moveToThread(QThread *thread)
{
    // Only the models made so far move; a model made later by model() lives in the thread that
    // asked for it.
    for (const History &history : qAsConst(m_histories)) {
        if (history.model)
            history.model->moveToThread(thread);
    }
}
