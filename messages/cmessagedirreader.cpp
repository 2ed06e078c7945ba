/*
 * Turns one message directory into a MessageNode the model can show, checking it step by step.
 * read() packs the directory type, absolute path, error title, load mode and report list into a
 * Reading that every step receives. The steps run in a fixed order: mayRead, loadMessage and
 * levelMatches can each abort the read. After them come statuses, transmission record, received
 * time and progress, receiver rows and attachments. Node strings are squeezed, and abonent names
 * can be shared through a pool that the caller keeps across many reads.
 */
#include "messages/cmessagedirreader.h"

#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "messages/messagedirectories.h"
#include "messages/messagefiles.h"

#include <QFileInfo>
#include <QSet>
#include <memory>

namespace {
// Log category under which every line this file logs is written.
const QString category = QStringLiteral("CMessagesModel");

// Used only in the transmission-error report; Transit has its own word and every other type gets
// the outgoing one.
QString dirTypeAdjective(MessageDirType type)
{
    return type == Transit ? QStringLiteral("транзитном") : QStringLiteral("исходящем");
}

// A string read from a stream keeps room to grow, up to as much again as its length; a
// node keeps its strings for the whole run. (Squeezing an empty string would allocate.)
void compact(QString &text)
{
    if (!text.isEmpty())
        text.squeeze();
}

// Makes text share the buffer of an equal string already in pool, so many messages naming one
// abonent hold one copy. A string not yet pooled is squeezed before insertion, so the pooled copy
// is the compact one. With a null pool it only squeezes.
void share(QString &text, QSet<QString> *pool)
{
    if (text.isEmpty())
        return;
    if (pool) {
        const auto known = pool->constFind(text);
        if (known != pool->constEnd()) {
            // Assigning from the set shares its buffer under Qt's implicit sharing; text's own
            // buffer goes once nothing else refers to it.
            text = *known;
            return;
        }
    }
    text.squeeze();
    if (pool)
        pool->insert(text);
}

// Only abonent names and name keys go through the pool; the message's own fields and attachment
// fields are squeezed in place.
void compactMessage(CNirtaMessage &m, QSet<QString> *names)
{
    compact(m.id);
    compact(m.title);
    compact(m.text);
    share(m.sender.name, names);
    share(m.sender.nameKey, names);
    for (MessageAbonent &receiver : m.receivers) {
        share(receiver.name, names);
        share(receiver.nameKey, names);
    }
    for (MessageAttach &attach : m.attaches) {
        compact(attach.fileName);
        compact(attach.md5);
        compact(attach.storedMd5);
    }
}
} // namespace

// Draft and any value not listed take the default wording.
QString CMessageDirReader::loadErrorTitle(MessageDirType dirType)
{
    switch (dirType) {
    case Transit:
        return QStringLiteral("транзитного сообщения");
    case Incomplete:
        return QStringLiteral("принимаемого сообщения");
    case Input:
        return QStringLiteral("входящего сообщения");
    case Output:
        return QStringLiteral("исходящего сообщения");
    default:
        return QStringLiteral("черновика");
    }
}

// What every step of one read needs: where, what kind, and where its problems go.
struct CMessageDirReader::Reading
{
    MessageDirType dirType;
    QString path;
    // The full report title built by read(): the load or update error phrase followed by
    // loadErrorTitle.
    QString title;
    // Load or Update; loadMessage words and filters its failures differently for each.
    LoadMode mode;
    // May be null; problems are then only logged.
    QList<Report> *reports;

    void report(const QString &reportTitle, const QString &text, const QString &messageId) const
    {
        if (reports)
            reports->append({reportTitle, text, messageId});
    }
    // Logs logText and reports warnText (when there is one) under the read's title.
    MessageNode *fail(const QString &logText, const QString &warnText) const
    {
        Global::log(category, logText);
        if (!warnText.isEmpty())
            report(title, warnText, QString());
        return nullptr;
    }
};

