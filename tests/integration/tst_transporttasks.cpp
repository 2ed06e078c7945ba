// The transport stand-in reading the tasks the interface writes for it, and deleting a
// message automatically only when the interface allows it.
#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "formats/datastream.h"
#include "ipc/ctransportipc.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "messages/ctransmitinfo.h"
#include "core/messagedirtype.h"
#include "tests/integration/daemonprocess.h"

#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <unistd.h>

// Unlike the acknowledge test, each test function starts its own daemon through startTransport.
// cleanup() stops the link and the daemon after every function, so none inherits a daemon. Only
// the book from initTestCase and files on disk carry over.
class TestTransportTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void deletedOutputStopsAcknowledgement();
    void badTasksDoNotBlockLaterOnes_data();
    void badTasksDoNotBlockLaterOnes();
    void autoDeletionFollowsTheAnswer_data();
    void autoDeletionFollowsTheAnswer();
    void taskItMayNotRemoveIsAppliedOnce();

private:
    // Starts the daemon with this scenario and, when asked, connects a link to it.
    void startTransport(const QJsonObject &scenario, bool connectLink);
    // An output message as the compose dialog leaves it.
    QString makeOutputMessage(int level, const QString &name, CNirtaMessage *message);
    // Lists every file, hidden and system ones included, in name order. Leftovers that are not
    // tasks also count as not processed.
    static QStringList taskFiles(const QDir &dir);

    TestInstallation m_inst;
    // Numbers the scenario files. It also seeds message names in autoDeletionFollowsTheAnswer,
    // since it grows by one per started daemon.
    int m_scenarios = 0;
    std::unique_ptr<DaemonProcess> m_transport;
    std::unique_ptr<CTransportIpc> m_link;
};

void TestTransportTasks::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.writeFreePorts();
    m_inst.useInProcess();
    QCoreApplication::setApplicationName(QStringLiteral("tst_transporttasks"));
    // The transport carries messages only to the abonents of the book.
    CAbonentsModel book;
    book.setOwnAbonentName(QStringLiteral("Пост-1"));
    QVERIFY(book.addAbonent(QStringLiteral("Пост-2"), DirectConnection, QString(), {}, QStringLiteral("IP")).isValid());
    QCOMPARE(book.saveAbonents(), QString());
}

// Runs after every test function, so a daemon started by a failed test is terminated before the
// next test starts its own.
void TestTransportTasks::cleanup()
{
    if (m_link)
        m_link->stop();
    m_link.reset();
    if (m_transport)
        QVERIFY(m_transport->terminate());
    m_transport.reset();
}

void TestTransportTasks::startTransport(const QJsonObject &scenario, bool connectLink)
{
    // A new file per call keeps an earlier daemon's scenario file from being overwritten.
    QFile f(m_inst.path(QStringLiteral("scenario%1.json").arg(++m_scenarios)));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(scenario).toJson());
    f.close();
    m_transport = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-transportd"),
                                                  QStringList{QStringLiteral("--scenario"), f.fileName()});
    QVERIFY(m_transport->start());
    if (!connectLink)
        return;
    m_link = std::make_unique<CTransportIpc>();
    QSignalSpy connected(m_link.get(), &CTransportIpc::connected);
    m_link->start();
    QVERIFY(connected.wait(10000));
}

// Writes the message, its transmit info and a Created status for its single receiver Пост-2.
// Returns the directory, or an empty string if any save fails.
QString TestTransportTasks::makeOutputMessage(int level, const QString &name, CNirtaMessage *message)
{
    const QDir dir(Global::outputDir(level).absoluteFilePath(name));
    message->secrecyLevel = level;
    message->sender = MessageAbonent(QStringLiteral("Пост-1"));
    message->receivers = {MessageAbonent(QStringLiteral("Пост-2"))};
    message->title = QStringLiteral("Сводка");
    if (!message->save(dir).isEmpty())
        return QString();
    CTransmitInfo transmit(*message, QDateTime());
    if (!transmit.save(dir).isEmpty())
        return QString();
    CMessageStatuses statuses;
    statuses.messageId = message->id;
    statuses.addModel(message->receivers.first().nameKey)->addStatus(message->created, CMessageStatusModel::Created);
    if (!statuses.save(dir).isEmpty())
        return QString();
    return dir.absolutePath();
}

