/*
 * Reads and writes message.info: a compressed QDataStream holding a format version, the base
 * fields from writeBase, then the subclass part from the virtual toDataStream. When reading,
 * fromFileData checks the version and the stream status after each part, so damage is reported as
 * damage. save stamps the creation times and the id and writes the file anew; load turns each
 * outcome of MessageFiles::readFile into an error text. newDirName hands out consecutive
 * eight-digit directory names per tree under one process-wide mutex, and newTempDirName picks
 * random underscore names. CNirtaMessage adds title, text and deadline behind its own data
 * version.
 */
#include "messages/cmessage.h"

#include "core/global.h"
#include "core/log.h"
#include "core/messagedirtype.h"
#include "formats/datastream.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/messagefiles.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// The smallest encodings: a QString is at least its 4-byte length.
constexpr qint64 minAbonentBytes = 2 * 4;
// The least bytes of one attachment record: three strings of at least 4 bytes each and two qint64
// sizes, 28 in all; readBase passes it to readCount.
constexpr qint64 minAttachBytes = 3 * 4 + 2 * 8;
// The largest number that still fits in eight digits.
constexpr qint64 lastDirNumber = 99999999;
constexpr int dirNameTries = 100;

int randomNumber()
{
    // The non-negative range of the C library's rand(), as the other programs use it.
    return int(QRandomGenerator::global()->generate() & 0x7fffffff);
}

// The last number handed out per tree, keyed by the tree's absolute path, shared by all callers of
// newDirName under the mutex.
struct DirNaming
{
    QMutex mutex;
    QHash<QString, qint64> last;
};

DirNaming &dirNaming()
{
    static DirNaming naming;
    return naming;
}

// Walks the names from the end of the sorted list. Only names of exactly eight digits qualify, and
// among those, name order is numeric order, so the first match is the largest. Returns 0 when none
// exists, so the first name is 00000001.
qint64 lastNumberInTree(const QDir &tree)
{
    static const QRegularExpression eightDigits(QStringLiteral("^[0-9]{8}$"));
    const QStringList names = tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        if (eightDigits.match(*it).hasMatch())
            return it->toLongLong();
    }
    return 0;
}

QString corruptText(const QString &fileName)
{
    return QStringLiteral("Файл сообщения поврежден %1").arg(fileName);
}

} // namespace

// --- Value types --------------------------------------------------------------------------

MessageAbonent::MessageAbonent(const QString &name) : name(name), nameKey(Global::nameKey(name)) {}

// The key is taken as given, not derived from the name.
MessageAbonent::MessageAbonent(const QString &name, const QString &nameKey) : name(name), nameKey(nameKey) {}

bool MessageAttach::operator==(const MessageAttach &other) const
{
    return fileName == other.fileName && md5 == other.md5 && storedMd5 == other.storedMd5 && size == other.size
           && storedSize == other.storedSize;
}

QString MessageAttach::storedPath(const QDir &messageDir) const
{
    return messageDir.absoluteFilePath(MessageFiles::filesDirName() + QLatin1Char('/') + fileName);
}

void registerMessageMetaTypes()
{
    // The lambda runs once, at the first call; later calls only read the flag.
    static const bool registered = [] {
        qRegisterMetaType<MessageDirType>("MessageDirType");
        qRegisterMetaType<MessageAbonent>("MessageAbonent");
        qRegisterMetaType<QList<MessageAbonent>>("QList<MessageAbonent>");
        qRegisterMetaType<CMessageStatusModel::Status>("CMessageStatusModel::Status");
        return true;
    }();
    Q_UNUSED(registered)
}

// --- CMessage -----------------------------------------------------------------------------

CMessage::CMessage(int messageType) : messageType(messageType)
{
    registerMessageMetaTypes();
}

CMessage::~CMessage() = default;

// The base has no part of its own; an empty result from fromDataStream means no error.
void CMessage::toDataStream(QDataStream &) const {}

QString CMessage::fromDataStream(QDataStream &)
{
    return QString();
}

QString CMessage::priorityName(Priority priority)
{
    switch (priority) {
    case Low:
        return QStringLiteral("Низкий");
    case Normal:
        return QStringLiteral("Нормальный");
    case High:
        return QStringLiteral("Высокий");
    }
    // Reached for a value outside the enumeration, which priorityName(int) can pass on.
    return QString();
}

QStringList CMessage::priorityNames()
{
    return {priorityName(Low), priorityName(Normal), priorityName(High)};
}

QString CMessage::newId(const QDateTime &localTime)
{
    // Milliseconds, seconds, minutes, hours, two-digit year, month and day make 15 characters, and
    // the zero-padded random number adds 10, 25 in all.
    return localTime.toString(QStringLiteral("zzzssmmhhyyMMdd")) + QString::asprintf("%010d", randomNumber());
}

