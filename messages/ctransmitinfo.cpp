/*
 * Holds one message's per-receiver transmission record and moves it to and from its transmit.info
 * file. Entries live in a public list, and a private hash maps each name key to the first index
 * holding it. addInfo and rebuildIndex keep that hash in step, and entry falls back to a linear
 * search when it is not. transmitted is derived from the entries by updateTransmited after each
 * addInfo and each parse. On disk the record is a versioned QDataStream compressed through
 * MessageFiles. load size-checks the file and passes the bytes to fromFileData; save writes
 * directly, or through Access::writeThroughRoute when the directory is not accessible.
 */
#include "messages/ctransmitinfo.h"

#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "formats/datastream.h"
#include "formats/ipcstream.h"
#include "messages/cmessage.h"
#include "messages/messagefiles.h"

#include <QDataStream>
#include <QFile>

namespace {

// An entry takes at least its key's length and its two ints.
constexpr qint64 minEntryBytes = 4 + 4 + 4;

} // namespace

CTransmitInfo::CTransmitInfo(const CMessage &message, const QDateTime &dateTime)
    : messageId(message.id), dateTime(dateTime)
{
    for (const MessageAbonent &receiver : message.receivers)
        addInfo(receiver.nameKey, 0, 0);
    // With no receivers addInfo never runs, so this call is what sets transmitted to true for a
    // message without receivers.
    updateTransmited();
}

void CTransmitInfo::addInfo(const QString &nameKey, int value, int done)
{
    entries.append(Entry{nameKey, value, done});
    // Only the first index of a repeated key is stored, which gives entry its first-one rule.
    if (!m_index.contains(nameKey))
        m_index.insert(nameKey, entries.size() - 1);
    updateTransmited();
}

void CTransmitInfo::updateTransmited()
{
    // An empty list leaves it true.
    transmitted = true;
    for (const Entry &e : qAsConst(entries)) {
        // The first zero done ends the scan: done values 1, 0, 2 give false at the second entry.
        if (e.done == 0) {
            transmitted = false;
            return;
        }
    }
}

const CTransmitInfo::Entry *CTransmitInfo::entry(const QString &nameKey) const
{
    const auto it = m_index.constFind(nameKey);
    // The stored index is used only if it is in range and still names this key. Otherwise the
    // result comes from a first-match linear search; being const, the lookup leaves the index as
    // it is.
    if (it == m_index.constEnd() || *it >= entries.size() || entries.at(*it).nameKey != nameKey) {
        // The entries are public: someone may have changed them behind the index.
        for (const Entry &e : entries) {
            if (e.nameKey == nameKey)
                return &e;
        }
        return nullptr;
    }
    return &entries.at(*it);
}

// load and fromFileData start here, so a failed read leaves an empty record with transmitted
// false.
void CTransmitInfo::clear()
{
    messageId.clear();
    paused = false;
    transmitted = false;
    dateTime = QDateTime();
    lines.clear();
    entries.clear();
    m_index.clear();
}

void CTransmitInfo::rebuildIndex()
{
    m_index.clear();
    for (int i = 0; i < entries.size(); ++i) {
        if (!m_index.contains(entries.at(i).nameKey))
            m_index.insert(entries.at(i).nameKey, i);
    }
}

QByteArray CTransmitInfo::toFileData() const
{
    QByteArray buffer;
    {
        QDataStream out(&buffer, QIODevice::WriteOnly);
        Global::pinStream(out);
        // Order: version, id, paused, dateTime, line count and lines, entry count and entries.
        // fromFileData reads the fields in this same order.
        out << formatVersion << messageId << paused;
        MessageFiles::writeDateTime(out, dateTime);
        out << qint32(lines.size());
        for (const QString &line : lines)
            out << line;
        out << qint32(entries.size());
        for (const Entry &e : entries)
            out << e.nameKey << qint32(e.value) << qint32(e.done);
    }
    return MessageFiles::compress(buffer);
}

