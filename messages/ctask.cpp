/*
 * Turns tasks of five kinds into compressed byte blocks and task files, and back. toByteArray
 * writes a header (format version, type, flag), lets the subclass's toDataStream add its fields,
 * and compresses the result. fromByteArray uncompresses within a size bound and checks the
 * version. It then uses taskFactory to make the subclass that matches the stored type, and that
 * subclass's fromDataStream reads the fields. save and load wrap these steps with file handling,
 * and newTaskFileName picks free numbered names using a per-directory cache shared by all calls in
 * the process. Each kind's fields begin with its own data version, which is checked before the
 * fields are read.
 */
#include "messages/ctask.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "formats/datastream.h"
#include "formats/ipcstream.h"
#include "messages/messagefiles.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <limits>

namespace {

const QString category = QStringLiteral("CTask");

// Task payloads are a few hundred bytes; an announced size beyond this is a broken file,
// not a reason to allocate.
constexpr quint32 maxTaskPayload = 16 * 1024 * 1024;

// The first arg fills %1 with the version read, and the second fills %2 with the expected one.
QString versionError(const char *text, qint32 read, qint32 expected)
{
    return QString::fromUtf8(text).arg(read).arg(expected);
}

// This maps a directory's absolute path to the last task number handed out there. A later call can
// then continue from that number without listing the directory.
QHash<QString, qint64> &namingCache()
{
    static QHash<QString, qint64> cache;
    return cache;
}

} // namespace

CTask::CTask(int taskType) : type(taskType) {}

CTask::~CTask() = default;

// The caller owns the new task. An unknown type gives nullptr, which fromByteArray reports as an
// unknown task type.
CTask *CTask::taskFactory(int type)
{
    switch (type) {
    case MessageStatus:
        return new CTaskMessageStatus;
    case OutputMessageDeleted:
        return new CTaskOutputMessageDeleted;
    case OutputMessageAutoDeleted:
        return new CTaskOutputMessageAutoDeleted;
    case Warning:
        return new CTaskWarning;
    case NewInputMessage:
        return new CTaskNewInputMessage;
    }
    return nullptr;
}

QByteArray CTask::toByteArray() const
{
    QByteArray payload;
    payload.reserve(1024);
    QDataStream out(&payload, QIODevice::WriteOnly);
    Global::pinStream(out);
    // This header order must match what fromByteArray reads: version, type, then flag.
    out << formatVersion << qint32(type) << flag;
    toDataStream(out);
    return qCompress(payload);
}

CTask *CTask::fromByteArray(const QByteArray &data, QString *error)
{
    error->clear();
    // Bounded: a block that expands past its announced size is broken, not a reason to grow.
    QByteArray payload = MessageFiles::uncompress(data, maxTaskPayload);
    if (payload.isEmpty()) {
        *error = QStringLiteral("Не удалось расшифровать задачу");
        return nullptr;
    }
    QDataStream in(&payload, QIODevice::ReadOnly);
    Global::pinStream(in);
    qint32 version = 0;
    in >> version;
    // Versions 3 and 2 are both accepted. They differ only in whether the flag follows the type.
    if (version != 3 && version != 2) {
        *error = QStringLiteral("Версия задачи %1 отличается от ожидаемой %2").arg(version).arg(formatVersion);
        return nullptr;
    }
    qint32 taskType = 0;
    in >> taskType;
    CTask *task = taskFactory(taskType);
    if (!task) {
        *error = QStringLiteral("Неизвестный тип задачи %1").arg(taskType);
        return nullptr;
    }
    // A version 2 block has no flag, so the task keeps its default flag.
    if (version == 3)
        in >> task->flag;
    *error = task->fromDataStream(in);
    // An error from the subclass takes precedence. Otherwise a bad stream status means the fields
    // ran past the end of the data.
    if (error->isEmpty() && in.status() != QDataStream::Ok)
        *error = QStringLiteral("Данные задачи повреждены");
    if (!error->isEmpty()) {
        // The task is deleted on any error, so a non-null result always comes with an empty error.
        delete task;
        return nullptr;
    }
    return task;
}

