/*
 * Keeps the message and user-action journals in one SQLite database per secrecy level, each opened
 * under its own named Qt SQL connection. open() must run first: it creates or reuses the
 * connection for every level, opens the file and lays down the schema. Later writers look up the
 * connection by name and treat a closed one as an error. Message rows and status changes are
 * written by Journals helpers or inline SQL inside a per-level transaction, and failures go
 * through fatal(), which logs and then calls the handler installed with setFatalErrorHandler. User
 * actions, worded in Russian from the TreeWords table, go to the userActions table of the current
 * secrecy level taken from Access.
 */
#include "journals/cjournalsmanager.h"

#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "journals/journalstatements.h"
#include "messages/cmessage.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString category = QStringLiteral("CJournalsManager");
// Created lazily by instance() and reset by deleteInstance(); nothing else here sets it.
CJournalsManager *g_instance = nullptr;
// Empty until setFatalErrorHandler is called, in which case fatal() only logs.
CJournalsManager::FatalErrorHandler g_fatalHandler;

using Journals::createdText;

// Only CNirtaMessage carries a title, so any other CMessage is logged with an empty title.
QString titleOf(const CMessage *message)
{
    if (auto *nirta = dynamic_cast<const CNirtaMessage *>(message))
        return nirta->title;
    return QString();
}

// Russian wording for one kind of message tree. one, few and many are the three noun forms handed
// to Global::pluralForm for a count.
struct TreeWords
{
    const char *one;
    const char *few;
    const char *many;
    const char *capitalised; // the word that begins an action
    // "черновик" is masculine, the others name a neuter "сообщение": a participle before or
    // after the word takes its gender.
    bool masculine;
};

// Any value outside the five listed cases gets the generic "сообщение" words.
TreeWords treeWords(MessageDirType type)
{
    switch (type) {
    case Incomplete:
        return {"принимаемое сообщение", "принимаемых сообщения", "принимаемых сообщений", "Принимаемое сообщение", false};
    case Input:
        return {"входящее сообщение", "входящих сообщения", "входящих сообщений", "Входящее сообщение", false};
    case Output:
        return {"исходящее сообщение", "исходящих сообщения", "исходящих сообщений", "Исходящее сообщение", false};
    case Draft:
        return {"черновик", "черновика", "черновиков", "Черновик", true};
    case Transit:
        return {"транзитное сообщение", "транзитных сообщения", "транзитных сообщений", "Транзитное сообщение", false};
    }
    return {"сообщение", "сообщения", "сообщений", "Сообщение", false};
}

// Returns the masculine form for drafts and the neuter form for every other tree, e.g. "Создан"
// for Draft and "Создано" for Input.
QString agreed(const TreeWords &words, const char *neuter, const char *masculine)
{
    return QString::fromUtf8(words.masculine ? masculine : neuter);
}

// A count takes the participle in the singular only where the noun after it is in the
// singular form (1, 21, 31 ...): "Удален 1 черновик", "Удалено 3 черновика".
QString deletedCount(const TreeWords &words, int count)
{
    const QString noun = Global::pluralForm(count, QString::fromUtf8(words.one), QString::fromUtf8(words.few),
                                            QString::fromUtf8(words.many));
    // Worked cases: 1 and 21 are singular; 11 and 111 are not, because count % 100 is 11; 3 is
    // not. So a Draft count of 21 gives "Удален 21 ..." and 3 gives "Удалено 3 ...". Neuter trees
    // get "Удалено" either way.
    const bool singular = count % 10 == 1 && count % 100 != 11;
    return QStringLiteral("%1 %2 %3")
        .arg(singular ? agreed(words, "Удалено", "Удален") : QStringLiteral("Удалено"))
        .arg(count)
        .arg(noun);
}

} // namespace

CJournalsManager *CJournalsManager::instance()
{
    // Built on first use and kept until deleteInstance() is called.
    if (!g_instance)
        g_instance = new CJournalsManager;
    return g_instance;
}

void CJournalsManager::deleteInstance()
{
    delete g_instance;
    // Cleared so that a later instance() call builds a fresh manager instead of returning the
    // deleted one.
    g_instance = nullptr;
}

void CJournalsManager::setFatalErrorHandler(FatalErrorHandler handler)
{
    g_fatalHandler = std::move(handler);
}

QString CJournalsManager::connectionName(int level)
{
    // One connection name per level, e.g. level 2 gives "journals_2". Every method looks up the
    // database by this name.
    return QStringLiteral("journals_%1").arg(level);
}

