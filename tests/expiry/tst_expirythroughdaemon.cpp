/*
 * Checks that a station working at level 0, which may not write level 1, still has level-1
 * messages auto-deleted and deadline statuses recorded through the security daemon. initTestCase
 * starts nirta-securityd in a scratch installation, creates the journals while access is
 * unrestricted, then limits access to level 0 and routes protected writes through
 * CSecurityDaemonIpc. Each test saves a level-1 message to disk and adds its journal row through
 * journalEarlier, as the station would have before the limit. It then loads a CMessagesModel and
 * checks the files, the daemon's log and the journal row. Fatal errors from the IPC and the
 * journals go into m_fatals, which each test requires to stay empty.
 */
#include "core/access.h"
#include "core/global.h"
#include "core/settingsfile.h"
#include "ipc/csecuritydaemonipc.h"
#include "journals/cjournalsmanager.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesactions.h"
#include "messages/cmessagesmodel.h"
#include "settings/csecrecymodel.h"
#include "tests/integration/daemonprocess.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {
const QString own = QStringLiteral("Пост-1");
const QString peer = QStringLiteral("Пост-2");
// The level the restricted user may not write, unlike level 0, where it works.
constexpr int otherLevel = 1;

// A message of the other level as the transport or the compose dialog leaves it.
CNirtaMessage writeMessage(MessageDirType type, const QDateTime &deadline)
{
    // The message goes into the subfolder "00000001" of the folder for its direction and level,
    // where the tests later look for it.
    const QDir dir(CMessageDirsModel::dir(type, otherLevel).absoluteFilePath(QStringLiteral("00000001")));
    CNirtaMessage m;
    m.secrecyLevel = otherLevel;
    // An input message runs from the peer to the own station, an output one the other way.
    m.sender = MessageAbonent(type == Input ? peer : own);
    m.receivers << MessageAbonent(type == Input ? own : peer);
    m.title = QStringLiteral("Сводка");
    m.text = QStringLiteral("Текст");
    m.deadline = deadline;
    // save returns error text. On failure a default message with an empty id is returned, which
    // the tests check for.
    if (!m.save(dir).isEmpty())
        return CNirtaMessage();
    CMessageStatuses statuses;
    statuses.messageId = m.id;
    // An input message gets a Received status with no receiver key. An output one gets Created for
    // its receiver plus transmit info, as the compose dialog leaves it.
    if (type == Input) {
        statuses.addStatus(QString(), m.created, CMessageStatusModel::Received);
    } else {
        statuses.addStatus(m.receivers.first().nameKey, m.created, CMessageStatusModel::Created);
        CTransmitInfo(m, QDateTime()).save(dir);
    }
    statuses.save(dir);
    return m;
}

QString statuses(const QString &table, const QString &messageId)
{
    // A separate connection named "check" avoids the names the journals manager uses. The handle
    // is reset before removeDatabase, because Qt warns when a connection is removed while a
    // QSqlDatabase still refers to it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    db.setDatabaseName(Global::journalsFile(otherLevel));
    QString text;
    if (db.open()) {
        QSqlQuery query(db);
        // The table name is filled in with arg, since SQL placeholders cannot bind a table name.
        // The message id is bound as a value.
        query.prepare(QStringLiteral("SELECT statuses FROM %1 WHERE messageId = :id").arg(table));
        query.bindValue(QStringLiteral(":id"), messageId);
        if (query.exec() && query.next())
            text = query.value(0).toString();
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return text;
}
} // namespace

class TestExpiryThroughDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Fatals are cleared before each test so each one checks only its own errors.
    void init() { m_fatals.clear(); }
    void autoDeletionOfAnotherLevel();
    void outputDeadlineOfAnotherLevel();

private:
    QString logText() const;
    // The rows the station wrote while it still had the other level's journal open.
    void journalEarlier(const std::function<void()> &write);
    // The scratch installation is shared by every test. The daemon, the journals and the message
    // folders all live in it.
    TestInstallation m_inst;
    std::unique_ptr<DaemonProcess> m_security;
    CSecrecyModel m_secrecy;
    QStringList m_fatals;
};

void TestExpiryThroughDaemon::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.writeFreePorts();
    // Written before the daemon starts so that it reads this setting at startup.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Debug/ipcSecurityDaemon"), true}});
    m_inst.useInProcess();
    m_security = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-securityd"));
    QVERIFY(m_security->start());
    m_secrecy.fromList(CSecrecyModel::defaultNames());
    CSecurityDaemonIpc::setFatalErrorHandler([this](const QString &text) { m_fatals << text; });
    CJournalsManager::setFatalErrorHandler([this](const QString &text) { m_fatals << text; });
    // The journal of the other level with its rows, as the station wrote them earlier.
    QVERIFY(CJournalsManager::instance()->open());
    CJournalsManager::deleteInstance();
    // This user works at level 0 and may not write the other levels: its journals manager has
    // none of them open, so only the daemon can record there.
    Access::set(0, false);
    // From here on, writes this user may not make are passed to the daemon's IPC.
    Access::setProtectedWrites(CSecurityDaemonIpc::instance());
}