QString CTransmitInfo::fromFileData(const QByteArray &data, const QString &fileName)
{
    clear();
    // Empty input and failed decompression get separate texts, so an empty file can be told apart
    // from a damaged one.
    if (data.isEmpty())
        return QStringLiteral("Файл с информацией о передаче сообщения пуст");
    // Decompression is bounded by maxTransmitInfoSize, and an empty result counts as failure.
    const QByteArray content = MessageFiles::uncompress(data, MessageFiles::maxTransmitInfoSize);
    if (content.isEmpty())
        return QStringLiteral("Не удалось расшифровать файл с информацией о передаче сообщения");
    const QString corrupt = QStringLiteral("Файл с информацией о передаче сообщения поврежден %1").arg(fileName);
    QDataStream in(content);
    Global::pinStream(in);
    qint32 version = 0;
    in >> version;
    if (in.status() != QDataStream::Ok)
        return corrupt;
    // Versions 3 and 4 are both accepted; the error text names only formatVersion as the expected
    // one.
    if (version != formatVersion && version != formatVersionWithoutLines)
        return QStringLiteral("Не удалось прочесть файл с информацией о передаче сообщения %1 из-за разности версий - "
                              "%2 отличается от ожидаемой %3")
            .arg(fileName)
            .arg(version)
            .arg(formatVersion);
    in >> messageId >> paused;
    MessageFiles::readDateTime(in, &dateTime);
    // Version 3 files carry no lines, so lines stays empty for them.
    if (version == formatVersion)
        Ipc::readStringList(in, &lines);
    qint32 count = 0;
    // If readCount rejects the count, no entries are read, and the stream status below decides
    // whether an error is returned.
    if (MessageFiles::readCount(in, &count, minEntryBytes)) {
        entries.reserve(count);
        for (qint32 i = 0; i < count; ++i) {
            Entry e;
            qint32 value = 0;
            qint32 done = 0;
            in >> e.nameKey >> value >> done;
            // A truncated entry ends the loop. Entries read before it are kept, and the partial
            // one is dropped.
            if (in.status() != QDataStream::Ok)
                break;
            e.value = value;
            e.done = done;
            entries.append(e);
        }
    }
    // The index and transmitted are rebuilt even for corrupt data, so a partly read record stays
    // consistent while the corrupt text is still returned.
    rebuildIndex();
    updateTransmited();
    if (in.status() != QDataStream::Ok)
        return corrupt;
    return QString();
}

QString CTransmitInfo::save(const QDir &dir) const
{
    NIRTA_TRACE;
    const QByteArray data = toFileData();
    const QString path = dir.absoluteFilePath(MessageFiles::transmitInfoName());
    // A message directory not there yet is made where this user may make it (inside a level
    // it can write); the access check itself makes nothing.
    if (!dir.exists())
        Global::makeDir(dir);
    // Without access, the write is handed to Access::writeThroughRoute and its result is returned
    // unlogged.
    if (!Global::checkAccess(dir))
        return Access::writeThroughRoute(path, data);
    // Only a direct write's error is logged here.
    const QString error = Global::safeSaving(path, data);
    if (!error.isEmpty())
        Global::log(QStringLiteral("CTransmitInfo"),
                    QStringLiteral("Ошибка сохранения прогресса передачи сообщения. %1").arg(error));
    return error;
}

QString CTransmitInfo::load(const QDir &dir)
{
    NIRTA_TRACE;
    clear();
    const QString path = dir.absoluteFilePath(MessageFiles::transmitInfoName());
    const MessageFiles::ReadResult file =
        MessageFiles::readFile(path, MessageFiles::maxFrameSize(MessageFiles::maxTransmitInfoSize));
    switch (file.status) {
    case MessageFiles::ReadResult::Read:
        return fromFileData(file.data, path);
    case MessageFiles::ReadResult::TooLarge:
        return QStringLiteral("Не удалось расшифровать файл с информацией о передаче сообщения");
    case MessageFiles::ReadResult::Missing:
        // A missing file inside a missing directory is reported as the directory being
        // unreachable.
        if (!dir.exists())
            return QStringLiteral("Не удалось зайти в каталог сообщения %1").arg(dir.absolutePath());
        return QStringLiteral("Файл с информацией о передаче сообщения не существует");
    default:
        if (!dir.exists())
            return QStringLiteral("Не удалось зайти в каталог сообщения %1").arg(dir.absolutePath());
        return QStringLiteral("Не удалось открыть файл с информацией о передаче сообщения для чтения %1 - %2")
            .arg(path, file.error);
    }
}
