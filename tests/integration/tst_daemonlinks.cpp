#include "core/global.h"
#include "core/log.h"
#include "core/settingsfile.h"
#include "ipc/cipcpacket.h"
#include "ipc/cipcprotocol.h"
#include "ipc/csecuritydaemonipc.h"
#include "ipc/ctransportipc.h"
#include "ipc/securitypackets.h"
#include "ipc/transportpackets.h"
#include "journals/journalstatements.h"
#include "core/messagedirtype.h"
#include "core/servicecontrol.h"
#include "tests/integration/daemonprocess.h"

#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QtTest>

#include <signal.h>

// Both daemon links of the interface against the real stand-in daemons.
class TestDaemonLinks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void securityFileWriteAndRemoval();
    void securityRefusalIsFatal();
    void settingsWriteThroughDaemon();
    void journalStatusRecordLandsInSqlite();
    void returningOperations();
    void twoThreadsWriteOneAfterTheOther();
    void wrongDigestIsDropped_data();
    void wrongDigestIsDropped();
    void helloOfAnotherUserIsDropped();
    void transportReportsReachTheGui();
    void transportRequestsAndPathChecks();
    void transportReconnectsAfterKill();
    void plannedStopIsAnnounced();
    void daemonThatStopsAnswering();
    void daemonDyingDuringRequest();
    void noSecurityDaemon();

private:
    // Builds scenario.json from a list of events; initTestCase hands its path to the transport
    // daemon with --scenario.
    void writeScenario();
    // Returns one whole frame, its 4-byte length included, or an empty array when no header came
    // within ms.
    QByteArray readFrame(QTcpSocket &socket, int ms = 3000);
    // Writes version, challenge answer and hello without waiting for any verdict; a true result
    // means only that the challenge arrived and everything was sent.
    bool handshake(QTcpSocket &socket, quint16 port, bool security, const QByteArray &response, const QString &user);

    // The one installation that every test and both daemons use.
    TestInstallation m_inst;
    // Zero until initTestCase fills it from writeFreePorts.
    TestInstallation::Ports m_ports{};
    // Replaced by a new DaemonProcess whenever a test kills or terminates the security daemon, so
    // later tests find it running.
    std::unique_ptr<DaemonProcess> m_security;
    std::unique_ptr<DaemonProcess> m_transport;
    // Texts passed to the fatal error handler set in initTestCase; tests compare it with the fatal
    // they expect, or with an empty list.
    QStringList m_fatals;
    // Texts passed to the ui settings warning handler; settingsWriteThroughDaemon expects none.
    QStringList m_uiWarnings;
};

void TestDaemonLinks::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_ports = m_inst.writeFreePorts();
    // These values are written before either daemon starts.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Transport/stillAliveInterval"), 300},
                                                      {QStringLiteral("Details/securityDaemonClientProtocolResponseTimeout"), 3000}});
    m_inst.useInProcess();
    QCoreApplication::setApplicationName(QStringLiteral("tst_daemonlinks"));
    writeScenario();
    m_security = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-securityd"));
    // The security daemon is started first, then the transport daemon with the scenario written
    // just above.
    QVERIFY(m_security->start());
    m_transport = std::make_unique<DaemonProcess>(
        m_inst, QStringLiteral("nirta-transportd"),
        QStringList{QStringLiteral("--scenario"), m_inst.path(QStringLiteral("scenario.json"))});
    QVERIFY(m_transport->start());
    // Fatal errors and warnings are only recorded, so a test can provoke one, compare its text and
    // go on.
    CSecurityDaemonIpc::setFatalErrorHandler([this](const QString &text) { m_fatals << text; });
    CSecurityDaemonIpc::setUiSettingsWarningHandler([this](const QString &text) { m_uiWarnings << text; });
}

void TestDaemonLinks::cleanupTestCase()
{
    // Releases the singleton link that instance() created during the tests.
    CSecurityDaemonIpc::deleteInstance();
    // A start that the daemon carried out after the link had given up on it left a transport
    // daemon running detached; it must not outlive the test.
    Platform::stopService(QStringLiteral("nirtaTransport"));
}