void TestExpiryThroughDaemon::cleanupTestCase()
{
    // The journals manager is deleted while the fatal handlers are still set, so errors during
    // teardown are still caught.
    CJournalsManager::deleteInstance();
    CJournalsManager::setFatalErrorHandler(nullptr);
    CSecurityDaemonIpc::setFatalErrorHandler(nullptr);
    Access::setProtectedWrites(nullptr);
    CSecurityDaemonIpc::deleteInstance();
}

// Registers a level-1 connection under the name CJournalsManager uses for that level and opens the
// file. Inside write() the manager then finds that journal open, as before the limit. Afterwards
// the instance is deleted so the model gets a fresh one.
void TestExpiryThroughDaemon::journalEarlier(const std::function<void()> &write)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), CJournalsManager::connectionName(otherLevel));
        db.setDatabaseName(Global::journalsFile(otherLevel));
        QVERIFY(db.open());
    }
    write();
    CJournalsManager::deleteInstance();
}

QString TestExpiryThroughDaemon::logText() const
{
    QFile f(Global::logFilePath());
    // Returns an empty string when the log cannot be read, which fails the checks that search it.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestExpiryThroughDaemon::autoDeletionOfAnotherLevel()
{
    const CNirtaMessage m = writeMessage(Input, QDateTime());
    QVERIFY(!m.id.isEmpty());
    journalEarlier([&m] { CJournalsManager::instance()->addInputMessage(m, QDateTime::currentDateTime()); });
    // The row must exist before deletion so the daemon's later status has something to update.
    QVERIFY(!statuses(QStringLiteral("inputMessages"), m.id).isEmpty());

    CMessagesModel model;
    model.setSecrecyModel(&m_secrecy);
    // Actions join the model to the journals manager and the daemon IPC. It must live as long as
    // the model, or the deletion has no one to act on it.
    CMessagesActions actions(&model, CJournalsManager::instance(), CSecurityDaemonIpc::instance());
    model.load();
    QVERIFY(model.waitForLoaded());
    CMessagesModel::MessageNode *node = model.find(m.id, false);
    QVERIFY(node);
    QSignalSpy deleted(&model, &CMessagesModel::messageAutoDeleted);
    model.autoDeleteMessage(node);
    // The daemon carries out the deletion and the journal write asynchronously, so QTRY polls
    // until the signal arrives and the folder is gone.
    QTRY_COMPARE(deleted.size(), 1);
    QTRY_VERIFY(!QDir(CMessageDirsModel::dir(Input, otherLevel).absoluteFilePath(QStringLiteral("00000001"))).exists());
    QCOMPARE(m_fatals, QStringList());
    const QString recorded = statuses(QStringLiteral("inputMessages"), m.id);
    // The recorded status is tab-separated and includes the HTML italics of the reason.
    QVERIFY2(recorded.contains(QStringLiteral("\tУдалено (<i>автоудаление</i>)\t")), qPrintable(recorded));
}

void TestExpiryThroughDaemon::outputDeadlineOfAnotherLevel()
{
    // The deadline is an hour in the past, so it is already exceeded when the model loads.
    const CNirtaMessage m = writeMessage(Output, QDateTime::currentDateTime().addSecs(-3600));
    QVERIFY(!m.id.isEmpty());
    journalEarlier([&m] { CJournalsManager::instance()->addOutputMessage(m); });

    CMessagesModel model;
    model.setSecrecyModel(&m_secrecy);
    CMessagesActions actions(&model, CJournalsManager::instance(), CSecurityDaemonIpc::instance());
    model.load();
    QVERIFY(model.waitForLoaded()); // the deadline check runs once the load is done
    QCOMPARE(m_fatals, QStringList());
    // The newest status row of the only receiver must be the DeadlineExceeded one that the load
    // added.
    const CMessageStatusModel::Row row = model.find(m.id, false)->receivers.first()->statusRows().last();
    QCOMPARE(row.status, int(CMessageStatusModel::DeadlineExceeded));
    // The daemon got the whole entry, with the time the status was given here.
    const QString time = row.dateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    // The entry starts with a newline and ends with a tab and a space. The journal must end with
    // it, so its time must match the time given here, not a time the daemon chose.
    const QString entry = QStringLiteral("\n%1\tПревышен крайний срок\t ").arg(time);
    const QString log = logText();
    // The daemon's log lines end with "\r\n", while the journal entry uses "\n".
    QVERIFY(log.contains(QStringLiteral("статус: \r\n")));
    QVERIFY(log.contains(time + QStringLiteral("\tПревышен крайний срок\t \r\n")));
    // The daemon writes the journal asynchronously, so the check is polled.
    QTRY_VERIFY(statuses(QStringLiteral("outputMessages"), m.id).endsWith(entry));
}

QTEST_GUILESS_MAIN(TestExpiryThroughDaemon)
#include "tst_expirythroughdaemon.moc"