QString CTask::save(const QString &filePath, bool overwrite) const
{
    NIRTA_TRACE;
    const QFileInfo info(filePath);
    Global::makeDir(info.absoluteDir());
    // This early check gives a clear message for an existing name or a symlink before anything is
    // opened.
    if (!overwrite && (info.exists() || info.isSymLink()))
        return QStringLiteral("Файл задачи '%1' с таким именем уже существует").arg(filePath);
    // Without overwrite the name is taken atomically: a task of the same name written
    // meanwhile is never replaced.
    QFile file;
    const QString openError = Global::openNewFile(filePath, overwrite, &file);
    if (!openError.isEmpty()) {
        // The same check after a failed open tells apart a name taken between the check and the
        // open from any other open error.
        if (!overwrite && (QFileInfo::exists(filePath) || QFileInfo(filePath).isSymLink()))
            return QStringLiteral("Файл задачи '%1' с таким именем уже существует").arg(filePath);
        const QString result = QStringLiteral("Не удалось открыть файл для записи %1").arg(openError);
        Global::log(category, QStringLiteral("Ошибка сохранения задачи %1 в файл %2. %3 - %4")
                                  .arg(type)
                                  .arg(filePath, result, openError));
        return result;
    }
    if (!Global::writeAll(&file, toByteArray(), Keys::maxWritingTime) || !file.flush()) {
        const QString errorString = file.errorString();
        file.close();
        // A partly written file is removed, so the directory does not keep a truncated task.
        const QString removeError = Global::removeFile(filePath);
        if (!removeError.isEmpty())
            Global::log(category, QStringLiteral("Не удалось удалить файл задачи при ошибки сохранения. %1. %2.")
                                      .arg(filePath, removeError));
        Global::log(category, QStringLiteral("Ошибка сохранения задачи %1 в файл %2. %3.").arg(type).arg(filePath, errorString));
        return QStringLiteral("Не удалось записать все данные в файл за отведенное время. %1").arg(errorString);
    }
    file.close();
    return QString();
}

CTask *CTask::load(const QString &filePath, QString *error)
{
    NIRTA_TRACE;
    error->clear();
    // Task directories are written by other users and read by the root transport: a FIFO
    // put there must not hold the reader.
    const MessageFiles::ReadResult file = MessageFiles::readFile(filePath, qint64(maxTaskPayload));
    // A missing file returns nullptr with an empty error. Callers can use this to tell absence
    // from failure.
    if (file.status == MessageFiles::ReadResult::Missing)
        return nullptr;
    if (file.status == MessageFiles::ReadResult::OpenFailed || file.status == MessageFiles::ReadResult::NotRegular) {
        *error = QStringLiteral("Не удалось открыть файл задачи для чтения. %1").arg(file.error);
        Global::log(category, QStringLiteral("Ошибка загрузки задачи '%1'. %2").arg(filePath, *error));
        return nullptr;
    }
    // A task file is small; one that is not cannot be a task.
    if (file.status == MessageFiles::ReadResult::TooLarge) {
        *error = QStringLiteral("Не удалось расшифровать задачу");
        Global::log(category, QStringLiteral("Ошибка загрузки задачи '%1'. %2").arg(filePath, *error));
        return nullptr;
    }
    CTask *task = fromByteArray(file.data, error);
    if (!task)
        Global::log(category, QStringLiteral("Ошибка загрузки задачи '%1'. %2").arg(filePath, *error));
    return task;
}

QString CTask::newTaskFileName(const QString &dirPath)
{
    const QDir dir(dirPath);
    const QString key = dir.absolutePath();
    qint64 start = 1;
    auto cached = namingCache().constFind(key);
    if (cached != namingCache().constEnd()) {
        start = cached.value() + 1;
    } else {
        // Names are zero-padded to 8 digits, so sorting by name matches sorting by number. For
        // example, if the last file is "00000041.task", the search starts at 42. If the last name
        // does not parse as a number, the search starts at 1.
        const QStringList names = dir.entryList({QStringLiteral("*.task")}, QDir::Files, QDir::Name);
        if (!names.isEmpty()) {
            bool ok = false;
            const qint64 last = QFileInfo(names.last()).completeBaseName().toLongLong(&ok);
            if (ok && last >= 0)
                start = last + 1;
        }
    }
    // Up to 99 numbers are tried, from start to start + 98. The first free one is cached, so the
    // next call begins after it: an empty directory yields "00000001.task", then "00000002.task".
    for (qint64 n = start; n < start + 99; ++n) {
        const QString name = QStringLiteral("%1.task").arg(n, 8, 10, QLatin1Char('0'));
        if (!dir.exists(name)) {
            namingCache()[key] = n;
            return dir.absoluteFilePath(name);
        }
    }
    // If all 99 names are taken, a random number prefixed with "_" is used instead.
    return dir.absoluteFilePath(QStringLiteral("_%1.task").arg(QRandomGenerator::global()->bounded(std::numeric_limits<int>::max())));
}