void TestDaemonLinks::init()
{
    // Every test starts with no recorded fatal or warning.
    m_fatals.clear();
    m_uiWarnings.clear();
    // Clears the failed state a fatal leaves behind, as in securityRefusalIsFatal; while it is
    // set, settings traffic is skipped, which would change the tests after.
    CSecurityDaemonIpc::resetDaemonFailedForTesting();
}

void TestDaemonLinks::writeScenario()
{
    // The directory the first newMessage event names is made here, before the transport daemon is
    // started.
    QDir().mkpath(m_inst.path(QStringLiteral("data/1/messages/input/00000007")));
    // Adds "after" and "type" to the given fields; for example event(80, "speed", {sended: 1000,
    // received: 2000}) gives {sended: 1000, received: 2000, after: 80, type: "speed"}.
    auto event = [](int after, const char *type, QJsonObject fields) {
        fields.insert(QStringLiteral("after"), after);
        fields.insert(QStringLiteral("type"), QLatin1String(type));
        return fields;
    };
    // transportReportsReachTheGui expects one newMessage and one task out of these: the /etc
    // message and the toTransport task must be filtered out, and ${base} paths must arrive as
    // m_inst.path results.
    const QJsonArray events{
        event(50, "newMessage", {{QStringLiteral("dirType"), 1}, {QStringLiteral("path"), QStringLiteral("${base}/data/1/messages/input/00000007")}}),
        event(60, "newMessage", {{QStringLiteral("dirType"), 1}, {QStringLiteral("path"), QStringLiteral("/etc")}}),
        event(70, "progress", {{QStringLiteral("messageId"), QStringLiteral("m1")},
                               {QStringLiteral("abonents"), QJsonArray{QStringLiteral("север"), QStringLiteral("юг")}},
                               {QStringLiteral("progress"), 42}, {QStringLiteral("transit"), true}}),
        event(80, "speed", {{QStringLiteral("sended"), 1000}, {QStringLiteral("received"), 2000}}),
        event(90, "updateMessage", {{QStringLiteral("messageId"), QStringLiteral("m2")}, {QStringLiteral("transit"), false}}),
        event(100, "abonentLastAnswer", {{QStringLiteral("name"), QStringLiteral("север")}, {QStringLiteral("time"), QStringLiteral("2026-12-13T10:00:00Z")}}),
        event(110, "newTask", {{QStringLiteral("path"), QStringLiteral("${base}/data/0/tasks/toInterface/1.task")},
                               {QStringLiteral("content"), QString::fromLatin1(QByteArray("task bytes").toBase64())}}),
        event(120, "newTask", {{QStringLiteral("path"), QStringLiteral("${base}/data/0/tasks/toTransport/2.task")}}),
        event(130, "autoDeletionRequest", {{QStringLiteral("messageId"), QStringLiteral("m3")}}),
        event(140, "channelsState", {}),
        event(150, "protocol", {{QStringLiteral("kind"), QStringLiteral("предупреждение")}, {QStringLiteral("text"), QStringLiteral("Тест")}}),
    };
    // Written into the installation, so the daemon reads it through the path passed in
    // initTestCase.
    QFile f(m_inst.path(QStringLiteral("scenario.json")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("events"), events}}).toJson());
}

void TestDaemonLinks::securityFileWriteAndRemoval()
{
    const QString path = m_inst.path(QStringLiteral("data/0/tasks/toTransport/00000001.task"));
    // writeFile returns nothing; any failure shows only as a fatal through the handler, hence the
    // check of m_fatals after each call.
    CSecurityDaemonIpc::instance()->writeFile(path, "written by the daemon");
    QCOMPARE(m_fatals, QStringList());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("written by the daemon"));
    f.close();
    CSecurityDaemonIpc::instance()->removeFile(path);
    QCOMPARE(m_fatals, QStringList());
    QVERIFY(!QFile::exists(path));
    // The daemon logs the user name from the hello it accepted; this must be the test process's
    // own user.
    QVERIFY(m_security->log().contains(QStringLiteral("Подключился клиент: пользователь %1").arg(Global::userName())));
}