CJournalsManager::CJournalsManager() = default;

CJournalsManager::~CJournalsManager()
{
    // Only levels that still have a connection are touched, so levels whose open failed are
    // skipped.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QString name = connectionName(level);
        if (!QSqlDatabase::contains(name))
            continue;
        {
            // The handle lives in its own block so that it is destroyed before removeDatabase. Qt
            // warns that the connection is still in use if a QSqlDatabase copy outlives that call.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

bool CJournalsManager::checkDriver()
{
    // True when Qt can load the SQLite driver that open() asks for.
    return QSqlDatabase::drivers().contains(QStringLiteral("QSQLITE"));
}

bool CJournalsManager::hasConnection(int level) const
{
    // Reports only that the named connection exists. After open(), a level that failed to open has
    // none, because its connection was removed.
    return QSqlDatabase::contains(connectionName(level));
}

bool CJournalsManager::open()
{
    NIRTA_TRACE;
    Global::log(category, QStringLiteral("Открытие базы данных"), dkJournals);
    QStringList opened;
    bool anyComplete = false;
    // Rebuilt on every call, so it lists only the levels this call opened.
    m_openLevels.clear();
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QString name = connectionName(level);
        const QString file = Global::journalsFile(level);
        // Checked before opening, because opening an SQLite file creates it. Only newly created
        // files get their permissions set below.
        const bool existed = QFile::exists(file);
        {
            // Reuses the named connection when open() runs again, instead of adding a second one
            // under the same name.
            QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                           : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setHostName(name);
            db.setDatabaseName(file);
            if (!db.open()) {
                Global::log(category, QStringLiteral("Не удалось открыть базу данных журналов уровня %1. %2")
                                          .arg(level)
                                          .arg(db.lastError().text()));
                // The handle is reset before removeDatabase, so no live copy of this connection
                // remains when it is removed.
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(name);
                continue;
            }
            opened << QString::number(level);
            // A level is recorded as open even if its schema step below fails.
            m_openLevels << level;
            if (!existed)
                Global::setFilePermissions(file);
            // An empty string means the schema for this level is in place. Any other text is
            // logged, and the level stays open.
            const QString error = Journals::createJournalSchema(db, level);
            if (error.isEmpty())
                anyComplete = true;
            else
                Global::log(category, error);
        }
    }
    Global::log(category, QStringLiteral("Открыты базы данных следующих уровней секретности: ") + opened.join(QStringLiteral(", ")),
                dkJournals);
    // True if at least one level opened with a complete schema. False when every level failed to
    // open or to build its schema, and also when secrecyLevelsCount is zero.
    return anyComplete;
}

void CJournalsManager::fatal(const QString &logText, const QString &fatalText)
{
    Global::log(category, logText);
    // logText always goes to the log; fatalText reaches the user only if a handler was installed.
    if (g_fatalHandler)
        g_fatalHandler(fatalText);
}

void CJournalsManager::addOutputMessage(const CNirtaMessage &message)
{
    NIRTA_TRACE;
    Global::log(category, QStringLiteral("Добавление исходящего сообщения в журнал '%1'(id: %2)").arg(message.title, message.id),
                dkJournals);
    // The message is journaled only in the database of its own secrecy level.
    const int level = message.secrecyLevel;
    QSqlDatabase db = QSqlDatabase::database(connectionName(level), false);
    // One history entry shared by every receiver row: the created time, the Created status name
    // and the current user, separated by tabs.
    const QString statuses =
        QStringLiteral("%1\t%2\t%3").arg(createdText(message.created), CMessageStatusModel::statusName(CMessageStatusModel::Created),
                                         Global::userName());
    // All receiver rows go into one transaction, so either every receiver of the message is
    // journaled or none is. A closed database skips the loop entirely.
    bool ok = db.isOpen() && db.transaction();
    QString error;
    // The loop stops at the first failed prepare or exec. With no receivers nothing is inserted,
    // and the empty transaction is committed.
    for (int i = 0; ok && i < message.receivers.size(); ++i) {
        const MessageAbonent &receiver = message.receivers.at(i);
        QSqlQuery q(db);
        ok = q.prepare(QStringLiteral(
            "INSERT INTO outputMessages (messageId, receiverFiltered, dtCreated, title, sender, receiver, statuses, statusesLast, "
            "attaches, attachesCount, messageSize, priority, deadline) VALUES (:messageId, :receiverFiltered, :dtCreated, :title, "
            ":sender, :receiver, :statuses, :statusesLast, :attaches, :attachesCount, :messageSize, :priority, :deadline)"));
        Journals::bindMessageRow(q, message);
        // The receiver columns and the shared statuses text are bound for each row after
        // bindMessageRow.
        q.bindValue(QStringLiteral(":receiverFiltered"), receiver.nameKey);
        q.bindValue(QStringLiteral(":receiver"), receiver.name);
        q.bindValue(QStringLiteral(":statuses"), statuses);
        ok = ok && q.exec();
        if (!ok)
            error = q.lastError().text();
    }
    if (ok)
        ok = db.commit();
    if (!ok) {
        if (db.isOpen())
            db.rollback();
        if (error.isEmpty())
            error = db.isValid() ? db.lastError().text() : QStringLiteral("нет соединения");
        fatal(QStringLiteral("Не удалось добавить запись в таблицу outputMessages базы данных журналов уровня %1. %2").arg(level).arg(error),
              QStringLiteral("Не удалось записать информацию о исходящем сообщении в журнал"));
    }
}

void CJournalsManager::addInputMessage(const CNirtaMessage &message, const QDateTime &received)
{
    NIRTA_TRACE;
    Global::log(category, QStringLiteral("Добавление входящего сообщения '%1'(id: %2)").arg(message.title, message.id), dkJournals);
    const int level = message.secrecyLevel;
    QSqlDatabase db = QSqlDatabase::database(connectionName(level), false);
    // The helper returns an empty string on success and the error text otherwise.
    const QString error = Journals::insertInputMessage(db, message, received);
    if (!error.isEmpty())
        fatal(QStringLiteral("Не удалось добавить запись в таблицу inputMessages базы данных журналов уровня %1. %2").arg(level).arg(error),
              QStringLiteral("Не удалось записать информацию о входящем сообщении в журнал"));
}

void CJournalsManager::updateStatuses(Table table, const QList<const CMessage *> &messages, const QDateTime &time,
                                      CMessageStatusModel::Status status, const QString &details)
{
    const QString statusName = CMessageStatusModel::statusName(status);
    const char *one = table == Table::Input    ? "Изменение статуса входящего сообщения '%1'(id: %2) на '%3'"
                      : table == Table::Output ? "Изменение статуса исходящего сообщения '%1'(id: %2) на '%3'"
                                               : "Изменение статуса транзитного сообщения '%1'(id: %2) на '%3'";
    const char *several = table == Table::Input    ? "Изменение статуса %1 входящих сообщений на %2"
                          : table == Table::Output ? "Изменение статуса %1 исходящих сообщений на '%2'"
                                                   : "Изменение статуса %1 транзитных сообщений на '%2'";
    if (messages.size() == 1)
        Global::log(category, QString::fromUtf8(one).arg(titleOf(messages.first()), messages.first()->id, statusName), dkJournals);
    else
        Global::log(category, QString::fromUtf8(several).arg(messages.size()).arg(statusName), dkJournals);

    const QString tableName = table == Table::Input    ? QStringLiteral("inputMessages")
                              : table == Table::Output ? QStringLiteral("outputMessages")
                                                       : QStringLiteral("transitMessages");
    const QString user = Global::userName();
    // Messages are grouped by secrecy level, and each level gets its own transaction. A failure at
    // one level therefore does not undo levels already committed. Messages whose level lies
    // outside 0..secrecyLevelsCount-1 are not written anywhere.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        QList<const CMessage *> ofLevel;
        for (const CMessage *m : messages) {
            if (m->secrecyLevel == level)
                ofLevel << m;
        }
        if (ofLevel.isEmpty())
            continue;
        QSqlDatabase db = QSqlDatabase::database(connectionName(level), false);
        QString error;
        bool ok = db.isOpen() && db.transaction();
        for (const CMessage *m : qAsConst(ofLevel)) {
            if (!ok)
                break;
            // Transit rows append the new entry to the existing statuses text with SQL "||" and
            // overwrite statusesLast. Input and output rows go through
            // Journals::journalMessageStatus, which reports failure as non-empty text.
            if (table == Table::Transit) {
                QSqlQuery q(db);
                ok = q.prepare(QStringLiteral("UPDATE transitMessages SET statuses = statuses || :statuses, statusesLast = "
                                              ":statusesLast WHERE messageId = :messageId"));
                q.bindValue(QStringLiteral(":statuses"), Journals::transitStatusEntry(time, statusName, details));
                q.bindValue(QStringLiteral(":statusesLast"), statusName);
                q.bindValue(QStringLiteral(":messageId"), m->id);
                ok = ok && q.exec();
                if (!ok)
                    error = q.lastError().text();
            } else {
                error = Journals::journalMessageStatus(db, tableName, m->id, statusName, details, user, time);
                ok = error.isEmpty();
            }
        }
        // After a failed step, every status written at this level in this call is rolled back.
        if (ok)
            ok = db.commit();
        else if (db.isOpen())
            db.rollback();
        if (!ok) {
            if (error.isEmpty())
                error = db.isValid() ? db.lastError().text() : QStringLiteral("нет соединения");
            const QString fatalText = table == Table::Input    ? QStringLiteral("Не удалось добавить статус к входящему сообщению в журнал")
                                      : table == Table::Output ? QStringLiteral("Не удалось добавить статус к исходящему сообщению в журнал")
                                                               : QStringLiteral("Не удалось добавить статус к транзитному сообщению в журнал");
            fatal(QStringLiteral("Не удалось добавить статус к сообщению в таблицу %1 базы данных журналов уровня %2. %3")
                      .arg(tableName)
                      .arg(level)
                      .arg(error),
                  fatalText);
        }
    }
    // Emitted once per call after all levels, even when a write failed or messages is empty. Table
    // is mapped to the matching MessageDirType.
    emit wasUpdate(table == Table::Input ? Input : table == Table::Output ? Output : Transit);
}