void CTask::resetNamingCacheForTesting()
{
    // After this the next call lists the directory again instead of continuing from a remembered
    // number.
    namingCache().clear();
}

// --- The five kinds ---------------------------------------------------------------------

void CTaskMessageStatus::toDataStream(QDataStream &stream) const
{
    // The status time is written as UTC. The field order must match fromDataStream below.
    stream << dataVersion << messageId << secrecy << abonent << sender << statusTime.toUTC() << status << comment;
}

QString CTaskMessageStatus::fromDataStream(QDataStream &stream)
{
    qint32 version = 0;
    // The kind's own data version is checked before its fields. A mismatch returns an error, and
    // fromByteArray then deletes the task.
    stream >> version;
    if (version != dataVersion)
        return versionError("Версия данных %1 не совпадает с ожидаемой %2 для задачи изменения статуса сообщения", version,
                            dataVersion);
    // The fields are read in the order toDataStream wrote them. Stream errors are left for
    // fromByteArray to detect.
    stream >> messageId >> secrecy >> abonent >> sender;
    Ipc::readDateTime(stream, &statusTime);
    stream >> status >> comment;
    return QString();
}

void CTaskOutputMessageDeleted::toDataStream(QDataStream &stream) const
{
    // The message id is followed by the receiver list, which is read back with
    // Ipc::readStringList.
    stream << dataVersion << messageId << receivers;
}

QString CTaskOutputMessageDeleted::fromDataStream(QDataStream &stream)
{
    qint32 version = 0;
    stream >> version;
    if (version != dataVersion)
        return versionError("Версия данных %1 не совпадает с ожидаемой %2 для задачи удаления исходящего сообщения", version,
                            dataVersion);
    stream >> messageId;
    Ipc::readStringList(stream, &receivers);
    return QString();
}

void CTaskOutputMessageAutoDeleted::toDataStream(QDataStream &stream) const
{
    // This kind carries only the message id and the secrecy level.
    stream << dataVersion << messageId << secrecy;
}

QString CTaskOutputMessageAutoDeleted::fromDataStream(QDataStream &stream)
{
    qint32 version = 0;
    stream >> version;
    if (version != dataVersion)
        return versionError("Версия данных %1 не совпадает с ожидаемой %2 для задачи уведомления об автоматическом удалении "
                            "исходящего сообщения",
                            version, dataVersion);
    stream >> messageId >> secrecy;
    return QString();
}

void CTaskWarning::toDataStream(QDataStream &stream) const
{
    // A warning carries only a title and a text.
    stream << dataVersion << title << text;
}

QString CTaskWarning::fromDataStream(QDataStream &stream)
{
    qint32 version = 0;
    stream >> version;
    if (version != dataVersion)
        return versionError("Версия данных %1 не совпадает с ожидаемой %2 для задачи уведомления об ошибке", version, dataVersion);
    stream >> title >> text;
    return QString();
}

void CTaskNewInputMessage::toDataStream(QDataStream &stream) const
{
    // In this kind the secrecy level comes before the message id, unlike the status task. Reading
    // must follow the same order.
    stream << dataVersion << secrecy << messageId << sender;
}

QString CTaskNewInputMessage::fromDataStream(QDataStream &stream)
{
    qint32 version = 0;
    stream >> version;
    if (version != dataVersion)
        return versionError("Версия данных %1 не совпадает с ожидаемой %2 для задачи уведомления о новом входящем сообщении",
                            version, dataVersion);
    stream >> secrecy >> messageId >> sender;
    return QString();
}