void TestDaemonLinks::securityRefusalIsFatal()
{
    // A temporary directory outside the installation, a path the daemon must refuse to write.
    QTemporaryDir outside;
    const QString path = outside.filePath(QStringLiteral("escape.conf"));
    CSecurityDaemonIpc::instance()->writeFile(path, "x");
    QVERIFY(!QFile::exists(path));
    // The refusal produces exactly one fatal and no file.
    QCOMPARE(m_fatals.size(), 1);
    QVERIFY2(m_fatals.first().startsWith(QStringLiteral("Сервис безопасности сообщает об ошибке записи файла %1\n\n").arg(path)),
             qPrintable(m_fatals.first()));
    QVERIFY(CSecurityDaemonIpc::daemonFailed());
    // While the daemon has failed, settings traffic is skipped.
    CSecurityDaemonIpc::instance()->internalSetSettings(true, QStringLiteral("Skipped/key"), 1);
    CSecurityDaemonIpc::instance()->internalSync(true);
    // Leaves time for a request that was sent anyway to be written, so the absence below shows it
    // was skipped.
    QTest::qWait(200);
    QVERIFY(!m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("Skipped/key")).isValid());
}

void TestDaemonLinks::settingsWriteThroughDaemon()
{
    // Routes protected settings through the security daemon.
    CSecurityDaemonIpc::installSettingsRoute();
    CSettingsFile &ui = Global::uiSettings();
    // Direct writing is off only around setValue and sync; it and the route are restored after, so
    // later tests write ui settings as before.
    ui.setDirectWriteForTesting(false);
    Global::uiSettings().setValue(QStringLiteral("MainWindow/size"), QSize(640, 480));
    Global::uiSettings().sync();
    ui.setDirectWriteForTesting(true);
    CSettingsFile::setProtectedRoute(nullptr, nullptr);
    QCOMPARE(m_fatals, QStringList());
    QCOMPARE(m_uiWarnings, QStringList());
    // Read from the file on disk, so the value came through the daemon rather than from this
    // process's memory.
    QCOMPARE(m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("MainWindow/size")).toSize(), QSize(640, 480));
    // And the watched file of this process sees what the daemon wrote.
    QCOMPARE(Global::uiSettings().value(QStringLiteral("MainWindow/size")).toSize(), QSize(640, 480));
}