// Reads the three files of a message directory and cross-checks them. Returns nullptr when
// the message cannot be shown at all; damaged statuses or transmission records are reported
// and the message is shown without them, so the operator can still open or delete it.
CMessageNodes::MessageNode *CMessageDirReader::read(MessageDirType dirType, const QDir &dir, LoadMode mode,
                                                    QList<Report> *reports, QSet<QString> *sharedNames,
                                                    bool treeChecked, QString *leftover)
{
    // For example, Load with an Input directory gives the load phrase followed by
    // loadErrorTitle(Input).
    const QString title = (mode == LoadMode::Load ? QStringLiteral("Ошибка загрузки %1")
                                                  : QStringLiteral("Ошибка обновления %1"))
                              .arg(loadErrorTitle(dirType));
    // The path is made absolute once, so the logs, reports, symlink check and level lookup all see
    // the same text.
    const Reading r{dirType, dir.absolutePath(), title, mode, reports};
    if (!mayRead(r, treeChecked))
        return nullptr;

    // Held by unique_ptr until the last step, so every early nullptr return below deletes the
    // half-built node.
    auto node = std::make_unique<MessageNode>();
    node->dirType = dirType;
    node->dirPath = r.path;
    // Both must pass before anything else loads; the level check needs the secrecy level read from
    // the message file.
    if (!loadMessage(r, dir, &node->message, leftover) || !levelMatches(r, node->message))
        return nullptr;
    // Compacting before statuses load means the receiver keys collected there are already the
    // pooled copies.
    compactMessage(node->message, sharedNames);
    loadStatuses(r, dir, node.get());
    // Only types with receiver rows have a transmission record to read; for others transmitInfo is
    // left untouched.
    if (hasReceiverRows(dirType))
        loadTransmitInfo(r, dir, node.get());
    // Must follow loadTransmitInfo: progress reads transmitted, which checkTransmitReceivers may
    // have set to false.
    setReceivedAndProgress(node.get());
    // Receiver rows copy node->state, which loadTransmitInfo may have set to Paused, and read each
    // receiver's transmitInfo entry.
    buildReceivers(node.get());
    checkAttaches(node.get());
    // Ownership passes to the caller.
    return node.release();
}

bool CMessageDirReader::mayRead(const Reading &r, bool treeChecked)
{
    // A link in a tree may lead anywhere: it is not read, not removed, only reported.
    if (QFileInfo(r.path).isSymLink()) {
        // Only logged: warnText is empty, so no report is raised.
        r.fail(QStringLiteral("Каталог %1 является символьной ссылкой и пропускается").arg(r.path), QString());
        return false;
    }
    // Checked once, before anything is read: nothing outside the data directory is ours.
    if (!treeChecked && !Global::isInside(r.path, Global::dataDir())) {
        const QString text = QStringLiteral("Попытка загрузки сообщения из другого каталога данных %1. Наш каталог данных %2")
                                 .arg(r.path, Global::dataDir().absolutePath());
        // The same text is logged and reported.
        r.fail(text, text);
        return false;
    }
    return true;
}

// Returns true only when the message file loaded. On failure it decides whether the problem is
// reported, skipped silently, or handed back through leftover.
bool CMessageDirReader::loadMessage(const Reading &r, const QDir &dir, CNirtaMessage *message, QString *leftover)
{
    const QString loadError = message->load(dir);
    if (loadError.isEmpty())
        return true;
    const QString text = QStringLiteral("Не удалось загрузить сообщение из каталога %1. %2").arg(r.path, loadError);
    // In Update mode every failure is logged and reported with the update wording, before any of
    // the checks below.
    if (r.mode == LoadMode::Update) {
        const QString updateText = QStringLiteral("Не удалось обновить сообщение из каталога %1. %2").arg(r.path, loadError);
        r.fail(updateText, updateText);
        return false;
    }
    // A directory that no longer exists is reported, except under Incomplete, where it is skipped
    // without a log line.
    if (!dir.exists()) {
        if (r.dirType != Incomplete)
            r.fail(text, text);
        return false;
    }
    // If the file named by messageInfoName exists yet could not be loaded, the directory is
    // damaged rather than unfinished, so the failure is reported.
    if (QFileInfo::exists(dir.absoluteFilePath(MessageFiles::messageInfoName()))) {
        r.fail(text, text);
        return false;
    }
    // A message being received gets its message file last: the directory is the
    // transport's until then. Elsewhere it is what an interrupted write leaves, and the
    // caller decides what becomes of it.
    if (r.dirType == Incomplete)
        return false;
    // Without a leftover pointer the caller cannot act on it, so the failure is only logged, never
    // reported.
    if (leftover)
        *leftover = loadError;
    else
        Global::log(category, text);
    return false;
}

// The path must contain a secrecy-level data directory, and its level must equal the level stored
// in the message.
bool CMessageDirReader::levelMatches(const Reading &r, const CNirtaMessage &m)
{
    const int dirLevel = MessageDirectories::dataLevelOf(r.path);
    // A negative result means no secrecy-level data directory was found in the path.
    if (dirLevel < 0) {
        const QString text = QStringLiteral("Не удалось определить секретность сообщения %1. %2")
                                 .arg(r.path, QStringLiteral("В пути нет каталога данных уровня секретности"));
        r.fail(text, text);
        return false;
    }
    if (m.secrecyLevel != dirLevel) {
        // The log line carries both levels; the report names only the path.
        r.fail(QStringLiteral("Секретность сообщения %1 не совпадает с секретностью %2 каталога сообщения %3")
                   .arg(m.secrecyLevel)
                   .arg(dirLevel)
                   .arg(r.path),
               QStringLiteral("Секретность сообщения не совпадает с секретностью каталога сообщения %1").arg(r.path));
        return false;
    }
    return true;
}

