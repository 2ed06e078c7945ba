// The transport stand-in answering sent messages: progress reports, the files of the
// message directory, the status tasks for the interface and the final update, in that order;
// and only for the receivers it can reach.
#include "abonents/cabonentsmodel.h"
#include "abonents/cabonentsstates.h"
#include "abonents/cabonentsstatesfilter.h"
#include "core/global.h"
#include "ipc/ctransportipc.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/ctask.h"
#include "messages/ctransmitinfo.h"
#include "core/messagedirtype.h"
#include "tests/integration/daemonprocess.h"

#include <QJsonObject>
#include <QtTest>

// Shares one transport daemon and one IPC link across all test functions, both set up in
// initTestCase. QtTest runs the slots in declaration order, so sentMessageIsDelivered runs first
// and can expect the task files to be numbered from 00000001. Later tests take a snapshot of
// existing task files first.
class TestTransportAcknowledge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sentMessageIsDelivered();
    void vanishedMessageIsSkipped();
    void onlyReachableReceiversAreDelivered_data();
    void onlyReachableReceiversAreDelivered();
    void abonentsArePolled();
    void badScenarioIsRefused_data();
    void badScenarioIsRefused();

private:
    // An output message of level 1 as the compose dialog leaves it.
    QString makeOutputMessage(const QString &name, CNirtaMessage *message,
                              const QStringList &receivers = {QStringLiteral("Пост-2"), QStringLiteral("Все посты")});
    // Everything the daemon wrote into its working protocol files.
    QString protocolText() const;

    // Installation whose directories, address book and logs every test here reads and writes.
    TestInstallation m_inst;
    std::unique_ptr<DaemonProcess> m_transport;
    std::unique_ptr<CTransportIpc> m_link;
    // One text line per link signal, in arrival order. Tests that inspect it clear it first.
    QStringList m_events;
};

// Writes the address book, starts the daemon with the scenario, then connects the link. Both the
// book and the scenario are in place before the daemon starts.
void TestTransportAcknowledge::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.writeFreePorts();
    m_inst.useInProcess();
    QCoreApplication::setApplicationName(QStringLiteral("tst_transportacknowledge"));

    // Пост-3 is in the book but out of reach by the scenario.
    CAbonentsModel abonents;
    abonents.setOwnAbonentName(QStringLiteral("Пост-1"));
    for (const QString &name : {QStringLiteral("Пост-2"), QStringLiteral("Пост-3")})
        QVERIFY(abonents.addAbonent(name, DirectConnection, QString(), {}, QStringLiteral("IP")).isValid());
    const QModelIndex group = abonents.addGroup();
    QVERIFY(abonents.setData(group, QStringLiteral("Все посты")));
    // Returns how many abonents joined the group; both must have joined.
    QCOMPARE(abonents.addAbonentsToGroup(group, {QStringLiteral("Пост-2"), QStringLiteral("Пост-3")}), 2);
    QCOMPARE(abonents.saveAbonents(), QString());
    QCOMPARE(abonents.saveGroups(), QString());

    // The tests expect "пост 3" to make Пост-3 unreachable, so names are matched by their key, not
    // literally. With progressSteps 3 the progress goes 33, 66, 100 (100·1/3 cut to 33, then 66,
    // then 100). Status 3 is what the tests later find as Delivered, with "канал IP" as its
    // comment. pollAbonents 600000 lies inside the 1000..3600000 range the daemon accepts.
    const QJsonObject scenario{{QStringLiteral("events"), QJsonArray()},
                               {QStringLiteral("unreachable"), QJsonArray{QStringLiteral("пост 3")}},
                               {QStringLiteral("pollAbonents"), 600000},
                               {QStringLiteral("acknowledgeOutput"),
                                QJsonObject{{QStringLiteral("progressSteps"), 3},
                                            {QStringLiteral("stepMs"), 300},
                                            {QStringLiteral("status"), 3},
                                            {QStringLiteral("comment"), QStringLiteral("канал IP")}}}};
    // An empty argument list means the scenario could not be passed, so it is checked before the
    // daemon starts.
    const QStringList args = DaemonProcess::scenarioArgs(m_inst, scenario);
    QVERIFY(!args.isEmpty());
    m_transport = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-transportd"), args);
    QVERIFY(m_transport->start());

    m_link = std::make_unique<CTransportIpc>();
    // The spy exists before start(), so a connected signal raised at once is not missed.
    QSignalSpy connected(m_link.get(), &CTransportIpc::connected);
    connect(m_link.get(), &CTransportIpc::messageProgress, this,
            [this](const QString &id, const QStringList &keys, int progress, bool transit) {
                // Produces e.g. "progress <id> пост2,всепосты 33 0". The bool transit is formatted
                // as 0 or 1, as the expected strings use.
                m_events << QStringLiteral("progress %1 %2 %3 %4").arg(id, keys.join(QLatin1Char(',')))
                                .arg(progress)
                                .arg(transit);
            });
    connect(m_link.get(), &CTransportIpc::newTask, this,
            [this](const QString &path) { m_events << QStringLiteral("task ") + path; });
    connect(m_link.get(), &CTransportIpc::updateMessage, this, [this](const QString &id, bool transit) {
        m_events << QStringLiteral("update %1 %2").arg(id).arg(transit);
    });
    // The handlers are connected before start(), so no signal after connecting is lost.
    m_link->start();
    QVERIFY(connected.wait(10000));
}

