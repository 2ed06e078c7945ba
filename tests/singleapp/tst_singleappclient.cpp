// The relay client: its handshake, which copy it decides to close, and its reconnecting,
// against a scripted relay and against the real one.

#include "gui/messagebox.h"
#include "gui/nirtasingleappclient.h"
#include "core/nirtasingleappserver.h"
#include "tests/singleapp/singleapppeer.h"
#include "tests/support/testinstallation.h"

#include <QApplication>
#include <QTcpServer>
#include <QtTest>

using Command = CSingleApplicationCommand;
using Instances = QList<CSingleApplicationCommand::Instance>;
// Registered so that a QTest data column can carry the list of other copies that a row feeds to
// the client.
Q_DECLARE_METATYPE(Instances)

namespace {

// The identity of the copy under test. Every decision row compares its entries against these three
// values. The sid stays empty because setUpClient never sets one.
const QString ownUser = QStringLiteral("Иван");
const int ownSecrecy = 1;
const QDateTime ownStart = QDateTime(QDate(2024, 5, 6), QTime(10, 0, 0, 0), Qt::UTC);

// The texts the client must show, one for each reason it asks. decision compares the shown text to
// these character for character, so any change of wording in the client has to be made here as
// well.
const QString askOtherUser = QStringLiteral("Данное приложение запущено под другим пользователем\n\n"
                                            "Желаете закрыть его и запустить у себя?");
const QString askOtherSecrecy = QStringLiteral("Данное приложение запущено с другим уровнем секретности\n\n"
                                               "Желаете закрыть его и запустить у себя?");
const QString askOtherTerminal = QStringLiteral("Данное приложение запущено в другом терминале\n\n"
                                                "Желаете закрыть его и запустить у себя?");

// Builds one entry of an OtherInstance list, the way the relay reports another running copy.
Command::Instance copy(const QString &user, int secrecy, const QString &sid, const QDateTime &start)
{
    Command::Instance i;
    i.user = user;
    i.secrecy = secrecy;
    i.sid = sid;
    i.startTime = start;
    return i;
}

// What the message box hook recorded for each box the client would have shown.
struct Box
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

} // namespace

class TestSingleAppClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void decision_data();
    void decision();
    void dropsBrokenRelay_data();
    void dropsBrokenRelay();
    void reconnectsUntilRelayAppears();
    void stopEndsReconnecting();
    void copiesAgreeThroughRelay();

private:
    void setUpClient(CNirtaSingleAppClient &client, const QString &user, int secrecy, const QDateTime &start);
    // Accepts the client's connection on the scripted relay and checks its Version.
    std::unique_ptr<SingleAppPeer> accept(QTcpServer &server);

    TestInstallation m_installation;
    quint16 m_port = 0;
    // Both are reset in init, so each test sees only its own boxes and starts with No as the
    // answer.
    QList<Box> m_boxes;
    QMessageBox::StandardButton m_answer = QMessageBox::No;
};

void TestSingleAppClient::initTestCase()
{
    QVERIFY(m_installation.isValid());
    // Every test relays through this single port. Each test's QTcpServer or relay is a local
    // object, so it stops listening before the next test binds the port.
    m_port = TestInstallation::freePort();
    // The short reconnect delay lets the 5000 wait in accept see a client that comes back after a
    // lost or refused relay.
    m_installation.writeIni(QStringLiteral("settings.ini"),
                            {{QStringLiteral("Ports/singleAppIpcPort"), m_port},
                             {QStringLiteral("Details/singleProtectReconnectTimeout"), 100}});
    m_installation.useInProcess();
}

void TestSingleAppClient::init()
{
    m_boxes.clear();
    m_answer = QMessageBox::No;
    // Replaces the real boxes. The hook records each box and answers with m_answer only when that
    // button was offered; otherwise it returns NoButton, as if the box had been dismissed.
    Global::setMessageBoxHook([this](QMessageBox::Icon icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons) {
        m_boxes.append({icon, title, text});
        return (buttons & m_answer) ? m_answer : QMessageBox::NoButton;
    });
}

void TestSingleAppClient::cleanup()
{
    // Removes the hook, whose lambda captures this test object, so no later box reaches it.
    Global::setMessageBoxHook(Global::MessageBoxHook());
}