// Any problem statusesProblem finds discards all histories; the message is still shown, without
// statuses.
void CMessageDirReader::loadStatuses(const Reading &r, const QDir &dir, MessageNode *node)
{
    const CNirtaMessage &m = node->message;
    // Status histories, keyed by the receivers' keys the message already holds.
    QSet<QString> receiverKeys;
    for (const MessageAbonent &receiver : m.receivers)
        receiverKeys.insert(receiver.nameKey);
    const QString problem = statusesProblem(r, node, node->statuses.load(dir, receiverKeys));
    if (!problem.isEmpty()) {
        // Cleared entirely rather than partly kept, so no history that failed a check is shown.
        node->statuses.clear();
        // Histories of a message still being received may simply not be written yet.
        if (r.dirType != Incomplete) {
            Global::log(category, problem);
            r.report(QStringLiteral("Ошибка загрузки статусов %1").arg(loadErrorTitle(r.dirType)), problem, m.id);
        }
    }
    // Assigned only after statusesProblem has compared the loaded id with the message's; after
    // clear() it puts the id back, so the statuses carry it either way.
    node->statuses.messageId = m.id;
}

// Checks in order: load error, id mismatch, then for Input only an empty list and a list without
// own statuses; the first failing check gives the text. An empty id in the statuses file is not
// taken as a mismatch.
QString CMessageDirReader::statusesProblem(const Reading &r, const MessageNode *node, const QString &loadError)
{
    const CNirtaMessage &m = node->message;
    if (!loadError.isEmpty())
        return QStringLiteral("Не удалось загрузить статусы сообщения %1 (id: %2). %3").arg(r.path, m.id, loadError);
    if (!node->statuses.messageId.isEmpty() && node->statuses.messageId != m.id)
        return QStringLiteral("Не удалось загрузить статусы сообщения %1 т.к. идентификатор сообщения %2 не "
                              "совпадает с идентификатором сообщения в статусах %3")
            .arg(r.path, m.id, node->statuses.messageId);
    if (r.dirType == Input && node->statuses.isEmpty())
        return QStringLiteral("Не удалось загрузить статусы сообщения %1. Список статусов пуст.").arg(r.path);
    if (r.dirType == Input && !node->hasOwnStatuses())
        return QStringLiteral("Не удалось загрузить статусы сообщения %1. Список статусов не содержит "
                              "идентификатор собственного абонента.")
            .arg(r.path);
    return QString();
}

// The transmission record of a message that goes out.
void CMessageDirReader::loadTransmitInfo(const Reading &r, const QDir &dir, MessageNode *node)
{
    const CNirtaMessage &m = node->message;
    const QString transmitError = node->transmitInfo.load(dir);
    QString problem;
    // A load error and an id mismatch are handled alike: logged, reported, record cleared and
    // stamped with the message id, with none of the checks below run.
    if (!transmitError.isEmpty()) {
        problem = QStringLiteral("Не удалось загрузить transmit.info сообщения %1 (id: %2). %3").arg(r.path, m.id, transmitError);
    } else if (node->transmitInfo.messageId != m.id) {
        problem = QStringLiteral("Не удалось загрузить прогресс сообщения %1 т.к. идентификатор сообщения %2 не "
                                 "совпадает с идентификатором в файле прогресса сообщения %3")
                      .arg(r.path, m.id, node->transmitInfo.messageId);
    }
    if (!problem.isEmpty()) {
        Global::log(category, problem);
        r.report(QStringLiteral("Ошибка загрузки прогресса %1").arg(loadErrorTitle(r.dirType)), problem, m.id);
        node->transmitInfo.clear();
        node->transmitInfo.messageId = m.id;
        return;
    }
    node->transmitInfo.messageId = m.id; // the same text: one copy
    // Recomputed before checkTransmitReceivers, which may then force transmitted to false.
    node->transmitInfo.updateTransmited();
    checkTransmitReceivers(r, node);
    // A paused record marks the node Paused only while transmission is unfinished; buildReceivers
    // passes that state to each receiver row.
    if (node->transmitInfo.paused && !node->transmitInfo.transmitted)
        node->state = Paused;
}