void CJournalsManager::addInputMessageStatus(const QList<const CMessage *> &messages, const QDateTime &time, int status,
                                             const QString &details)
{
    NIRTA_TRACE;
    // The int status is converted to CMessageStatusModel::Status for the shared path.
    updateStatuses(Table::Input, messages, time, CMessageStatusModel::Status(status), details);
}

void CJournalsManager::addOutputMessageStatus(const QList<const CMessage *> &messages, const QDateTime &time,
                                              CMessageStatusModel::Status status, const QString &details)
{
    NIRTA_TRACE;
    updateStatuses(Table::Output, messages, time, status, details);
}

void CJournalsManager::addTransitMessageStatus(const QList<const CMessage *> &messages, const QDateTime &time,
                                               CMessageStatusModel::Status status, const QString &details)
{
    NIRTA_TRACE;
    updateStatuses(Table::Transit, messages, time, status, details);
}

void CJournalsManager::addOutputMessageStatus(const QString &messageId, int secrecyLevel, const QString &receiver,
                                              const QDateTime &time, int status, const QString &details)
{
    NIRTA_TRACE;
    const QString statusName = CMessageStatusModel::statusName(status);
    Global::log(category, QStringLiteral("Изменение статуса исходящего сообщения id: %1 у получателя '%2' на '%3'")
                              .arg(messageId, receiver, statusName),
                dkJournals);
    // Unlike the list overloads, this per-receiver update runs without a transaction and only logs
    // a failure; it does not call fatal().
    QSqlDatabase db = QSqlDatabase::database(connectionName(secrecyLevel), false);
    const QString error = db.isOpen() ? Journals::journalOutputMessageStatus(db, messageId, receiver, statusName, details,
                                                                             Global::userName(), time)
                                      : QStringLiteral("нет соединения");
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось добавить статус к сообщению в таблицу outputMessages базы данных журналов "
                                             "уровня %1. %2")
                                  .arg(secrecyLevel)
                                  .arg(error));
    // Emitted even when the write failed.
    emit wasUpdate(Output);
}