void TestSingleAppClient::setUpClient(CNirtaSingleAppClient &client, const QString &user, int secrecy,
                                      const QDateTime &start)
{
    client.setUserName(user);
    client.setSecrecyLevel(secrecy);
    client.setStartTime(start);
}

std::unique_ptr<SingleAppPeer> TestSingleAppClient::accept(QTcpServer &server)
{
    // Returns null both when no connection arrives and when the first command is not a Version
    // from -2 to 0 carrying version 1. Callers therefore only need a QVERIFY on the result.
    if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 5000))
        return nullptr;
    // The peer is given the server's socket and so does not delete it; the QTcpServer still
    // parents it.
    auto peer = std::make_unique<SingleAppPeer>(server.nextPendingConnection());
    std::unique_ptr<CSACommandVersion> version = peer->nextAs<CSACommandVersion>(Command::Version);
    if (!version || version->source() != -2 || version->target() != 0 || version->version() != 1)
        return nullptr;
    return peer;
}

void TestSingleAppClient::decision_data()
{
    QTest::addColumn<Instances>("others");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    // The value -1 marks rows where the client must send nothing; staysQuiet checks this.
    QTest::addColumn<int>("replyType"); // -1: nothing is sent
    // A target of -1 sends the Close to every other copy. All other rows expect -2.
    QTest::addColumn<int>("replyTarget");
    QTest::addColumn<QString>("outcome"); // "activate", "close" or empty

    // earlier is a minute before ownStart, but later is only one millisecond after it. A
    // one-millisecond difference is therefore enough to decide which copy stays.
    const QDateTime earlier = ownStart.addSecs(-60);
    const QDateTime later = ownStart.addMSecs(1);
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    const int close = Command::Close;
    const int activate = Command::Activate;

    // A different user outranks everything else.
    QTest::newRow("other user, yes") << Instances{copy("petr", 2, "s", earlier)} << yes << askOtherUser << close << -2
                                     << "activate";
    // With another user, the answer alone decides. Here the other copy started later, yet
    // answering no keeps it, activates it and closes this copy.
    QTest::newRow("other user, no") << Instances{copy("petr", 2, "s", later)} << no << askOtherUser << activate << -2
                                    << "close";
    // An entry whose Hello never reached the relay carries placeholder fields. It is treated like
    // another user, so the question is asked.
    QTest::newRow("copy without hello") << Instances{copy("[Unknown]", -1, "[None]", QDateTime())} << no
                                        << askOtherUser << activate << -2 << "close";
    // Then a different secrecy level: the close goes to every other copy.
    QTest::newRow("other secrecy, yes") << Instances{copy(ownUser, 2, "s", earlier)} << yes << askOtherSecrecy << close
                                        << -1 << "activate";
    // With an empty sid and an earlier level, answering no still sends a single Activate to -2 and
    // this copy closes itself.
    QTest::newRow("other secrecy, no") << Instances{copy(ownUser, 0, "", later)} << no << askOtherSecrecy << activate
                                       << -2 << "close";
    // Then a different terminal.
    QTest::newRow("other terminal, yes") << Instances{copy(ownUser, ownSecrecy, "s", later)} << yes << askOtherTerminal
                                         << close << -2 << "activate";
    // Compared with the yes row, the start times are swapped. Once the user is asked, the start
    // time plays no part.
    QTest::newRow("other terminal, no") << Instances{copy(ownUser, ownSecrecy, "s", earlier)} << no
                                        << askOtherTerminal << activate << -2 << "close";
    // The same user, level and terminal: the earlier start stays, nobody is asked.
    QTest::newRow("other started later") << Instances{copy(ownUser, ownSecrecy, "", later)} << no << QString() << close
                                         << -2 << "activate";
    // No box is shown, so the hook's yes is never used. The earlier start wins and this copy
    // closes.
    QTest::newRow("other started earlier") << Instances{copy(ownUser, ownSecrecy, "", earlier)} << yes << QString()
                                           << activate << -2 << "close";
    // Equal start times count against this copy: it activates the other one and closes itself.
    QTest::newRow("same start time") << Instances{copy(ownUser, ownSecrecy, "", ownStart)} << yes << QString()
                                     << activate << -2 << "close";
    // Only the first entry counts.
    QTest::newRow("first entry same user")
        << Instances{copy(ownUser, ownSecrecy, "", later), copy("petr", 3, "s", earlier)} << no << QString() << close
        << -2 << "activate";
    // The second entry would give no question, but only the first entry is compared, and that one
    // has another user.
    QTest::newRow("first entry other user")
        << Instances{copy("petr", 3, "s", later), copy(ownUser, ownSecrecy, "", earlier)} << yes << askOtherUser
        << close << -2 << "activate";
    // With no other copy, the client sends nothing and emits neither signal.
    QTest::newRow("alone") << Instances() << yes << QString() << -1 << 0 << QString();
}