QString CMessage::newDirName(const QDir &tree)
{
    DirNaming &naming = dirNaming();
    QMutexLocker lock(&naming.mutex);
    const QString key = tree.absolutePath();
    const auto known = naming.last.constFind(key);
    // Only a tree not seen before is scanned; afterwards the remembered number is the starting
    // point, and the existence check below covers entries made outside this code.
    const qint64 last = known != naming.last.constEnd() ? *known : lastNumberInTree(tree);
    // For example, with last at 41, 00000042 is tried first; if it exists, 00000043 is tried next,
    // and so on up to 100 candidates.
    for (int i = 1; i <= dirNameTries; ++i) {
        const qint64 number = last + i;
        // A ninth digit would make a name the messages model skips: the message would be lost.
        if (number > lastDirNumber)
            break;
        const QString name = QStringLiteral("%1").arg(number, 8, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(tree.absoluteFilePath(name))) {
            // The number is remembered before the directory exists, so the next caller starts
            // after it and two callers never get the same name.
            naming.last.insert(key, number);
            return name;
        }
    }
    // Reached after 100 taken names or on passing lastDirNumber; the remembered number stays
    // unchanged.
    return QString();
}

QString CMessage::newTempDirName(const QDir &tree)
{
    for (int i = 0; i < dirNameTries; ++i) {
        // The leading underscore keeps the name from matching the eight-digit pattern that
        // lastNumberInTree counts.
        const QString name = QLatin1Char('_') + QString::number(randomNumber());
        if (!QFileInfo::exists(tree.absoluteFilePath(name)))
            return name;
    }
    return QString();
}

void CMessage::resetDirNamingForTesting()
{
    DirNaming &naming = dirNaming();
    QMutexLocker lock(&naming.mutex);
    // The next newDirName call scans every tree afresh.
    naming.last.clear();
}

void CMessage::writeBase(QDataStream &out) const
{
    // This order is the file layout; readBase reads the fields back in the same order and widths,
    // priority as one byte.
    out << qint32(messageType) << id << qint32(secrecyLevel) << qint8(priority);
    MessageFiles::writeDateTime(out, created);
    // Written as UTC whatever time spec createdUtc holds.
    MessageFiles::writeDateTime(out, createdUtc.toUTC());
    out << sender.name << sender.nameKey;
    out << qint32(receivers.size());
    for (const MessageAbonent &receiver : receivers)
        out << receiver.name << receiver.nameKey;
    out << qint32(attaches.size());
    for (const MessageAttach &attach : attaches)
        out << attach.fileName << attach.md5 << attach.storedMd5 << qint64(attach.size) << qint64(attach.storedSize);
}

void CMessage::readBase(QDataStream &in)
{
    qint32 type = 0;
    qint32 level = 0;
    qint8 priorityValue = 0;
    in >> type >> id >> level >> priorityValue;
    messageType = type;
    secrecyLevel = level;
    priority = priorityValue;
    MessageFiles::readDateTime(in, &created);
    MessageFiles::readDateTime(in, &createdUtc);
    in >> sender.name >> sender.nameKey;

    // Cleared first, so loading twice does not append; if a count is refused, the lists stay as
    // read so far.
    receivers.clear();
    attaches.clear();
    qint32 count = 0;
    if (!MessageFiles::readCount(in, &count, minAbonentBytes))
        return;
    receivers.reserve(count);
    // The loop stops once the stream fails, so a large count on a truncated stream adds no run of
    // empty entries.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        MessageAbonent receiver;
        in >> receiver.name >> receiver.nameKey;
        receivers.append(receiver);
    }
    if (!MessageFiles::readCount(in, &count, minAttachBytes))
        return;
    attaches.reserve(count);
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        MessageAttach attach;
        in >> attach.fileName >> attach.md5 >> attach.storedMd5 >> attach.size >> attach.storedSize;
        attaches.append(attach);
        // size started as the file length in fromFileData; each attachment's stored size is added
        // to it.
        size = MessageFiles::addSizes(size, attach.storedSize);
    }
}

QByteArray CMessage::toFileData() const
{
    QByteArray buffer;
    buffer.reserve(4096);
    {
        QDataStream out(&buffer, QIODevice::WriteOnly);
        Global::pinStream(out);
        out << formatVersion;
        writeBase(out);
        toDataStream(out);
    }
    return MessageFiles::compress(buffer);
}