bool CJournalsManager::insertUserAction(const QDateTime &time, const QString &user, const QString &action, int typeDetails,
                                        const QString &details)
{
    // The level comes from Access, not from a message, so user actions land in the database of the
    // current secrecy level.
    const int level = Access::currentSecrecyLevel();
    QSqlDatabase db = QSqlDatabase::database(connectionName(level), false);
    QSqlQuery q(db);
    // A closed database skips prepare and the binds, and the error text then reads "нет
    // соединения".
    bool ok = db.isOpen()
              && q.prepare(QStringLiteral("INSERT INTO userActions (dt, user, action, typeDetails, details) VALUES (:date, :user, "
                                          ":action, :typeDetails, :details)"));
    if (ok) {
        q.bindValue(QStringLiteral(":date"), time);
        q.bindValue(QStringLiteral(":user"), user);
        q.bindValue(QStringLiteral(":action"), action);
        q.bindValue(QStringLiteral(":typeDetails"), typeDetails);
        q.bindValue(QStringLiteral(":details"), details);
        ok = q.exec();
    }
    if (!ok)
        fatal(QStringLiteral("Не удалось добавить запись в таблицу userActions базы данных журналов уровня %1. %2")
                  .arg(level)
                  .arg(db.isOpen() ? q.lastError().text() : QStringLiteral("нет соединения")),
              QStringLiteral("Не удалось записать действие пользователя в журнал"));
    // Returns false only after fatal() has run.
    return ok;
}

