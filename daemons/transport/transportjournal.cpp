/*
 * Writes the transport's journal rows into the journal database of a message's secrecy level. Each
 * of the three record functions hands its statement to withJournal. withJournal checks the level,
 * opens that level's data directory by descriptor and runs the statement under JournalFileGuard
 * with a connection name of its own per level. An error comes back as text and is only logged;
 * nothing reaches the caller.
 */
#include "daemons/transport/transportjournal.h"

#include "core/global.h"
#include "core/log.h"
#include "daemons/common/journalfileguard.h"
#include "journals/journalstatements.h"
#include "platform/safefs.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatusmodel.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>

namespace TransportJournal {

namespace {

// Log category of every failure line written here.
const QString category = QStringLiteral("TransportJournal");

// Each record opens the level's journal under the guard and closes it again: the data
// directory is the operators', and a directory swapped for a link between two records
// must lead nowhere else.
QString withJournal(int level, const std::function<QString(QSqlDatabase &)> &work)
{
    // Checked before journalsFile and dataDir are asked for the level; any value outside [0,
    // secrecyLevelsCount) is refused with a text.
    if (level < 0 || level >= Global::secrecyLevelsCount)
        return QStringLiteral("Неверный уровень секретности %1").arg(level);
    const QString path = Global::journalsFile(level);
    SafeFs::Fd dir;
    const QString error = Global::openDir(Global::dataDir(level).absolutePath(), false, &dir);
    if (!error.isEmpty())
        return error;
    // The database file is named relative to the directory descriptor, and each level gets its own
    // connection name, for example "transport_journals_2".
    return JournalFileGuard::run(dir.get(), QFileInfo(path).fileName(), level,
                                 QStringLiteral("transport_journals_%1").arg(level), path, work);
}

} // namespace

void recordInput(const CNirtaMessage &message, const QDateTime &received)
{
    // The level comes from the message itself, so the row goes into the journal of the message's
    // own secrecy level.
    const QString error = withJournal(message.secrecyLevel,
                                      [&](QSqlDatabase &db) { return Journals::insertInputMessage(db, message, received); });
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось добавить запись в таблицу inputMessages базы данных журналов уровня %1. %2")
                                  .arg(message.secrecyLevel)
                                  .arg(error));
}

void recordTransit(const CNirtaMessage &message, const QDateTime &received, const QList<MessageAbonent> &receivers)
{
    const QString error = withJournal(message.secrecyLevel, [&](QSqlDatabase &db) {
        return Journals::insertTransitMessage(db, message, received, receivers);
    });
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось добавить запись в таблицу transitMessages базы данных журналов уровня %1. %2")
                                  .arg(message.secrecyLevel)
                                  .arg(error));
}

void recordOutputStatus(int level, const QString &messageId, const QString &receiverKey, int status, const QString &comment,
                        const QDateTime &time)
{
    // The transport is no operator: the entry's user field stays empty.
    const QString error = withJournal(level, [&](QSqlDatabase &db) {
        // The status is stored by the name CMessageStatusModel gives it, and the time is converted
        // to local time before it is written.
        return Journals::journalOutputMessageStatus(db, messageId, receiverKey, CMessageStatusModel::statusName(status),
                                                    comment, QString(), time.toLocalTime());
    });
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось добавить статус к сообщению в таблицу outputMessages базы данных журналов уровня %1. %2")
                                  .arg(level)
                                  .arg(error));
}

} // namespace TransportJournal