QStringList TestTransportTasks::taskFiles(const QDir &dir)
{
    // Sorting by name gives a stable listing for comparisons and failure messages.
    return dir.entryList({QStringLiteral("*")}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

// 100 steps of 100 ms make the transmission last about 10 s, so the delete task arrives while it
// is still running. The daemon must then report nothing more, write no task and leave transmitted
// unset.
void TestTransportTasks::deletedOutputStopsAcknowledgement()
{
    startTransport(QJsonObject{{QStringLiteral("events"), QJsonArray()},
                               {QStringLiteral("acknowledgeOutput"),
                                QJsonObject{{QStringLiteral("progressSteps"), 100}, {QStringLiteral("stepMs"), 100}}}},
                   true);
    QStringList events;
    connect(m_link.get(), &CTransportIpc::messageProgress, this,
            [&events](const QString &id, const QStringList &, int progress, bool) {
                events << QStringLiteral("progress %1 %2").arg(id).arg(progress);
            });
    connect(m_link.get(), &CTransportIpc::updateMessage, this,
            [&events](const QString &id, bool) { events << QStringLiteral("update ") + id; });
    connect(m_link.get(), &CTransportIpc::newTask, this,
            [&events](const QString &path) { events << QStringLiteral("task ") + path; });

    CNirtaMessage message;
    const QString path = makeOutputMessage(1, QStringLiteral("00000011"), &message);
    QVERIFY(!path.isEmpty());
    emit _CTransportIpcProxy::instance()->newMessage(Output, path);
    QVERIFY(DaemonProcess::waitFor([&] { return !events.isEmpty(); }, 15000));

    // The operator deletes the message; its directory stays until the interface removes it,
    // so only the task can stop the transmission.
    CTaskOutputMessageDeleted task;
    task.messageId = message.id;
    task.receivers = QStringList{QStringLiteral("Пост-2")};
    // A fresh file name in the level-1 toTransport directory, where the daemon reads the
    // interface's tasks.
    const QString taskPath = CTask::newTaskFileName(Global::toTransportDir(1).absolutePath());
    QCOMPARE(task.save(taskPath, false), QString());
    emit _CTransportIpcProxy::instance()->newTask(taskPath);

    QVERIFY2(m_transport->waitForLog(QStringLiteral("Передача сообщения '%1' (id %2) прекращена").arg(path, message.id)),
             qPrintable(m_transport->log().right(2000)));
    // The daemon removes the task file once it has applied it.
    QCOMPARE(taskFiles(Global::toTransportDir(1)), QStringList());
    // Several steps' worth of time: nothing more is reported for it.
    const QStringList stopped = events;
    // About eight more 100 ms steps, enough for any further progress signal to appear.
    QTest::qWait(800);
    QCOMPARE(events, stopped);
    QCOMPARE(events.filter(QStringLiteral("update")), QStringList());
    QCOMPARE(events.filter(QStringLiteral("task")), QStringList());
    QCOMPARE(taskFiles(Global::toInterfaceDir(1)), QStringList());
    CTransmitInfo transmit;
    QCOMPARE(transmit.load(QDir(path)), QString());
    QVERIFY(!transmit.transmitted);
}

// One row announces the tasks through the link after the daemon starts. The other writes them
// before start with an old modification time. The rows use different levels so they share no
// directory.
void TestTransportTasks::badTasksDoNotBlockLaterOnes_data()
{
    QTest::addColumn<bool>("announced");
    QTest::addColumn<int>("level");
    QTest::newRow("announced by the interface") << true << 2;
    QTest::newRow("written while the daemon was down") << false << 3;
}

void TestTransportTasks::badTasksDoNotBlockLaterOnes()
{
    QFETCH(bool, announced);
    QFETCH(int, level);
    const QDir dir = Global::toTransportDir(level);
    QVERIFY(Global::makeDir(dir));

    // Hand-built task stream. The field 9 is the task type the daemon must report as unknown.
    QByteArray unknownType;
    QDataStream out(&unknownType, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << qint32(CTask::formatVersion) << qint32(9) << qint8(0) << qint32(1);
    CTaskWarning notForTransport;
    notForTransport.title = QStringLiteral("Внимание");
    notForTransport.text = QStringLiteral("не для транспорта");
    CTaskMessageStatus viewed;
    viewed.messageId = QStringLiteral("{in-%1}").arg(level);
    viewed.secrecy = level;
    viewed.abonent = QStringLiteral("Пост-1");
    viewed.sender = QStringLiteral("Пост-2");
    viewed.statusTime = QDateTime::currentDateTimeUtc();
    viewed.status = CMessageStatusModel::Viewed;

    struct File
    {
        QString name;
        QByteArray content;
        QString log;
    };
    // Three bad files and one valid status task. Every file must be removed and logged exactly
    // once, so the bad ones hold up neither each other nor the last one.
    const QList<File> files{
        {QStringLiteral("00000001.task"), QByteArray("not a task"), QStringLiteral("Не удалось расшифровать задачу")},
        {QStringLiteral("00000002.task"), qCompress(unknownType), QStringLiteral("Неизвестный тип задачи 9")},
        {QStringLiteral("00000003.task"), notForTransport.toByteArray(), QStringLiteral("типа 4 не предназначена транспорту")},
        {QStringLiteral("00000004.task"), viewed.toByteArray(),
         QStringLiteral("статус сообщения id '%1' уровня %2 у абонента 'Пост-1'").arg(viewed.messageId).arg(level)},
    };
    const auto writeFiles = [&] {
        for (const File &file : files) {
            QFile f(dir.absoluteFilePath(file.name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file.content);
            // Files left from before a restart are not being written any more.
            if (!announced)
                QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
            f.close();
        }
    };
    if (announced) {
        startTransport(QJsonObject{{QStringLiteral("events"), QJsonArray()}}, true);
        writeFiles();
        for (const File &file : files)
            emit _CTransportIpcProxy::instance()->newTask(dir.absoluteFilePath(file.name));
    } else {
        writeFiles();
        startTransport(QJsonObject{{QStringLiteral("events"), QJsonArray()}}, false);
    }
    // Waits until every file is gone, bad ones included. On timeout the remaining names are
    // printed.
    QVERIFY2(DaemonProcess::waitFor([&] { return taskFiles(dir).isEmpty(); }, 15000), qPrintable(taskFiles(dir).join(' ')));
    const QString log = m_transport->log();
    for (const File &file : files) {
        const QString path = dir.absoluteFilePath(file.name);
        // Counts log lines that name this file's quoted path and carry its expected text; exactly
        // one must match.
        const QStringList lines = log.split(QLatin1Char('\n')).filter(QStringLiteral("'%1'").arg(path)).filter(file.log);
        QVERIFY2(lines.size() == 1, qPrintable(file.name + QLatin1Char('\n') + log.right(3000)));
    }
}

// The last row answers no, then yes. A retryMs of 300 makes the daemon ask again, and the second
// answer deletes the message.
void TestTransportTasks::autoDeletionFollowsTheAnswer_data()
{
    QTest::addColumn<int>("dirType");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<int>("retryMs");
    QTest::addColumn<bool>("deleted");

    QTest::newRow("output, yes") << int(Output) << QList<bool>{true} << 0 << true;
    QTest::newRow("output, no") << int(Output) << QList<bool>{false} << 0 << false;
    QTest::newRow("input, yes") << int(Input) << QList<bool>{true} << 0 << true;
    QTest::newRow("input, no") << int(Input) << QList<bool>{false} << 0 << false;
    QTest::newRow("output, no, then yes when asked again") << int(Output) << QList<bool>{false, true} << 300 << true;
}

void TestTransportTasks::autoDeletionFollowsTheAnswer()
{
    QFETCH(int, dirType);
    QFETCH(QList<bool>, answers);
    QFETCH(int, retryMs);
    QFETCH(bool, deleted);
    const int level = 2;
    // Zero-padded to 8 digits, e.g. a counter of 3 gives "00000023". The counter grows with every
    // daemon start, so each row gets a new directory.
    const QString name = QStringLiteral("%1").arg(20 + m_scenarios, 8, 10, QLatin1Char('0'));
    const QDir tree = dirType == Output ? Global::outputDir(level) : Global::inputDir(level);
    CNirtaMessage message;
    message.secrecyLevel = level;
    message.sender = MessageAbonent(QStringLiteral("Пост-2"));
    message.receivers = {MessageAbonent(QStringLiteral("Пост-1"))};
    message.title = QStringLiteral("Сводка");
    const QString path = tree.absoluteFilePath(name);
    QCOMPARE(message.save(QDir(path)), QString());
    // Clears earlier tasks, so the empty-directory check at the end concerns this row only.
    for (const QString &file : taskFiles(Global::toInterfaceDir(level)))
        QVERIFY(QFile::remove(Global::toInterfaceDir(level).absoluteFilePath(file)));

    const QString base = m_inst.root();
    QString eventPath = path;
    // The scenario holds the path with the installation root replaced by the ${base} placeholder.
    eventPath.replace(base, QStringLiteral("${base}"));
    startTransport(QJsonObject{{QStringLiteral("events"),
                                QJsonArray{QJsonObject{{QStringLiteral("after"), 100},
                                                       {QStringLiteral("type"), QStringLiteral("autoDeletionRequest")},
                                                       {QStringLiteral("messageId"), message.id},
                                                       {QStringLiteral("path"), eventPath},
                                                       {QStringLiteral("retryMs"), retryMs}}}}},
                   true);
    int asked = 0;
    QStringList announced;
    connect(m_link.get(), &CTransportIpc::newTask, this, [&announced](const QString &task) { announced << task; });
    // Answers in order from the row's list and says no once the list is used up. asked counts the
    // requests.
    connect(m_link.get(), &CTransportIpc::autoDeletionRequest, this, [&](const QString &id) {
        QCOMPARE(id, message.id);
        const bool answer = asked < answers.size() ? answers.at(asked) : false;
        ++asked;
        emit _CTransportIpcProxy::instance()->autoDeletionResponse(id, answer);
    });

    const QString kept = QStringLiteral("Сообщение id '%1' оставлено").arg(message.id);
    if (deleted)
        QVERIFY2(DaemonProcess::waitFor([&] { return !QFileInfo::exists(path); }, 15000), qPrintable(m_transport->log().right(2000)));
    else
        QVERIFY2(m_transport->waitForLog(kept), qPrintable(m_transport->log().right(2000)));
    // The daemon asked exactly once per listed answer, neither more nor fewer.
    QCOMPARE(asked, answers.size());
    // One "оставлено" line per no answer. For the last row that is one line before the deletion.
    QCOMPARE(m_transport->log().count(kept), answers.count(false));
    QCOMPARE(QFileInfo::exists(path), !deleted);
    if (!deleted)
        QCOMPARE(message.load(QDir(path)), QString());

    // The interface hears of an output message the transport deleted, never of a kept one.
    if (deleted && dirType == Output) {
        QVERIFY(DaemonProcess::waitFor([&] { return !announced.isEmpty(); }, 10000));
        QCOMPARE(announced.size(), 1);
        QString error;
        std::unique_ptr<CTask> task(CTask::load(announced.first(), &error));
        QCOMPARE(error, QString());
        auto *autoDeleted = dynamic_cast<CTaskOutputMessageAutoDeleted *>(task.get());
        QVERIFY(autoDeleted);
        QCOMPARE(autoDeleted->messageId, message.id);
        QCOMPARE(autoDeleted->secrecy, level);
        QCOMPARE(QFileInfo(announced.first()).absolutePath(), Global::toInterfaceDir(level).absolutePath());
    } else {
        QCOMPARE(announced, QStringList());
        QCOMPARE(taskFiles(Global::toInterfaceDir(level)), QStringList());
    }
}

// Needs root and a nirtatest user. The installation is made readable to all and writable by
// nirtatest only in data/1 and data/1/log. The daemon can then read a task in
// data/1/tasks/toTransport but not delete it. Over several scans it must apply the task once and
// report the failed removal once.
void TestTransportTasks::taskItMayNotRemoveIsAppliedOnce()
{
    if (geteuid() != 0)
        QSKIP("needs root to run the daemon as the unprivileged test user");
    if (QProcess::execute(QStringLiteral("id"), {QStringLiteral("nirtatest")}) != 0)
        QSKIP("the unprivileged user nirtatest does not exist (scripts/install-deps creates it)");

    // A daemon whose user writes level 1 but not that level's task directory: the interface's
    // task can be read there and not removed.
    TestInstallation inst;
    QVERIFY(inst.isValid());
    inst.writeFreePorts();
    // Log directories for levels 0 to 3, created before the ownership changes.
    for (int level = 0; level < 4; ++level)
        QVERIFY(QDir(inst.root()).mkpath(QStringLiteral("data/%1/log").arg(level)));
    inst.installExecutable(QStringLiteral("nirta-transportd"));
    const QString tasks = inst.path(QStringLiteral("data/1/tasks/toTransport"));
    QVERIFY(QDir().mkpath(tasks));
    CTaskMessageStatus processed;
    processed.messageId = QStringLiteral("{stuck}");
    processed.secrecy = 1;
    processed.abonent = QStringLiteral("Пост-1");
    processed.statusTime = QDateTime::currentDateTimeUtc();
    processed.status = CMessageStatusModel::Processed;
    const QString taskPath = tasks + QStringLiteral("/00000001.task");
    QCOMPARE(processed.save(taskPath, false), QString());
    // a+rX,go-w gives everyone read access and directory traversal, and takes write access away
    // from group and others.
    QCOMPARE(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX,go-w"), inst.root()}), 0);
    // Mode 1777 lets the unprivileged daemon write in the temporary directory.
    QCOMPARE(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("1777"), inst.tmpDir()}), 0);
    // Only data/1 and its log directory change owner; the task directory stays non-writable for
    // nirtatest.
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nirtatest"), inst.path(QStringLiteral("data/1")),
                                                         inst.path(QStringLiteral("data/1/log"))}),
             0);

    QProcess daemon;
    QProcessEnvironment env = inst.environment();
    // HOME points at the world-writable temporary directory the daemon user can write to.
    env.insert(QStringLiteral("HOME"), inst.tmpDir());
    daemon.setProcessEnvironment(env);
    // setpriv replaces itself with the daemon, so that a failed check still ends the daemon
    // with the process object instead of leaving it behind.
    daemon.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nirtatest"), QStringLiteral("--regid=nirtatest"),
                                              QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                              inst.path(QStringLiteral("bin/nirta-transportd"))});
    QVERIFY(daemon.waitForStarted(5000));
    // Not started, only used to read the log of the daemon run above.
    const DaemonProcess logs(inst, QStringLiteral("nirta-transportd"));
    const QString applied = QStringLiteral("статус сообщения id '{stuck}'");
    const QString notRemoved = QStringLiteral("Не удалось удалить задачу '%1'").arg(taskPath);
    QVERIFY2(logs.waitForLog(notRemoved, 15000), qPrintable(logs.log().right(2000)));
    // Past the next scans: the task is neither applied nor reported again.
    QTest::qWait(11000);
    const QString log = logs.log();
    // Applied and reported once each, though the file stays for every later scan.
    QCOMPARE(log.count(applied), 1);
    QCOMPARE(log.count(notRemoved), 1);
    QVERIFY(QFileInfo::exists(taskPath));
    // The unremovable task must not stop the daemon.
    QCOMPARE(daemon.state(), QProcess::Running);
    daemon.terminate();
    QVERIFY(daemon.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestTransportTasks)
#include "tst_transporttasks.moc"