// Every receiver must have an entry in the transmission record. Each missing one is logged by
// name, and a single report then covers them all.
void CMessageDirReader::checkTransmitReceivers(const Reading &r, MessageNode *node)
{
    const CNirtaMessage &m = node->message;
    bool broken = false;
    for (const MessageAbonent &receiver : m.receivers) {
        if (!node->transmitInfo.entry(receiver.nameKey)) {
            Global::log(category, QStringLiteral("Ошибка в логике сообщения '%1' (id: %2). Не удалось найти "
                                                 "транспортную информацию для получателя '%3'")
                                      .arg(r.path, m.id, receiver.name));
            broken = true;
        }
    }
    if (!broken)
        return;
    // Counted as not transmitted: the transport cannot finish with it either.
    node->transmitInfo.transmitted = false;
    r.report(QStringLiteral("Ошибка в сообщении"),
             QStringLiteral("В %1 сообщении '%2' (id: %3) ошибка в транспортной информации. Удалите это сообщение.")
                 .arg(dirTypeAdjective(r.dirType), m.title, m.id),
             m.id);
}

// For input, transit and incomplete messages, received is the time of the first own Received row.
// It falls back to the directory's modification time when no such row exists or its time is
// invalid.
void CMessageDirReader::setReceivedAndProgress(MessageNode *node)
{
    const MessageDirType dirType = node->dirType;
    if (dirType == Input || dirType == Transit || dirType == Incomplete) {
        QDateTime received;
        for (const CMessageStatusModel::Row &row : node->ownRows()) {
            if (row.status == CMessageStatusModel::Received) {
                received = row.dateTime();
                break;
            }
        }
        node->received = received.isValid() ? received : QFileInfo(node->dirPath).lastModified();
    }
    // Input always shows 100; types with receiver rows show 100 or 0 by transmitted; other types
    // keep their progress as it was.
    if (dirType == Input)
        node->progress = 100;
    else if (hasReceiverRows(dirType))
        node->progress = node->transmitInfo.transmitted ? 100 : 0;
}

void CMessageDirReader::removeLeftover(const QString &path, const QString &loadError)
{
    Global::log(category, QStringLiteral("Не удалось загрузить сообщение из каталога %1. %2. Каталог будет удален.")
                              .arg(path, loadError));
    const int level = MessageDirectories::dataLevelOf(path);
    // When the path holds no level directory, the current secrecy level is used for the removal; a
    // non-empty result means failure and is only logged.
    if (!MessageDirectories::removeMessageDir(path, level < 0 ? Access::currentSecrecyLevel() : level).isEmpty())
        Global::log(category, QStringLiteral("Не удалось очистить каталог сообщения %1").arg(path));
}

void CMessageDirReader::buildReceivers(MessageNode *node)
{
    // Existing rows are deleted first, so a repeated call neither leaks nor duplicates them.
    qDeleteAll(node->receivers);
    node->receivers.clear();
    if (!hasReceiverRows(node->dirType))
        return;
    // Receivers are deduplicated by name key, first one wins; three receivers with two distinct
    // keys give two rows, and the size check below logs 3 against 2.
    QSet<QString> keys;
    for (const MessageAbonent &receiver : node->message.receivers) {
        if (keys.contains(receiver.nameKey))
            continue;
        keys.insert(receiver.nameKey);
        auto *row = new AbonentNode;
        row->parent = node;
        row->name = receiver.name;
        row->nameKey = receiver.nameKey;
        const CTransmitInfo::Entry *entry = node->transmitInfo.entry(receiver.nameKey);
        // A receiver with no entry, or with one not done, shows 0.
        row->progress = entry && entry->done ? 100 : 0;
        row->state = node->state == Paused ? Paused : Idle;
        node->receivers << row;
    }
    if (node->receivers.size() != node->message.receivers.size()) {
        Global::log(category, QStringLiteral("Ошибка в логике сообщения '%1' (id: %2). Количество получателей %3, "
                                             "количество отображаемых получателей %4")
                                  .arg(node->dirPath, node->message.id)
                                  .arg(node->message.receivers.size())
                                  .arg(node->receivers.size()));
    }
}

void CMessageDirReader::checkAttaches(MessageNode *node)
{
    node->attachesError.clear();
    // Incomplete messages are not checked and keep an empty error.
    if (node->dirType == Incomplete)
        return;
    QStringList problems;
    for (const MessageAttach &attach : node->message.attaches) {
        const QFileInfo info(attach.storedPath(node->dir()));
        // Only existence and size are compared; a file of the stored size with changed content
        // passes.
        if (!info.exists())
            problems << QStringLiteral("%1: Файл не найден").arg(attach.fileName);
        else if (info.size() != attach.storedSize)
            problems << QStringLiteral("%1: Файл изменен либо поврежден").arg(attach.fileName);
    }
    // One line per problem, empty when every attachment is present at its stored size.
    node->attachesError = problems.join(QLatin1Char('\n'));
}
