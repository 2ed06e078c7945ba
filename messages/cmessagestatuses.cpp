#include "messages/cmessagestatuses.h"

#include "app/access.h"
#include "app/datastream.h"
#include "app/log.h"
#include "messages/messagefiles.h"

#include <QDataStream>
#include <QFile>

namespace {

// A receiver takes at least its key's length and its row count.
constexpr qint64 minReceiverBytes = 4 + 4;

const QString &category()
{
    static const QString name = QStringLiteral("CMessageStatuses");
    return name;
}

const QString &loadCategory()
{
    static const QString name = QStringLiteral("CMessageStatusModel");
    return name;
}

} // namespace

CMessageStatuses::CMessageStatuses(const CMessageStatuses &other) : messageId(other.messageId)
{
    for (auto it = other.m_statuses.constBegin(); it != other.m_statuses.constEnd(); ++it)
        addModel(it.key())->setRows(it.value()->rows());
}

CMessageStatuses &CMessageStatuses::operator=(const CMessageStatuses &other)
{
    if (this == &other)
        return *this;
    clear();
    messageId = other.messageId;
    for (auto it = other.m_statuses.constBegin(); it != other.m_statuses.constEnd(); ++it)
        addModel(it.key())->setRows(it.value()->rows());
    return *this;
}

CMessageStatuses::~CMessageStatuses()
{
    clear();
}

CMessageStatusModel *CMessageStatuses::model(const QString &nameKey) const
{
    return m_statuses.value(nameKey, nullptr);
}

CMessageStatusModel *CMessageStatuses::addModel(const QString &nameKey)
{
    CMessageStatusModel *&model = m_statuses[nameKey];
    if (!model)
        model = new CMessageStatusModel;
    return model;
}

void CMessageStatuses::removeModel(const QString &nameKey)
{
    delete m_statuses.take(nameKey);
}

void CMessageStatuses::clear()
{
    qDeleteAll(m_statuses);
    m_statuses.clear();
}

QByteArray CMessageStatuses::toFileData() const
{
    QByteArray buffer;
    {
        QDataStream out(&buffer, QIODevice::WriteOnly);
        Global::pinStream(out);
        out << formatVersion << messageId << qint32(m_statuses.size());
        for (auto it = m_statuses.constBegin(); it != m_statuses.constEnd(); ++it) {
            out << it.key();
            it.value()->save(out);
        }
    }
    return MessageFiles::compress(buffer);
}

QString CMessageStatuses::fromFileData(const QByteArray &data)
{
    clear();
    messageId.clear();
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
    if (MessageFiles::readCount(in, &count, minReceiverBytes)) {
        for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QString key;
            in >> key;
            if (in.status() != QDataStream::Ok)
                break;
            // A key met twice keeps its last history, as a hash filled in file order would.
            removeModel(key);
            addModel(key)->load(in);
        }
    }
    if (in.status() != QDataStream::Ok) {
        clear();
        return QStringLiteral("Данные повреждены");
    }
    return QString();
}

QString CMessageStatuses::save(const QDir &dir) const
{
    NIRTA_TRACE;
    if (messageId.isEmpty())
        Global::log(category(), QStringLiteral("CMessageStatusModel: Warning! Saving model without messageId."));
    const QByteArray data = toFileData();
    const QString error = Access::writeMessageFile(MessageFiles::dirSecrecyLevel(dir),
                                                   dir.absoluteFilePath(MessageFiles::messageStatesName()), data);
    if (!error.isEmpty())
        Global::log(category(), QStringLiteral("Ошибка сохранения статусов сообщения. %1").arg(error));
    return error;
}

QString CMessageStatuses::load(const QDir &dir)
{
    NIRTA_TRACE;
    clear();
    const QString path = dir.absoluteFilePath(MessageFiles::messageStatesName());
    QFile file(path);
    if (!file.exists())
        return QString();
    const bool special = MessageFiles::isSpecialFile(path);
    if (special || !file.open(QIODevice::ReadOnly)) {
        const QString error = QStringLiteral("Не удалось открыть файл для чтения %1").arg(path);
        Global::log(loadCategory(), QStringLiteral("Ошибка загрузки статусов сообщения: %1. %2")
                                        .arg(error, special ? MessageFiles::specialFileError() : file.errorString()));
        return error;
    }
    QString error;
    if (file.size() > MessageFiles::maxFrameSize(MessageFiles::maxMessageStatesSize))
        error = QStringLiteral("Не удалось расшифровать файл");
    else
        error = fromFileData(file.readAll());
    if (!error.isEmpty())
        Global::log(loadCategory(), QStringLiteral("Ошибка загрузки статусов сообщения: %1").arg(error));
    return error;
}

void CMessageStatuses::moveToThread(QThread *thread)
{
    for (CMessageStatusModel *model : qAsConst(m_statuses))
        model->moveToThread(thread);
}
