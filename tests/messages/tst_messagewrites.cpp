// Where the writes of transmit.info and message.states go: into the file directly, or to
// the security daemon. No daemon runs here, so the daemon route shows as its "cannot
// connect" failure, and as the file that did not appear.
#include "core/access.h"
#include "core/global.h"
#include "ipc/csecuritydaemonipc.h"
#include "messages/cmessagestatuses.h"
#include "messages/ctransmitinfo.h"
#include "tests/support/testinstallation.h"

#include <QtTest>

namespace {

// Checks where writes of message.states and transmit.info go: straight into the file, or through
// the security daemon IPC that Access gets as its protected-write route. No daemon listens here,
// so a write sent that way produces one text in the IPC fatal-error handler, naming the file and
// carrying the cannot-connect message, and the file never appears. initTestCase sets short connect
// and thread-start timeouts and collects fatal texts into m_fatals, which init empties before each
// case. The cases vary the user's level and full-access flag for message.states, the writability
// of the target for transmit.info, and a blocked temporary file for the error text of a direct
// write.
const QString noDaemon = QStringLiteral("Не удалось соединиться с сервисом безопасности");

} // namespace

class TestMessageWrites : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void statesRoute_data();
    void statesRoute();
    void statesDirectWriteError();
    void transmitDirectWhereWritable();
    void transmitThroughDaemonWhereNot();
    void transmitDirectWriteError();

private:
    // Builds a path under the installation's per-level output tree; for example level 2 and
    // "otherlevel" give data/2/messages/output/otherlevel.
    QString levelDir(int level, const QString &name) const
    {
        return m_inst.path(QStringLiteral("data/%1/messages/output/").arg(level) + name);
    }
    TestInstallation m_inst;
    // Texts passed to the IPC fatal-error handler, emptied in init so each case counts only its
    // own.
    QStringList m_fatals;
};

void TestMessageWrites::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.writeFreePorts();
    m_inst.writeIni(QStringLiteral("settings.ini"),
                    {{QStringLiteral("Details/securityDaemonClientProtocolConnectTimeout"), 200},
                     {QStringLiteral("Details/securityDaemonClientThreadStartTimeout"), 1000}});
    m_inst.useInProcess();
    // Each failure of the daemon route is recorded here, so a case can count it and read its text.
    CSecurityDaemonIpc::setFatalErrorHandler([this](const QString &text) { m_fatals << text; });
    Access::setProtectedWrites(CSecurityDaemonIpc::instance());
}

void TestMessageWrites::cleanupTestCase()
{
    // The handler and Access's route are cleared before the singleton is deleted, so neither still
    // points at it afterwards.
    CSecurityDaemonIpc::setFatalErrorHandler(nullptr);
    Access::setProtectedWrites(nullptr);
    CSecurityDaemonIpc::deleteInstance();
}

void TestMessageWrites::init()
{
    m_fatals.clear();
}

void TestMessageWrites::statesRoute_data()
{
    QTest::addColumn<int>("userLevel");
    QTest::addColumn<bool>("direct");
    QTest::addColumn<int>("messageLevel");
    QTest::addColumn<bool>("written");
    // Columns are user level, full access, message level and whether the file appears. Only the
    // rows for the user's own level and for full access expect a written file; the others expect
    // the daemon route to fail.
    QTest::newRow("own level") << 1 << false << 1 << true;
    QTest::newRow("other level, full access") << 0 << true << 2 << true;
    QTest::newRow("other level") << 0 << false << 2 << false;
    QTest::newRow("lower level") << 3 << false << 0 << false;
}

void TestMessageWrites::statesRoute()
{
    QFETCH(int, userLevel);
    QFETCH(bool, direct);
    QFETCH(int, messageLevel);
    QFETCH(bool, written);
    Access::set(userLevel, direct);
    // The data tag without spaces gives each row its own directory, e.g. "other level" becomes
    // "otherlevel".
    const QDir dir(levelDir(messageLevel, QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(' '))));
    QVERIFY(QDir().mkpath(dir.absolutePath()));
    CMessageStatuses statuses;
    statuses.messageId = QStringLiteral("id");
    statuses.addModel(QStringLiteral("k"))->addStatus(QDateTime::currentDateTime(), CMessageStatusModel::Created);

    // save reports success even on the daemon route; its failure shows only as a fatal text.
    QCOMPARE(statuses.save(dir), QString());
    const QString file = dir.absoluteFilePath(QStringLiteral("message.states"));
    QCOMPARE(QFileInfo::exists(file), written);
    if (written) {
        QVERIFY(m_fatals.isEmpty());
        CMessageStatuses back;
        QCOMPARE(back.load(dir), QString());
        QCOMPARE(back.messageId, QStringLiteral("id"));
    } else {
        QCOMPARE(m_fatals.size(), 1);
        QVERIFY2(m_fatals.at(0).contains(file) && m_fatals.at(0).contains(noDaemon), qPrintable(m_fatals.at(0)));
    }
}

void TestMessageWrites::statesDirectWriteError()
{
    Access::set(0, false);
    const QDir dir(levelDir(0, QStringLiteral("statesError")));
    // The temporary file of the safe save cannot be created.
    QVERIFY(QDir().mkpath(dir.absoluteFilePath(QStringLiteral("message.states.new"))));
    CMessageStatuses statuses;
    QVERIFY(statuses.save(dir).startsWith(QStringLiteral("Не удалось открыть файл для записи.")));
    QVERIFY(m_fatals.isEmpty());
}

void TestMessageWrites::transmitDirectWhereWritable()
{
    // The record goes where the interface can write, whatever the levels say.
    Access::set(0, false);
    // A level-3 directory with a level-0 user who lacks full access is still written directly,
    // because the directory is writable.
    const QDir dir(levelDir(3, QStringLiteral("transmitDirect")));
    CTransmitInfo info;
    info.messageId = QStringLiteral("t");
    QCOMPARE(info.save(dir), QString());
    CTransmitInfo back;
    QCOMPARE(back.load(dir), QString());
    QCOMPARE(back.messageId, QStringLiteral("t"));
    QVERIFY(m_fatals.isEmpty());
}

void TestMessageWrites::transmitThroughDaemonWhereNot()
{
    Access::set(0, true);
    // A file stands where a parent directory should be: the directory cannot be written,
    // not even by root.
    QFile blocker(levelDir(0, QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QDir dir(levelDir(0, QStringLiteral("blocker/00000001")));
    CTransmitInfo info;
    // save again returns an empty error; the refused daemon write is seen only in the single fatal
    // text.
    QCOMPARE(info.save(dir), QString());
    QCOMPARE(m_fatals.size(), 1);
    QVERIFY2(m_fatals.at(0).contains(dir.absoluteFilePath(QStringLiteral("transmit.info")))
                 && m_fatals.at(0).contains(noDaemon),
             qPrintable(m_fatals.at(0)));
}

void TestMessageWrites::transmitDirectWriteError()
{
    // No Access::set here, so the access left by the previous case in run order applies.
    const QDir dir(levelDir(0, QStringLiteral("transmitError")));
    // Same trick as for message.states: a directory named transmit.info.new blocks the temporary
    // file.
    QVERIFY(QDir().mkpath(dir.absoluteFilePath(QStringLiteral("transmit.info.new"))));
    CTransmitInfo info;
    QVERIFY(info.save(dir).startsWith(QStringLiteral("Не удалось открыть файл для записи.")));
    QVERIFY(m_fatals.isEmpty());
}

QTEST_GUILESS_MAIN(TestMessageWrites)
#include "tst_messagewrites.moc"