void TestSingleAppClient::decision()
{
    QFETCH(Instances, others);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(int, replyType);
    QFETCH(int, replyTarget);
    QFETCH(QString, outcome);

    m_answer = QMessageBox::StandardButton(answer);
    QTcpServer relay;
    // The client takes its port from the settings written in initTestCase, so it connects here.
    QVERIFY(relay.listen(QHostAddress::LocalHost, m_port));
    CNirtaSingleAppClient client;
    setUpClient(client, ownUser, ownSecrecy, ownStart);
    QSignalSpy activated(&client, &CNirtaSingleAppClient::activateApp);
    QSignalSpy closed(&client, &CNirtaSingleAppClient::closeApp);

    client.start();
    QVERIFY(client.isConnected());
    std::unique_ptr<SingleAppPeer> peer = accept(relay);
    QVERIFY(peer);
    // The client waits for the relay's Version before it sends its Hello. If the Version is
    // missing, nextAs below returns null.
    peer->send(CSACommandVersion(0, 5, 1));
    std::unique_ptr<CSACommandHello> hello = peer->nextAs<CSACommandHello>(Command::Hello);
    QVERIFY(hello);
    QCOMPARE(hello->source(), -2);
    QCOMPARE(hello->target(), 0);
    QCOMPARE(hello->instance().user, ownUser);
    QVERIFY(hello->instance().sid.isEmpty());
    QCOMPARE(hello->instance().secrecy, ownSecrecy);
    QCOMPARE(hello->instance().startTime, ownStart);

    // The list of other copies arrives addressed from -2 to -2, the same addresses the client puts
    // on its reply.
    peer->send(CSACommandOtherInstance(-2, -2, others));
    if (replyType < 0) {
        QVERIFY(peer->staysQuiet());
    } else {
        std::unique_ptr<Command> reply = peer->next();
        QVERIFY(reply);
        QCOMPARE(reply->type(), replyType);
        QCOMPARE(reply->source(), -2);
        QCOMPARE(reply->target(), replyTarget);
        // The short quiet wait confirms that the reply was the only command the client sent.
        QVERIFY(peer->staysQuiet(50));
    }
    QCOMPARE(activated.count(), outcome == QLatin1String("activate") ? 1 : 0);
    QCOMPARE(closed.count(), outcome == QLatin1String("close") ? 1 : 0);
    if (question.isEmpty()) {
        QCOMPARE(m_boxes.size(), 0);
    } else {
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes.at(0).title, QStringLiteral("Внимание"));
        QCOMPARE(m_boxes.at(0).text, question);
        QCOMPARE(m_boxes.at(0).icon, QMessageBox::Question);
    }
    client.stop();
}

void TestSingleAppClient::dropsBrokenRelay_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A frame that is well formed but names version 2 must make the client hang up.
    QTest::newRow("version 2") << CSACommandVersion(0, 5, 2).toFrame();
    // A length no frame can have. The client must give up on this relay rather than wait for the
    // bytes.
    QTest::newRow("impossible length") << QByteArray::fromHex("ffffffff 00 00000000");
}

void TestSingleAppClient::dropsBrokenRelay()
{
    QFETCH(QByteArray, bytes);

    QTcpServer relay;
    QVERIFY(relay.listen(QHostAddress::LocalHost, m_port));
    CNirtaSingleAppClient client;
    setUpClient(client, ownUser, ownSecrecy, ownStart);
    client.start();
    std::unique_ptr<SingleAppPeer> first = accept(relay);
    QVERIFY(first);
    first->sendRaw(bytes);
    QVERIFY(first->waitForDisconnected());
    // staysQuiet(0) only collects what had already arrived. Nothing may have come before the
    // disconnect.
    QVERIFY(first->staysQuiet(0)); // no Hello to a relay it does not understand

    // It comes back on its own and talks normally again.
    std::unique_ptr<SingleAppPeer> second = accept(relay);
    QVERIFY(second);
    second->send(CSACommandVersion(0, 6, 1));
    QVERIFY(second->nextAs<CSACommandHello>(Command::Hello));
    client.stop();
}

