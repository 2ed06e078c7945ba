#include "daemons/transport/transportjournal.h"

#include "core/global.h"
#include "core/log.h"
#include "journals/journalstatements.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatusmodel.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>

namespace TransportJournal {

namespace {

const QString category = QStringLiteral("TransportJournal");

// The level's journal, opened once per run; an invalid database when it cannot be used.
QSqlDatabase journal(int level)
{
    const QString name = QStringLiteral("transport_journals_%1").arg(level);
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            return db;
    }
    if (level < 0 || level >= Global::secrecyLevelsCount)
        return QSqlDatabase();
    const QString path = Global::dataDir(level).absoluteFilePath(QStringLiteral("journals_2.2.db"));
    // The data directory is the operators': a link put in place of the file is not followed.
    if (QFileInfo(path).isSymLink()) {
        Global::log(category, QStringLiteral("Журнал %1 является символьной ссылкой и не открывается").arg(path));
        return QSqlDatabase();
    }
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    if (!db.open()) {
        Global::log(category, QStringLiteral("Не удалось открыть журнал %1. %2").arg(path, db.lastError().text()));
        return QSqlDatabase();
    }
    const QString error = Journals::createJournalSchema(db, level);
    if (!error.isEmpty())
        Global::log(category, error);
    return db;
}

} // namespace

void recordInput(const CNirtaMessage &message, const QDateTime &received)
{
    QSqlDatabase db = journal(message.secrecyLevel);
    const QString error = Journals::insertInputMessage(db, message, received);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось добавить запись в таблицу inputMessages базы данных журналов уровня %1. %2")
                                  .arg(message.secrecyLevel)
                                  .arg(error));
}

void recordTransit(const CNirtaMessage &message, const QDateTime &received, const QList<MessageAbonent> &receivers)
{
    QSqlDatabase db = journal(message.secrecyLevel);
    const QString error = Journals::insertTransitMessage(db, message, received, receivers);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось добавить запись в таблицу transitMessages базы данных журналов уровня %1. %2")
                                  .arg(message.secrecyLevel)
                                  .arg(error));
}

void recordOutputStatus(int level, const QString &messageId, const QString &receiverKey, int status, const QString &comment,
                        const QDateTime &time)
{
    QSqlDatabase db = journal(level);
    if (!db.isValid())
        return;
    // The transport is no operator: the entry's user field stays empty.
    const QString error = Journals::journalOutputMessageStatus(db, messageId, receiverKey, CMessageStatusModel::statusName(status),
                                                               comment, QString(), time.toLocalTime());
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось добавить статус к сообщению в таблицу outputMessages базы данных журналов уровня %1. %2")
                                  .arg(level)
                                  .arg(error));
}

} // namespace TransportJournal