void TestDaemonLinks::journalStatusRecordLandsInSqlite()
{
    // The journal database of level 2, the level the status calls below name.
    const QString file = Global::journalsFile(2);
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
        // Its own connection name keeps it apart from any other connection; the enclosing block
        // destroys db and q before removeDatabase, which Qt needs to drop the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test_journal"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QCOMPARE(Journals::createJournalSchema(db, 2), QString());
        QSqlQuery q(db);
        // One output message with a single status, to which the daemon adds the ones below.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO outputMessages (messageId, receiverFiltered, dtCreated, sender, receiver, "
                                      "statuses, statusesLast, attachesCount, priority) VALUES ('id-1', 'север', "
                                      "'2026-12-13 10:00:00', 'я', 'Север', '13.12.2026 10:00:00\tСоздано\troot', 'Создано', 0, 1)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test_journal"));

    // The same delivery status for the same receiver is sent twice.
    CSecurityDaemonIpc::instance()->journalOutputMessageStatus(2, QStringLiteral("id-1"), QStringLiteral("север"),
                                                               QStringLiteral("Доставлено"), QString());
    CSecurityDaemonIpc::instance()->journalOutputMessageStatus(2, QStringLiteral("id-1"), QStringLiteral("север"),
                                                               QStringLiteral("Доставлено"), QString());
    // A second status with its actor, which lands in the text as "Просмотрено (оператор)".
    CSecurityDaemonIpc::instance()->journalMessageStatus(QStringLiteral("outputMessages"), 2, QStringLiteral("id-1"),
                                                         QStringLiteral("Просмотрено"), QStringLiteral("оператор"));
    QCOMPARE(m_fatals, QStringList());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test_journal"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT statuses, statusesLast FROM outputMessages WHERE messageId = 'id-1'")));
        QVERIFY(q.next());
        const QString statuses = q.value(0).toString();
        // The duplicate delivery of the call repeated above is kept only once.
        QCOMPARE(statuses.count(QStringLiteral("\tДоставлено\t")), 1); // recorded once per receiver
        QVERIFY2(statuses.endsWith(QStringLiteral("\tПросмотрено (оператор)\t ")), qPrintable(statuses));
        QCOMPARE(q.value(1).toString(), QStringLiteral("Просмотрено"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test_journal"));

    // A table the daemon does not know is refused, not put into SQL.
    CSecurityDaemonIpc::instance()->journalMessageStatus(QStringLiteral("userActions; DROP TABLE outputMessages"), 2,
                                                         QStringLiteral("id-1"), QStringLiteral("Доставлено"), QString());
    // The refused table name gives one fatal and touches no row.
    QCOMPARE(m_fatals.size(), 1);
    QVERIFY(m_fatals.first().startsWith(QStringLiteral("Сервис безопасности сообщает об ошибке добавления статуса сообщения в журнал\n\n")));
}

void TestDaemonLinks::returningOperations()
{
    // Unlike writeFile, these calls return their error text, empty on success, and raise no fatal.
    CSecurityDaemonIpc *link = CSecurityDaemonIpc::instance();
    const QString dir = m_inst.path(QStringLiteral("data/3/messages/draft/00000001"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/files")));
    QCOMPARE(link->removeDir(dir), QString());
    QVERIFY(!QFileInfo::exists(dir));
    // Removing the root directory must be refused with a non-empty text.
    QVERIFY(!link->removeDir(QStringLiteral("/")).isEmpty());
    // An unknown service name is refused the same way.
    QVERIFY(!link->daemonControl(QStringLiteral("noSuchService"), true).isEmpty());
    const QString archive = m_inst.path(QStringLiteral("logs.export"));
    // The daemon writes the archive at the given path.
    QCOMPARE(link->exportLogs(archive), QString());
    QFile f(archive);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.read(4), QByteArray("\x00\x00\x00\x01", 4));
    QCOMPARE(m_fatals, QStringList());
}

void TestDaemonLinks::twoThreadsWriteOneAfterTheOther()
{
    const QString a = m_inst.path(QStringLiteral("settings/titles.conf"));
    const QString b = m_inst.path(QStringLiteral("settings/groups.conf"));
    // The lambda holds a by reference; waiting for the thread below keeps it valid for the
    // thread's whole run.
    QThread *other = QThread::create([&] {
        for (int i = 0; i < 20; ++i)
            CSecurityDaemonIpc::instance()->writeFile(a, QByteArray::number(i));
    });
    other->start();
    // Both threads use the one singleton link at the same time, each on its own file.
    for (int i = 0; i < 20; ++i)
        CSecurityDaemonIpc::instance()->writeFile(b, QByteArray::number(i));
    // Bounds the run so a link that hangs fails the test instead of blocking it.
    QVERIFY(other->wait(30000));
    delete other;
    QCOMPARE(m_fatals, QStringList());
    QFile fa(a), fb(b);
    QVERIFY(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
    // The last of 0..19 is "19"; each file must hold it and nothing else, and no call may have
    // produced a fatal.
    QCOMPARE(fa.readAll(), QByteArray("19"));
    QCOMPARE(fb.readAll(), QByteArray("19"));
}

QByteArray TestDaemonLinks::readFrame(QTcpSocket &socket, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Waits for the 4-byte length header only while still connected; a closed socket ends the wait
    // at once.
    while (socket.bytesAvailable() < 4 && timer.elapsed() < ms && socket.state() == QAbstractSocket::ConnectedState)
        socket.waitForReadyRead(50);
    // No full header within ms: the caller sees an empty frame.
    if (socket.bytesAvailable() < 4)
        return QByteArray();
    // peek leaves the header in the buffer, so the read below returns the frame together with it.
    const QByteArray head = socket.peek(4);
    // Big-endian length: bytes 00 00 00 0C give 12, and the frame read is 16 bytes.
    const quint32 length = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16)
                           | (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
    // This wait does not check the state; after ms the read returns whatever part of the frame has
    // arrived.
    while (socket.bytesAvailable() < qint64(4 + length) && timer.elapsed() < ms)
        socket.waitForReadyRead(50);
    return socket.read(4 + length);
}

bool TestDaemonLinks::handshake(QTcpSocket &socket, quint16 port, bool security, const QByteArray &response,
                                const QString &user)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return false;
    if (security) {
        CPacketIpcSecurityVersion v;
        v.version = 7;
        socket.write(serializePacket(v));
    } else {
        CPacketTransportVersion v;
        v.version = 18;
        socket.write(serializePacket(v));
    }
    // The daemon's own version frame is read and discarded.
    readFrame(socket);                                    // the daemon's version
    const QByteArray challengeFrame = readFrame(socket); // the challenge
    // A frame of under 12 bytes holds no challenge, so the handshake is given up.
    if (challengeFrame.size() < 12)
        return false;
    // The challenge is what follows the 4 length bytes and the next 8 bytes of the frame.
    QByteArray challenge = challengeFrame.mid(12);
    // A null response means answer correctly with the digest of the challenge; any non-null array
    // is sent as given.
    const QByteArray answer = response.isNull() ? CIpcProtocol::packetDigest(challenge) : response;
    if (security) {
        CPacketSecurityProtectResponse r;
        r.data = answer;
        socket.write(serializePacket(r));
        // The hello follows the answer at once, so the daemon judges both without the test waiting
        // in between.
        CPacketIpcSecurityHello hello;
        hello.userName = user;
        hello.workingDir = m_inst.binDir();
        socket.write(serializePacket(hello));
    } else {
        CPacketTransportProtectResponse r;
        r.data = answer;
        socket.write(serializePacket(r));
        CPacketTransportHello hello;
        hello.userName = user;
        hello.workingDir = m_inst.binDir();
        socket.write(serializePacket(hello));
    }
    // Pushes both packets out now, since the callers next only wait for the daemon to close the
    // socket.
    socket.flush();
    return true;
}

void TestDaemonLinks::wrongDigestIsDropped_data()
{
    QTest::addColumn<bool>("security");
    // Each daemon is tested with the same wrong answer.
    QTest::newRow("security daemon") << true;
    QTest::newRow("transport") << false;
}

void TestDaemonLinks::wrongDigestIsDropped()
{
    QFETCH(bool, security);
    QTcpSocket socket;
    // A non-null 64-byte array is sent in place of the computed digest, with this process's user
    // name.
    QVERIFY(handshake(socket, security ? m_ports.security : m_ports.transport, security, QByteArray(64, '\0'),
                      Global::userName()));
    // waitForReadyRead lets the socket notice the daemon's close; the test passes once the daemon
    // has dropped it.
    QVERIFY(DaemonProcess::waitFor([&] { socket.waitForReadyRead(10); return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
    QVERIFY((security ? m_security : m_transport)->log().contains(QStringLiteral("неверный вторичный ключ")));
}

void TestDaemonLinks::helloOfAnotherUserIsDropped()
{
    QTcpSocket socket;
    // The digest is right, so only the foreign user name in the hello can get the connection
    // dropped.
    QVERIFY(handshake(socket, m_ports.security, true, QByteArray(), QStringLiteral("someone-else")));
    QVERIFY(DaemonProcess::waitFor([&] { socket.waitForReadyRead(10); return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
    QVERIFY(m_security->log().contains(QStringLiteral("пользователь 'someone-else' из hello не совпадает с владельцем соединения")));
}

void TestDaemonLinks::transportReportsReachTheGui()
{
    CTransportIpc link;
    QSignalSpy connected(&link, &CTransportIpc::connected);
    QSignalSpy newMessage(&link, &CTransportIpc::newMessage);
    QSignalSpy progress(&link, &CTransportIpc::messageProgress);
    QSignalSpy speed(&link, &CTransportIpc::speed);
    QSignalSpy update(&link, &CTransportIpc::updateMessage);
    QSignalSpy answer(&link, &CTransportIpc::abonentLastAnswerChanged);
    QSignalSpy task(&link, &CTransportIpc::newTask);
    QSignalSpy autoDeletion(&link, &CTransportIpc::autoDeletionRequest);
    QSignalSpy channels(&link, &CTransportIpc::channelsState);
    link.start();
    // connected comes once the link has finished its handshake.
    QVERIFY(connected.wait(10000));
    // channelsState is the scenario's event with the highest "after" value among those checked, so
    // the reports checked below have had their chance to arrive by then.
    QVERIFY(DaemonProcess::waitFor([&] { return channels.count() > 0; }, 10000));

    // Only the message directory inside the input tree arrives; /etc does not.
    QCOMPARE(newMessage.count(), 1);
    // Input is the directory type from core/messagedirtype.h that the event's dirType 1 arrives
    // as.
    QCOMPARE(newMessage.first().at(0).toInt(), int(Input));
    QCOMPARE(newMessage.first().at(1).toString(), m_inst.path(QStringLiteral("data/1/messages/input/00000007")));
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.first().at(1).toStringList(), (QStringList{QStringLiteral("север"), QStringLiteral("юг")}));
    QCOMPARE(progress.first().at(2).toInt(), 42);
    QCOMPARE(progress.first().at(3).toBool(), true);
    QCOMPARE(speed.first().at(0).toInt(), 1000);
    QCOMPARE(speed.first().at(1).toInt(), 2000);
    QCOMPARE(update.first().at(0).toString(), QStringLiteral("m2"));
    QCOMPARE(answer.first().at(0).toString(), QStringLiteral("север"));
    // The event's time string arrives as a UTC date and time.
    QCOMPARE(answer.first().at(1).toDateTime(), QDateTime(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC));
    // A task outside the interface's task directories is not passed on.
    QCOMPARE(task.count(), 1);
    QCOMPARE(task.first().at(0).toString(), m_inst.path(QStringLiteral("data/0/tasks/toInterface/1.task")));
    QCOMPARE(autoDeletion.first().at(0).toString(), QStringLiteral("m3"));
    QVERIFY(link.lastAlive().isValid());
    // Reports from the daemon leave the abonents states file on disk.
    QVERIFY(QFile::exists(Global::abonentsStatesFile()));
    link.stop();
}

void TestDaemonLinks::transportRequestsAndPathChecks()
{
    CTransportIpc link;
    QSignalSpy connected(&link, &CTransportIpc::connected);
    QSignalSpy channels(&link, &CTransportIpc::channelsState);
    link.start();
    QVERIFY(connected.wait(10000));
    const QString message = m_inst.path(QStringLiteral("data/0/messages/output/00000001"));
    // The outgoing message directory and the task file must exist inside the installation before
    // they are announced.
    QDir().mkpath(message);
    const QString taskFile = m_inst.path(QStringLiteral("data/0/tasks/toTransport/9.task"));
    QDir().mkpath(QFileInfo(taskFile).absolutePath());
    QFile t(taskFile);
    QVERIFY(t.open(QIODevice::WriteOnly));
    t.write("task");
    t.close();
    // The requests cross into the link's thread and go out after the handshake.
    QTest::qWait(100);
    // Emitted on the proxy singleton; the link sends each as a request to the daemon.
    emit _CTransportIpcProxy::instance()->newMessage(Output, message);
    // A path outside the output tree, which the daemon must refuse and log.
    emit _CTransportIpcProxy::instance()->newMessage(Output, QStringLiteral("/etc/passwd"));
    emit _CTransportIpcProxy::instance()->newTask(taskFile);
    emit _CTransportIpcProxy::instance()->autoDeletionResponse(QStringLiteral("m3"), true);
    // Only a channelsState that comes after this request counts as its answer.
    const int before = channels.count();
    emit _CTransportIpcProxy::instance()->requestChannelsState();
    // waitForLog waits for each line to appear in the daemon's log.
    QVERIFY(m_transport->waitForLog(QStringLiteral("Получено новое исходящее сообщение '%1'").arg(message)));
    QVERIFY(m_transport->waitForLog(QStringLiteral("Отклонено новое сообщение вне каталога исходящих: тип 2, путь '/etc/passwd'")));
    QVERIFY(m_transport->waitForLog(QStringLiteral("Получена задача '%1'").arg(taskFile)));
    // The daemon logs the task before it takes it: its file goes a moment later.
    QVERIFY(DaemonProcess::waitFor([&] { return !QFile::exists(taskFile); }, 5000));
    QVERIFY(m_transport->waitForLog(QStringLiteral("Получен пакет autoDeletionResponse")));
    QVERIFY(DaemonProcess::waitFor([&] { return channels.count() > before; }, 5000));
    link.stop();
}

void TestDaemonLinks::transportReconnectsAfterKill()
{
    CTransportIpc link;
    QSignalSpy connected(&link, &CTransportIpc::connected);
    QSignalSpy disconnected(&link, &CTransportIpc::disconnected);
    link.start();
    QVERIFY(connected.wait(10000));
    // Kills the transport daemon while the link is connected.
    m_transport->kill();
    QVERIFY(DaemonProcess::waitFor([&] { return disconnected.count() == 1; }, 10000));
    // The new daemon gets no --scenario, so it sends none of the scenario events.
    m_transport = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-transportd"));
    QVERIFY(m_transport->start());
    // A second connected signal means the link connected again by itself, with no new start call.
    QVERIFY(DaemonProcess::waitFor([&] { return connected.count() == 2; }, 15000));
    link.stop();
}

void TestDaemonLinks::plannedStopIsAnnounced()
{
    CTransportIpc link;
    QSignalSpy connected(&link, &CTransportIpc::connected);
    QStringList order;
    // Both signals append to one list, so their order can be checked.
    connect(&link, &CTransportIpc::stopping, this, [&] { order << QStringLiteral("stopping"); });
    connect(&link, &CTransportIpc::disconnected, this, [&] { order << QStringLiteral("disconnected"); });
    link.start();
    QVERIFY(connected.wait(10000));
    // A terminate is a planned stop; the link must announce stopping before disconnected.
    QVERIFY(m_transport->terminate());
    QVERIFY(DaemonProcess::waitFor([&] { return order.size() >= 2; }, 10000));
    QCOMPARE(order.mid(0, 2), (QStringList{QStringLiteral("stopping"), QStringLiteral("disconnected")}));
    link.stop();
    // A new transport daemon for the tests after this one.
    m_transport = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-transportd"));
    QVERIFY(m_transport->start());
}

void TestDaemonLinks::daemonThatStopsAnswering()
{
    CSecurityDaemonIpc *link = CSecurityDaemonIpc::instance();
    // The first write makes sure the link is connected, so what fails below comes from the stopped
    // daemon and not from connecting.
    link->writeFile(m_inst.path(QStringLiteral("settings/secrecy.conf")), "up"); // connected now
    QCOMPARE(m_fatals, QStringList());
    const qint64 pid = m_security->process().processId();
    ::kill(pid_t(pid), SIGSTOP);
    const QString path = m_inst.path(QStringLiteral("settings/notifications.conf"));
    // The write gives up without an answer and reports through the fatal handler.
    link->writeFile(path, "x");
    const QString timeoutText = QStringLiteral("%1.\nНе удалось получить ответ от сервиса безопасности.");
    // daemonControl returns the same kind of text to its caller instead of raising a fatal.
    QCOMPARE(link->daemonControl(QStringLiteral("nirtaTransport"), true),
             timeoutText.arg(QStringLiteral("Ошибка упраления демоном 'nirtaTransport'")));
    ::kill(pid_t(pid), SIGCONT);
    // After SIGCONT exactly one fatal is recorded, that of the write; the control request's text
    // was returned above.
    QCOMPARE(m_fatals, QStringList{timeoutText.arg(QStringLiteral("Ошибка записи в файл %1").arg(path))});
    // The late answers to the requests given up on are not taken for the next ones.
    m_fatals.clear();
    // Clears the failed state so the requests below run as they would before any failure.
    CSecurityDaemonIpc::resetDaemonFailedForTesting();
    // The refusal text must belong to this removeDir, not be an empty late answer to the requests
    // given up above.
    QCOMPARE(link->removeDir(QStringLiteral("/")).isEmpty(), false);
    link->writeFile(m_inst.path(QStringLiteral("settings/autoDeletion.conf")), "after");
    QCOMPARE(m_fatals, QStringList());
}

void TestDaemonLinks::daemonDyingDuringRequest()
{
    CSecurityDaemonIpc *link = CSecurityDaemonIpc::instance();
    link->writeFile(m_inst.path(QStringLiteral("settings/secrecy.conf")), "up");
    const qint64 pid = m_security->process().processId();
    ::kill(pid_t(pid), SIGSTOP);
    QString result;
    // removeDir blocks its thread while the stopped daemon gives no answer.
    QThread *caller = QThread::create([&] { result = link->removeDir(m_inst.path(QStringLiteral("data/2/messages"))); });
    caller->start();
    // Gives the request time to be sent and waiting before the daemon is killed.
    QTest::qWait(300);
    // Killing the daemon mid-request must end the blocked call.
    m_security->kill();
    QVERIFY(caller->wait(10000));
    delete caller;
    // The caller gets the lost-connection text as removeDir's result.
    QCOMPARE(result, QStringLiteral("Соединение с сервисом безопасности было потеряно"));
    // A new security daemon for the write below and for the last test.
    m_security = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-securityd"));
    QVERIFY(m_security->start());
    // The next request connects again.
    link->writeFile(m_inst.path(QStringLiteral("settings/channels.conf")), "again");
    QVERIFY2(m_fatals.isEmpty(), qPrintable(m_fatals.join(QLatin1Char('|'))));
}

void TestDaemonLinks::noSecurityDaemon()
{
    // The daemon is stopped and the link dropped, so the next instance() call makes a new link
    // with no connection yet.
    QVERIFY(m_security->terminate());
    CSecurityDaemonIpc::deleteInstance();
    CSecurityDaemonIpc *link = CSecurityDaemonIpc::instance();
    // Operations that return text report the failed connection to their caller and raise no fatal.
    QCOMPARE(link->daemonControl(QStringLiteral("nirtaTransport"), true),
             QStringLiteral("Не удалось соединиться с сервисом безопасности"));
    QCOMPARE(link->exportLogs(m_inst.path(QStringLiteral("x"))), QStringLiteral("Не удалось соединиться с сервисом безопасности"));
    QVERIFY(m_fatals.isEmpty());
    // writeFile instead reports the failed connection as a fatal and marks the daemon failed.
    link->writeFile(m_inst.path(QStringLiteral("settings/channelIp.conf")), "y");
    QCOMPARE(m_fatals, QStringList{QStringLiteral("Ошибка записи в файл %1.\nНе удалось соединиться с сервисом безопасности.")
                                       .arg(m_inst.path(QStringLiteral("settings/channelIp.conf")))});
    QVERIFY(CSecurityDaemonIpc::daemonFailed());
}

QTEST_GUILESS_MAIN(TestDaemonLinks)
#include "tst_daemonlinks.moc"