void TestSingleAppClient::reconnectsUntilRelayAppears()
{
    CNirtaSingleAppClient client;
    setUpClient(client, ownUser, ownSecrecy, ownStart);
    client.start();
    // No relay is listening yet, so the first attempt fails. The relay opened below is found only
    // by a retry.
    QVERIFY(!client.isConnected());

    QTcpServer relay;
    QVERIFY(relay.listen(QHostAddress::LocalHost, m_port));
    QVERIFY(accept(relay));
    QVERIFY(client.isConnected());
    client.stop();
}

void TestSingleAppClient::stopEndsReconnecting()
{
    QTcpServer relay;
    QVERIFY(relay.listen(QHostAddress::LocalHost, m_port));
    CNirtaSingleAppClient client;
    setUpClient(client, ownUser, ownSecrecy, ownStart);
    client.start();
    std::unique_ptr<SingleAppPeer> first = accept(relay);
    QVERIFY(first);

    // A lost relay is found again...
    first->socket()->abort();
    std::unique_ptr<SingleAppPeer> second = accept(relay);
    QVERIFY(second);

    // ...but after stop() the copy stays away, although the disconnect it causes would
    // otherwise schedule another attempt.
    client.stop();
    QVERIFY(second->waitForDisconnected());
    // 1500 spans many reconnect delays, so a retry scheduled by the disconnect would show up as a
    // pending connection.
    QTest::qWait(1500);
    QVERIFY(!relay.hasPendingConnections());
}

void TestSingleAppClient::copiesAgreeThroughRelay()
{
    // The real relay listens on the same configured port that the clients connect to.
    CNirtaSingleAppServer relay;
    QVERIFY(relay.start());

    CNirtaSingleAppClient first;
    setUpClient(first, ownUser, ownSecrecy, ownStart);
    QSignalSpy firstActivated(&first, &CNirtaSingleAppClient::activateApp);
    QSignalSpy firstClosed(&first, &CNirtaSingleAppClient::closeApp);
    first.start();
    // Registration happens through the event loop, so the first record has to be waited for.
    QTRY_COMPARE(relay.records().value(0).user, ownUser);

    // A later start of the same user closes itself and brings the first copy forward.
    CNirtaSingleAppClient later;
    setUpClient(later, ownUser, ownSecrecy, ownStart.addSecs(5));
    QSignalSpy laterActivated(&later, &CNirtaSingleAppClient::activateApp);
    QSignalSpy laterClosed(&later, &CNirtaSingleAppClient::closeApp);
    later.start();
    // The later start loses on start time, as in the "other started later" row. It closes itself,
    // and its Activate reaches the first copy through the relay.
    QTRY_COMPARE(laterClosed.count(), 1);
    QTRY_COMPARE(firstActivated.count(), 1);
    QCOMPARE(laterActivated.count(), 0);
    QCOMPARE(firstClosed.count(), 0);

    // A copy that claims an earlier start closes all the others.
    CNirtaSingleAppClient earlier;
    setUpClient(earlier, ownUser, ownSecrecy, ownStart.addSecs(-5));
    QSignalSpy earlierActivated(&earlier, &CNirtaSingleAppClient::activateApp);
    earlier.start();
    // The earlier copy wins against both. The later copy's client is still connected, because
    // closeApp alone does not stop it, so it receives a second Close.
    QTRY_COMPARE(earlierActivated.count(), 1);
    QTRY_COMPARE(firstClosed.count(), 1);
    QTRY_COMPARE(laterClosed.count(), 2);
    // All three share user, level and empty sid, so no copy asks anything.
    QCOMPARE(m_boxes.size(), 0);

    for (CNirtaSingleAppClient *c : {&first, &later, &earlier})
        c->stop();
}

QTEST_MAIN(TestSingleAppClient)
#include "tst_singleappclient.moc"