// The link is stopped before the daemon is terminated.
void TestTransportAcknowledge::cleanupTestCase()
{
    if (m_link)
        m_link->stop();
    m_link.reset();
    if (m_transport)
        QVERIFY(m_transport->terminate());
}

// Joins every workingProtocol_*.log in the daemon log directory in name order. Files that fail to
// open are skipped, and it returns an empty string when there are none.
QString TestTransportAcknowledge::protocolText() const
{
    QString text;
    const QDir dir = Global::daemonLogDir();
    for (const QString &name : dir.entryList({QStringLiteral("workingProtocol_*.log")}, QDir::Files, QDir::Name)) {
        QFile f(dir.absoluteFilePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

// Writes the message, its transmit info and a status file with one Created row per receiver key.
// It returns the directory path, or an empty string as soon as any save fails, which callers
// check.
QString TestTransportAcknowledge::makeOutputMessage(const QString &name, CNirtaMessage *message,
                                                    const QStringList &receivers)
{
    const QDir dir(Global::outputDir(1).absoluteFilePath(name));
    message->secrecyLevel = 1;
    // Differs from the book's own name Пост-1, so a test can tell which of the two the daemon puts
    // into its tasks.
    message->sender = MessageAbonent(QStringLiteral("Пост-1 (старое имя)"));
    message->receivers.clear();
    for (const QString &receiver : receivers)
        message->receivers << MessageAbonent(receiver);
    message->title = QStringLiteral("Сводка");
    if (!message->save(dir).isEmpty())
        return QString();
    CTransmitInfo transmit(*message, QDateTime());
    // What the daemon does not own must survive its rewrite.
    transmit.lines = QStringList{QStringLiteral("строка транспорта")};
    // entries[0] is the first receiver's entry (Пост-2 for the default receivers).
    // sentMessageIsDelivered expects its value 7 and these lines unchanged after the daemon
    // rewrites the file.
    transmit.entries[0].value = 7;
    if (!transmit.save(dir).isEmpty())
        return QString();
    CMessageStatuses statuses;
    statuses.messageId = message->id;
    for (const MessageAbonent &receiver : qAsConst(message->receivers))
        statuses.addModel(receiver.nameKey)->addStatus(message->created, CMessageStatusModel::Created);
    if (!statuses.save(dir).isEmpty())
        return QString();
    return dir.absolutePath();
}

// Announces a fresh message and checks, in order, the signals, the transmit info, the status
// histories and the task file of each receiver.
void TestTransportAcknowledge::sentMessageIsDelivered()
{
    m_events.clear();
    CNirtaMessage message;
    const QString path = makeOutputMessage(QStringLiteral("00000001"), &message);
    QVERIFY(!path.isEmpty());
    // Emitting on the proxy announces the directory to the daemon the way the interface would.
    emit _CTransportIpcProxy::instance()->newMessage(Output, path);
    // Polls for up to 15 s. The update is always the last signal of an acknowledgement, so its
    // arrival means the sequence is complete.
    QVERIFY(DaemonProcess::waitFor([&] { return !m_events.isEmpty() && m_events.last().startsWith(QStringLiteral("update")); }, 15000));

    // Progress first, then the receivers' tasks, the update last.
    const QString keys = QStringLiteral("пост2,всепосты");
    const QString tasks = Global::toInterfaceDir(1).absolutePath();
    // Both receivers are reachable, so the keys list both. There is one task per receiver,
    // numbered from 00000001 in receiver order.
    QCOMPARE(m_events, (QStringList{QStringLiteral("progress %1 %2 33 0").arg(message.id, keys),
                                    QStringLiteral("progress %1 %2 66 0").arg(message.id, keys),
                                    QStringLiteral("progress %1 %2 100 0").arg(message.id, keys),
                                    QStringLiteral("task %1/00000001.task").arg(tasks),
                                    QStringLiteral("task %1/00000002.task").arg(tasks),
                                    QStringLiteral("update %1 0").arg(message.id)}));

    CTransmitInfo transmit;
    QCOMPARE(transmit.load(QDir(path)), QString());
    QCOMPARE(transmit.messageId, message.id);
    // Set once every receiver is delivered.
    QVERIFY(transmit.transmitted);
    QCOMPARE(transmit.entries.size(), 2);
    QCOMPARE(transmit.entries.at(0).nameKey, QStringLiteral("пост2"));
    QCOMPARE(transmit.entries.at(0).value, 7);
    QCOMPARE(transmit.lines, QStringList{QStringLiteral("строка транспорта")});

    CMessageStatuses statuses;
    QCOMPARE(statuses.load(QDir(path)), QString());
    QCOMPARE(statuses.messageId, message.id);
    for (const MessageAbonent &receiver : qAsConst(message.receivers)) {
        const CMessageStatusModel *history = statuses.model(receiver.nameKey);
        QVERIFY(history);
        // The Created row from makeOutputMessage plus the Delivered row the daemon added.
        QCOMPARE(history->rows().size(), 2);
        QCOMPARE(history->rows().at(0).status, int(CMessageStatusModel::Created));
        QCOMPARE(history->rows().at(1).status, int(CMessageStatusModel::Delivered));
        // The scenario's comment is shown in parentheses after the status text.
        QCOMPARE(history->rows().at(1).displayText, QStringLiteral("Доставлено (канал IP)"));
    }

    for (int i = 0; i < 2; ++i) {
        QString error;
        // File i+1 is read as the task of receiver i, so task numbering must follow the receivers'
        // order.
        std::unique_ptr<CTask> task(CTask::load(QStringLiteral("%1/0000000%2.task").arg(tasks).arg(i + 1), &error));
        QCOMPARE(error, QString());
        QVERIFY(task);
        auto *status = dynamic_cast<CTaskMessageStatus *>(task.get());
        QVERIFY(status);
        QCOMPARE(status->messageId, message.id);
        QCOMPARE(status->secrecy, 1);
        QCOMPARE(status->abonent, message.receivers.at(i).name);
        QCOMPARE(status->sender, QStringLiteral("Пост-1")); // the address book's, not the message's
        QCOMPARE(status->status, int(CMessageStatusModel::Delivered));
        QCOMPARE(status->comment, QStringLiteral("канал IP"));
        // Time must be in UTC and within 600 s of now, a margin for slow runs.
        QCOMPARE(status->statusTime.timeSpec(), Qt::UTC);
        QVERIFY(qAbs(status->statusTime.secsTo(QDateTime::currentDateTimeUtc())) < 600);
    }
}

// The directory is removed once the first progress signal shows the transmission has started. With
// 3 steps of 300 ms this happens before the acknowledgement is written. The daemon must log the
// skip and produce no task, no update and no files.
void TestTransportAcknowledge::vanishedMessageIsSkipped()
{
    m_events.clear();
    CNirtaMessage message;
    const QString path = makeOutputMessage(QStringLiteral("00000002"), &message);
    QVERIFY(!path.isEmpty());
    // Snapshot, because the earlier test left its task files in the same directory.
    const QStringList tasksBefore = Global::toInterfaceDir(1).entryList({QStringLiteral("*.task")}, QDir::Files);
    emit _CTransportIpcProxy::instance()->newMessage(Output, path);
    QVERIFY(DaemonProcess::waitFor([&] { return !m_events.isEmpty(); }, 15000));
    // The operator deletes the message while it is on its way.
    QVERIFY(QDir(path).removeRecursively());
    QVERIFY(m_transport->waitForLog(
        QStringLiteral("Каталог исходящего сообщения '%1' исчез, подтверждение пропущено").arg(path), 10000));
    // Gives any late update or task signal time to arrive before their absence is checked.
    QTest::qWait(700);
    QCOMPARE(m_events.filter(QStringLiteral("update")), QStringList());
    QCOMPARE(m_events.filter(QStringLiteral("task")), QStringList());
    QCOMPARE(Global::toInterfaceDir(1).entryList({QStringLiteral("*.task")}, QDir::Files), tasksBefore);
    // The daemon must not recreate the directory while skipping.
    QVERIFY(!QFileInfo::exists(path));
}

// In "mixed", Пост-9 is not in the book, Пост-1 is the own abonent and Пост-3 is unreachable by
// the scenario. Пост-2 and the group are reached. In "nobody reachable", "пост 1" is another
// spelling of the own name and is still refused as own. %1 in each reason is filled with the
// message path.
void TestTransportAcknowledge::onlyReachableReceiversAreDelivered_data()
{
    QTest::addColumn<QStringList>("receivers");
    QTest::addColumn<QStringList>("reached");
    // Why each of the others is not, as the log and the working protocol say.
    QTest::addColumn<QStringList>("reasons");
    QTest::newRow("mixed")
        << QStringList{QStringLiteral("Пост-9"), QStringLiteral("Пост-2"), QStringLiteral("Пост-1"),
                       QStringLiteral("Все посты"), QStringLiteral("Пост-3")}
        << QStringList{QStringLiteral("Пост-2"), QStringLiteral("Все посты")}
        << QStringList{QStringLiteral("Абонент 'Пост-9' не найден в списке абонентов, сообщение %1 ему не доставлено"),
                       QStringLiteral("Абонент 'Пост-1' является собственным абонентом, сообщение %1 ему не доставлено"),
                       QStringLiteral("Нет связи с абонентом 'Пост-3', сообщение %1 ему не доставлено")};
    QTest::newRow("nobody reachable")
        << QStringList{QStringLiteral("Пост"), QStringLiteral("пост 1")} << QStringList()
        << QStringList{QStringLiteral("Абонент 'Пост' не найден в списке абонентов, сообщение %1 ему не доставлено"),
                       QStringLiteral("Абонент 'пост 1' является собственным абонентом, сообщение %1 ему не доставлено")};
}

// Checks that the log and the working protocol give each refusal. It also checks that progress,
// tasks and the final update name only the reached receivers, and that the files on disk match.
void TestTransportAcknowledge::onlyReachableReceiversAreDelivered()
{
    QFETCH(QStringList, receivers);
    QFETCH(QStringList, reached);
    QFETCH(QStringList, reasons);
    // Static, so each data row gets its own directory: 00000011 for the first row, 00000012 for
    // the second.
    static int messages = 10;
    m_events.clear();
    const QStringList tasksBefore = Global::toInterfaceDir(1).entryList({QStringLiteral("*.task")}, QDir::Files);
    CNirtaMessage message;
    const QString path = makeOutputMessage(QStringLiteral("000000%1").arg(++messages), &message, receivers);
    QVERIFY(!path.isEmpty());
    emit _CTransportIpcProxy::instance()->newMessage(Output, path);
    // With nobody reachable there is no update to wait for, only the daemon's refusal in its log.
    if (reached.isEmpty()) {
        QVERIFY(m_transport->waitForLog(
            QStringLiteral("Сообщение '%1' (id %2) не передается: ни один получатель не доступен").arg(path, message.id)));
    } else {
        QVERIFY(DaemonProcess::waitFor(
            [&] { return !m_events.isEmpty() && m_events.last().startsWith(QStringLiteral("update")); }, 15000));
    }
    for (const QString &reason : qAsConst(reasons)) {
        QVERIFY2(m_transport->log().contains(reason.arg(path)), qPrintable(reason.arg(path)));
        // A protocol line must hold the reason as a tab-separated warning field ending in CRLF.
        QVERIFY2(protocolText().contains(QStringLiteral("\tпредупреждение\t") + reason.arg(path) + QStringLiteral("\r\n")),
                 qPrintable(reason.arg(path)));
    }

    // Progress, tasks and the update speak of the reached receivers only.
    QStringList keys;
    // Keys in the order of reached, the order the progress signal lists them.
    for (const QString &name : qAsConst(reached))
        keys << Global::nameKey(name);
    QStringList expected;
    if (!reached.isEmpty()) {
        for (const int percent : {33, 66, 100})
            expected << QStringLiteral("progress %1 %2 %3 0").arg(message.id, keys.join(QLatin1Char(','))).arg(percent);
    }
    QCOMPARE(m_events.filter(QStringLiteral("progress")), expected);
    QCOMPARE(m_events.filter(QStringLiteral("update")).size(), reached.isEmpty() ? 0 : 1);
    // New task files are those not in the snapshot taken before the message was announced.
    QStringList newTasks = Global::toInterfaceDir(1).entryList({QStringLiteral("*.task")}, QDir::Files);
    for (const QString &name : tasksBefore)
        newTasks.removeAll(name);
    QStringList told;
    for (const QString &name : qAsConst(newTasks)) {
        QString error;
        std::unique_ptr<CTask> task(CTask::load(Global::toInterfaceDir(1).absoluteFilePath(name), &error));
        QVERIFY2(task, qPrintable(error));
        auto *status = dynamic_cast<CTaskMessageStatus *>(task.get());
        QVERIFY(status);
        QCOMPARE(status->messageId, message.id);
        told << status->abonent;
    }
    // Compared in order, so tasks must be written in the receivers' order and only for reached
    // ones.
    QCOMPARE(told, reached);

    // The others stay as the interface wrote them: not done, no status but "Created".
    CTransmitInfo transmit;
    QCOMPARE(transmit.load(QDir(path)), QString());
    // In both rows at least one receiver stays undelivered, so the message as a whole is not
    // transmitted.
    QVERIFY(!transmit.transmitted);
    CMessageStatuses statuses;
    QCOMPARE(statuses.load(QDir(path)), QString());
    for (const MessageAbonent &receiver : qAsConst(message.receivers)) {
        const bool delivered = reached.contains(receiver.name);
        QVERIFY(transmit.entry(receiver.nameKey));
        // An entry is done exactly when its receiver was reached.
        QCOMPARE(transmit.entry(receiver.nameKey)->done != 0, delivered);
        const CMessageStatusModel *history = statuses.model(receiver.nameKey);
        QVERIFY(history);
        QCOMPARE(history->rows().size(), delivered ? 2 : 1);
        QCOMPARE(history->rows().last().status,
                 int(delivered ? CMessageStatusModel::Delivered : CMessageStatusModel::Created));
    }
}

// At the first handshake every abonent but the own one is queried, and those in reach answer
// at the same moment: the interface shows them online, the unreachable one offline.
void TestTransportAcknowledge::abonentsArePolled()
{
    CAbonentsStates states;
    // Retries for up to 10 s until the states file loads without error and holds exactly the two
    // non-own abonents.
    QTRY_VERIFY_WITH_TIMEOUT(states.loadData().isEmpty() && states.records().size() == 2, 10000);
    QVERIFY(!states.contains(QStringLiteral("пост1")));
    const CAbonentsStates::Record reachable = states.record(QStringLiteral("пост2"));
    QVERIFY(reachable.lastQuery.isValid());
    // An answer time equal to the query time is how an abonent in reach shows up.
    QCOMPARE(reachable.lastAnswer, reachable.lastQuery);
    const CAbonentsStates::Record unreachable = states.record(QStringLiteral("пост3"));
    QVERIFY(unreachable.lastQuery.isValid());
    QVERIFY(!unreachable.lastAnswer.isValid());
    // With the current time set to the query time, the reachable record must count as Online and
    // the unreachable one as Offline.
    QCOMPARE(CAbonentsStatesFilter::onlineState(reachable.lastQuery, reachable.lastAnswer, reachable.lastQuery, 1200),
             int(CAbonentsStatesFilter::Online));
    QCOMPARE(CAbonentsStatesFilter::onlineState(unreachable.lastQuery, unreachable.lastAnswer, unreachable.lastQuery, 1200),
             int(CAbonentsStatesFilter::Offline));
}

// Each value is spliced after "acknowledgeOutput": in the scenario text. Rows starting with {}
// close that object and add another top-level key, so pollAbonents and unreachable are validated
// by the same test.
void TestTransportAcknowledge::badScenarioIsRefused_data()
{
    QTest::addColumn<QByteArray>("acknowledge");
    QTest::addColumn<QString>("error");
    QTest::newRow("status out of range") << QByteArray(R"({"status": 12})")
                                         << QStringLiteral("status должен быть целым от 1 до 11");
    QTest::newRow("steps of the wrong kind") << QByteArray(R"({"progressSteps": "4"})")
                                             << QStringLiteral("progressSteps должен быть целым от 0 до 100");
    QTest::newRow("not an object") << QByteArray("true") << QStringLiteral("acknowledgeOutput должен быть объектом");
    QTest::newRow("unreachable not a list") << QByteArray(R"({}, "unreachable": "Пост-3")")
                                            << QStringLiteral("unreachable должен быть списком имен абонентов");
    QTest::newRow("unreachable name without letters") << QByteArray(R"({}, "unreachable": ["Пост-3", " - "])")
                                                      << QStringLiteral("unreachable должен быть списком имен абонентов");
    QTest::newRow("poll too often") << QByteArray(R"({}, "pollAbonents": 10)")
                                    << QStringLiteral("pollAbonents должен быть 0 или от 1000 до 3600000");
    QTest::newRow("poll not a number") << QByteArray(R"({}, "pollAbonents": "часто")")
                                       << QStringLiteral("pollAbonents должен быть 0 или от 1000 до 3600000");
}

// Starts its own daemon process with the bad file, apart from the shared daemon, and expects it to
// exit at once.
void TestTransportAcknowledge::badScenarioIsRefused()
{
    QFETCH(QByteArray, acknowledge);
    QFETCH(QString, error);
    const QString path = m_inst.path(QStringLiteral("bad.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Example: {} with , "pollAbonents": 10 gives {"events": [], "acknowledgeOutput": {},
    // "pollAbonents": 10}.
    f.write(R"({"events": [], "acknowledgeOutput": )" + acknowledge + "}");
    f.close();
    QProcess daemon;
    daemon.setProcessEnvironment(m_inst.environment());
    daemon.start(m_inst.installExecutable(QStringLiteral("nirta-transportd")), {QStringLiteral("--scenario"), path});
    QVERIFY(daemon.waitForFinished(10000));
    // A refused scenario ends the daemon with exit code 2 and one line "Сценарий <path>: <reason>"
    // on stderr.
    QCOMPARE(daemon.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(daemon.readAllStandardError()).trimmed(), QStringLiteral("Сценарий %1: %2").arg(path, error));
}

QTEST_GUILESS_MAIN(TestTransportAcknowledge)
#include "tst_transportacknowledge.moc"