QString CMessage::fromFileData(const QByteArray &data, const QString &fileName)
{
    // Set before any check, so even a rejected file reports its length.
    size = data.size();
    if (data.isEmpty())
        return QStringLiteral("Файл сообщения пуст");
    // Uncompressing is capped at maxMessageInfoSize; an empty result stands for any failure.
    const QByteArray content = MessageFiles::uncompress(data, MessageFiles::maxMessageInfoSize);
    if (content.isEmpty())
        return QStringLiteral("Не удалось расшифровать сообщение");
    QDataStream in(content);
    Global::pinStream(in);
    qint32 version = 0;
    in >> version;
    if (in.status() != QDataStream::Ok)
        return corruptText(fileName);
    if (version != formatVersion)
        return QStringLiteral("Не удалось прочесть сообщение %1 из-за разности версий - %2 отличается от ожидаемой %3")
            .arg(fileName)
            .arg(version)
            .arg(formatVersion);
    readBase(in);
    // A subclass part read from a broken stream would report nonsense instead of the damage.
    if (in.status() != QDataStream::Ok)
        return corruptText(fileName);
    const QString error = fromDataStream(in);
    if (!error.isEmpty())
        return QStringLiteral("Не удалось прочесть данные сообщения %1: %2").arg(fileName, error);
    // A subclass part may run past the end without saying so; the status catches that.
    if (in.status() != QDataStream::Ok)
        return corruptText(fileName);
    return QString();
}

QString CMessage::save(const QDir &dir)
{
    NIRTA_TRACE;
    // created is renewed on every save, but an existing id is kept, so a message saved again keeps
    // its id.
    created = QDateTime::currentDateTime();
    createdUtc = created.toUTC();
    if (id.isEmpty())
        id = newId(created);
    const QByteArray data = toFileData();
    qint64 total = 0;
    for (const MessageAttach &attach : qAsConst(attaches))
        total = MessageFiles::addSizes(total, attach.storedSize);
    // The attachments' stored sizes plus the info file's length, set before writing, so it holds
    // even when writing fails.
    size = MessageFiles::addSizes(total, data.size());

    if (!Global::makeDir(dir))
        return QStringLiteral("Не удалось создать каталог сообщения %1").arg(dir.absolutePath());
    filePath = dir.absoluteFilePath(MessageFiles::messageInfoName());
    QFile file;
    const QString openError = Global::openNewFile(filePath, true, &file);
    if (!openError.isEmpty())
        return QStringLiteral("Не удалось открыть файл сообщения для записи %1 - %2").arg(filePath, openError);
    if (!Global::writeAll(&file, data) || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        // A partly written file is removed, so a later load does not find a truncated message.
        Global::removeFile(filePath);
        return QStringLiteral("Не удалось записать файл сообщения в отведенное время. %1. %2.").arg(filePath, error);
    }
    file.close();
    return QString();
}

QString CMessage::load(const QDir &dir)
{
    NIRTA_TRACE;
    filePath = dir.absoluteFilePath(MessageFiles::messageInfoName());
    MessageFiles::ReadResult file =
        MessageFiles::readFile(filePath, MessageFiles::maxFrameSize(MessageFiles::maxMessageInfoSize));
    switch (file.status) {
    case MessageFiles::ReadResult::Read:
        return fromFileData(file.data, filePath);
    case MessageFiles::ReadResult::Missing:
        // A missing directory gets its own text, apart from a missing file.
        if (!dir.exists())
            return QStringLiteral("Не удалось зайти в каталог сообщения");
        return QStringLiteral("Файл сообщения не существует");
    case MessageFiles::ReadResult::TooLarge:
        // A file longer than any frame of an acceptable message is not read into memory at all.
        size = file.size;
        return QStringLiteral("Не удалось расшифровать сообщение");
    // Every other status is a failure to open or read the file.
    default:
        if (!dir.exists())
            return QStringLiteral("Не удалось зайти в каталог сообщения");
        return QStringLiteral("Не удалось открыть файл сообщения для чтения %1 - %2").arg(filePath, file.error);
    }
}

// --- CNirtaMessage ------------------------------------------------------------------------

CNirtaMessage::CNirtaMessage(int messageType) : CMessage(messageType) {}

void CNirtaMessage::toDataStream(QDataStream &out) const
{
    // The data version comes first, so a reader can refuse another layout before reading the
    // fields.
    out << dataVersion << title << text;
    MessageFiles::writeDateTime(out, deadline);
}

QString CNirtaMessage::fromDataStream(QDataStream &in)
{
    qint32 version = 0;
    in >> version;
    // A stream that ended before the version is damage, which the caller reports.
    if (in.status() != QDataStream::Ok)
        return QString();
    if (version != dataVersion)
        return QStringLiteral("версия данных %1 отличается от ожидаемой %2").arg(version).arg(dataVersion);
    in >> title >> text;
    MessageFiles::readDateTime(in, &deadline);
    return QString();
}