void CJournalsManager::addUserAction(const QDateTime &time, const QString &user, const QString &action, const QString &details)
{
    NIRTA_TRACE;
    // typeDetails 0 marks a free-text action. The message actions below pass 1, with messageLine
    // rows as the details.
    insertUserAction(time, user, action, 0, details);
}

QString CJournalsManager::messageLine(const CNirtaMessage &message) const
{
    // A level missing from m_secrecyNames is shown as its number, e.g. level 3 becomes "3".
    const QString secrecy = m_secrecyNames.value(message.secrecyLevel, QString::number(message.secrecyLevel));
    // The fields are tab-separated: creation time, secrecy, id, title. addActionWithMessages joins
    // one such line per message with newlines.
    return QStringLiteral("%1\t%2\t%3\t%4").arg(createdText(message.created), secrecy, message.id, message.title);
}

void CJournalsManager::addActionWithMessages(const QList<const CNirtaMessage *> &messages, MessageDirType dirType,
                                             const QDateTime &time, int status, const QString &details)
{
    NIRTA_TRACE;
    const TreeWords words = treeWords(dirType);
    const int count = messages.size();
    QString action;
    // Created and Saved always use the singular noun, whatever the count. Deleted agrees with the
    // count through deletedCount. DeletedBySender always names outgoing messages, whatever dirType
    // is.
    switch (status) {
    case CMessageStatusModel::Created:
        action = QStringLiteral("%1 %2").arg(agreed(words, "Создано", "Создан"), QString::fromUtf8(words.one));
        break;
    case CMessageStatusModel::Saved:
        action = QStringLiteral("%1 %2 (%3)").arg(agreed(words, "Сохранено", "Сохранен"), QString::fromUtf8(words.one), details);
        break;
    case CMessageStatusModel::Deleted:
        action = deletedCount(words, count);
        break;
    case CMessageStatusModel::DeletedBySender:
        action = QStringLiteral("Удалено %1 %2 отправителем")
                     .arg(count)
                     .arg(Global::pluralForm(count, QStringLiteral("исходящее сообщение"), QStringLiteral("исходящих сообщения"),
                                             QStringLiteral("исходящих сообщений")));
        break;
    default:
        // Any other status gets a generic phrase with its status name.
        action = QStringLiteral("Изменен статус сообщения на '%1'").arg(CMessageStatusModel::statusName(status));
        break;
    }
    QStringList lines;
    for (const CNirtaMessage *m : messages)
        lines << messageLine(*m);
    // With zero messages this takes the count branch and logs a count of 0.
    if (count == 1)
        Global::log(category, QStringLiteral("Добавление в журнал действия пользователя с сообщением '%1'(id: %2) Действие: %3")
                                  .arg(messages.first()->title, messages.first()->id, action),
                    dkJournals);
    else
        Global::log(category, QStringLiteral("Добавление в журнал действия пользователя с %1 сообщениями. Действие: %2").arg(count).arg(action),
                    dkJournals);
    // Passes typeDetails 1, so the details are messageLine rows rather than free text.
    insertUserAction(time, Global::userName(), action, 1, lines.join(QLatin1Char('\n')));
}

void CJournalsManager::addUserActionMessagePause(const CNirtaMessage *message, MessageDirType dirType, const QDateTime &time,
                                                 bool paused)
{
    NIRTA_TRACE;
    const TreeWords words = treeWords(dirType);
    // Worked cases: a Draft with paused true gives "Черновик поставлен на паузу", and an Output
    // message with paused false gives "Исходящее сообщение снято с паузы".
    const QString action = QStringLiteral("%1 %2").arg(QString::fromUtf8(words.capitalised),
                                                       paused ? agreed(words, "поставлено на паузу", "поставлен на паузу")
                                                              : agreed(words, "снято с паузы", "снят с паузы"));
    Global::log(category, QStringLiteral("Добавление в журнал действия пользователя с сообщением '%1'(id: %2). %3")
                              .arg(message->title, message->id, action),
                dkJournals);
    // The details hold the single messageLine of this message.
    insertUserAction(time, Global::userName(), action, 1, messageLine(*message));
}
