/*
 * Runs the installed nirta-demoabonents tool as a child process inside a scratch TestInstallation
 * and checks the address book it leaves in settings/abonents.conf. run() starts the executable
 * with the installation's environment and keeps its exit code and combined output. writesTheBook
 * then loads the book with CAbonentsModel, and describe() flattens its top-level abonents into
 * lines that are compared with the row's list. A refused argument list must exit with 2, print the
 * expected text and write no book. A second run must keep the book the first run wrote.
 */
#include "abonents/cabonentsmodel.h"
#include "formats/amqpchannelsettings.h"
#include "formats/ipchannelsettings.h"
#include "tests/support/testinstallation.h"

#include <QProcess>
#include <QtTest>

// nirta-demoabonents: the book it writes for the single-station demo and for one station of
// the two-station demo, the arguments it refuses, and a book it never replaces.
class TestDemoAbonents : public QObject
{
    Q_OBJECT

private slots:
    void writesTheBook_data();
    void writesTheBook();
    void leavesAnExistingBookAlone();

private:
    struct Run
    {
        // Stays -1 when the tool does not finish in time or does not exit normally. Since the rows
        // expect 0 or 2, such a run always fails the check.
        int exitCode = -1;
        QString output;
    };
    static Run run(const TestInstallation &inst, const QStringList &args);
    // "NAME=HOST:PORT,DESCRIPTION" per IP abonent (with " FINGERPRINT" when it has one),
    // "NAME=брокер: ID,DESCRIPTION (SUMMARY)" per AMQP one, "NAME через TRANSIT" per transit one.
    static QStringList describe(const CAbonentsModel &book);
};

TestDemoAbonents::Run TestDemoAbonents::run(const TestInstallation &inst, const QStringList &args)
{
    QProcess process;
    process.setProcessEnvironment(inst.environment());
    process.start(inst.installExecutable(QStringLiteral("nirta-demoabonents")), args);
    Run result;
    // Waits up to 20 seconds. A timeout or crash returns the default Run with empty output.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    // Standard output and error are read after the process ends and joined, stdout first, so a
    // refusal's message is found on whichever stream it went to.
    result.output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return result;
}

QStringList TestDemoAbonents::describe(const CAbonentsModel &book)
{
    QStringList lines;
    // Only rows under the root are walked. Nodes of any type other than AbonentNode add no line.
    for (int row = 0; row < book.rowCount(); ++row) {
        const CAbonentsModel::Node *node = CAbonentsModel::node(book.index(row, 0));
        if (node->type != CAbonentsModel::AbonentNode)
            continue;
        // The cast is valid only because the type check above passed.
        const auto *abonent = static_cast<const CAbonentsModel::TopLevelAbonentNode *>(node);
        // A transit abonent gives a single line naming the abonent it goes through, and its
        // channels are not looked at.
        if (abonent->connectionType == TransitConnection) {
            lines << QStringLiteral("%1 через %2").arg(abonent->name, abonent->transitName);
            continue;
        }
        // Each channel gives its own line, so an abonent with two channels would appear twice in
        // the compared list.
        for (const CAbonentsModel::Channel &channel : abonent->channels) {
            if (channel.id == AmqpAbonentSettings::channelType) {
                AmqpAbonentSettings amqp;
                const QString error = AmqpAbonentSettings::fromBlob(channel.settings, &amqp);
                // If the blob does not parse, the line carries the error text instead. A damaged
                // channel then shows up in the comparison rather than as empty fields.
                lines << (error.isEmpty() ? QStringLiteral("%1=%2,%3 (%4)").arg(abonent->name, amqp.shortDescription(),
                                                                               amqp.description, abonent->settingsSummary)
                                          : QStringLiteral("%1: %2").arg(abonent->name, error));
                continue;
            }
            IpChannelSettings ip;
            // A channel that is neither AMQP nor IP reports "канал <id>" as its error.
            const QString error = channel.id == IpChannelSettings::channelType
                                      ? IpChannelSettings::fromBlob(channel.settings, &ip)
                                      : QStringLiteral("канал %1").arg(channel.id);
            QString line = error.isEmpty() ? QStringLiteral("%1=%2,%3").arg(abonent->name, ip.shortDescription(), ip.description)
                                           : QStringLiteral("%1: %2").arg(abonent->name, error);
            // The fingerprint is appended in the form fingerprintText gives it, whatever form was
            // typed on the command line.
            if (!ip.fingerprint.isEmpty())
                line += QLatin1Char(' ') + IpChannelSettings::fingerprintText(ip.fingerprint);
            lines << line;
        }
    }
    return lines;
}

void TestDemoAbonents::writesTheBook_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QStringList>("abonents"); // empty with no book written
    QTest::addColumn<QString>("told");          // a part of what a refusal prints

    const QString post1 = QStringLiteral("Пост-1");
    // With no arguments the tool writes the single-station demo: own Пост-1, three IP peers on
    // port 18020, and Пост-4 reached through Узел Север.
    QTest::newRow("single-station demo") << QStringList() << 0 << post1
        << QStringList{QStringLiteral("Пост-2=10.0.0.2:18020,"), QStringLiteral("Пост-3=10.0.0.3:18020,"),
                       QStringLiteral("Узел Север=10.0.1.1:18020,"), QStringLiteral("Пост-4 через Узел Север")}
        << QString();
    // The description may itself contain a colon and a comma. Only the first comma after the
    // address ends the address.
    QTest::newRow("station of two") << QStringList{QStringLiteral("--own"), post1, QStringLiteral("--peer"),
                                                   QStringLiteral("Пост-2=127.0.0.1:28220,Демо: второй пост, южный")}
                                    << 0 << post1
                                    << QStringList{QStringLiteral("Пост-2=127.0.0.1:28220,Демо: второй пост, южный")}
                                    << QString();
    // --transit "NAME=VIA" needs VIA to be a peer given earlier on the command line.
    QTest::newRow("transit through a peer")
        << QStringList{QStringLiteral("--own"), post1, QStringLiteral("--peer"), QStringLiteral("Узел=127.0.0.1:3000"),
                       QStringLiteral("--transit"), QStringLiteral("Пост-3=Узел")}
        << 0 << post1 << QStringList{QStringLiteral("Узел=127.0.0.1:3000,"), QStringLiteral("Пост-3 через Узел")} << QString();
    const QString fingerprint = QStringLiteral("AB:01:CD:23:EF:45:67:89:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF");
    // "FINGERPRINT@HOST:PORT" attaches a certificate fingerprint to the peer. It comes out after
    // the description, separated by a space.
    QTest::newRow("peer with its fingerprint")
        << QStringList{QStringLiteral("--own"), post1, QStringLiteral("--peer"),
                       QStringLiteral("Пост-2=%1@127.0.0.1:28220,Демо, южный").arg(fingerprint)}
        << 0 << post1 << QStringList{QStringLiteral("Пост-2=127.0.0.1:28220,Демо, южный ") + fingerprint} << QString();
    // The fingerprint is typed without colons and in lower case, and must come back as the same
    // colon-separated upper-case text. The host "::1" shows the port is taken after the last
    // colon.
    QTest::newRow("fingerprint without colons, IPv6 host")
        << QStringList{QStringLiteral("--own"), post1, QStringLiteral("--peer"),
                       QStringLiteral("Пост-2=%1@::1:28220").arg(QString(fingerprint).remove(QLatin1Char(':')).toLower())}
        << 0 << post1 << QStringList{QStringLiteral("Пост-2=::1:28220, ") + fingerprint} << QString();
    // --own may come after a peer. Peers keep the order they were given in, and a host name need
    // not be ASCII.
    QTest::newRow("IPv6 host, peers in order")
        << QStringList{QStringLiteral("--peer"), QStringLiteral("Б=::1:2000"), QStringLiteral("--own"),
                       QStringLiteral("А"), QStringLiteral("--peer"), QStringLiteral("В=в.местный:3000")}
        << 0 << QStringLiteral("А") << QStringList{QStringLiteral("Б=::1:2000,"), QStringLiteral("В=в.местный:3000,")}
        << QString();
    // Spaces around a broker peer's name and id are trimmed (" Узел = node_N " gives Узел and
    // node_N). Transit may go through a broker peer. An AMQP line shows the id, the possibly empty
    // description, then the settings summary in brackets.
    QTest::newRow("peers over IP and over the brokers, transit through one")
        << QStringList{QStringLiteral("--own"), post1, QStringLiteral("--broker-peer"),
                       QStringLiteral("Пост-2=post-2,Демо: через брокер"), QStringLiteral("--peer"),
                       QStringLiteral("Пост-3=127.0.0.1:3000"), QStringLiteral("--broker-peer"), QStringLiteral(" Узел = node_N "),
                       QStringLiteral("--transit"), QStringLiteral("Пост-4=Узел")}
        << 0 << post1
        << QStringList{QStringLiteral("Пост-2=брокер: post-2,Демо: через брокер (AMQP (брокер: post-2))"),
                       QStringLiteral("Пост-3=127.0.0.1:3000,"), QStringLiteral("Узел=брокер: node_N, (AMQP (брокер: node_N))"),
                       QStringLiteral("Пост-4 через Узел")}
        << QString();

    // Every refusal expects exit code 2, no own name, no abonents and no book file. Only the
    // message text differs.
    const auto refused = [&](const char *name, const QStringList &args, const QString &told) {
        QTest::newRow(name) << args << 2 << QString() << QStringList() << told;
    };
    const QString peer = QStringLiteral("--peer");
    const QString own = QStringLiteral("--own");
    const QString usage = QStringLiteral("Использование: nirta-demoabonents");
    // Peers given with no --own are refused.
    refused("peers without own", {peer, QStringLiteral("Пост-2=127.0.0.1:28220")},
            QStringLiteral("Не указано имя своего абонента"));
    // The transit node must already be a peer, so naming one that was never given is refused.
    refused("transit through no peer", {own, post1, QStringLiteral("--transit"), QStringLiteral("Пост-3=Узел")},
            QStringLiteral("узел транзита должен быть указан раньше"));
    // A missing port and one above 65535 get the same message.
    refused("no port", {own, post1, peer, QStringLiteral("Пост-2=127.0.0.1")},
            QStringLiteral("Нужен порт от 1 до 65535"));
    refused("port out of range", {own, post1, peer, QStringLiteral("Пост-2=127.0.0.1:70000")},
            QStringLiteral("Нужен порт от 1 до 65535"));
    refused("no host", {own, post1, peer, QStringLiteral("Пост-2=:28220")}, QStringLiteral("Не указан адрес узла"));
    refused("short fingerprint", {own, post1, peer, QStringLiteral("Пост-2=AB:CD@127.0.0.1:28220")},
            QStringLiteral("Отпечаток сертификата должен состоять из 64 шестнадцатеричных цифр"));
    // An empty name before "=" and an option with no value get only the usage text, not a specific
    // message.
    refused("no name", {own, post1, peer, QStringLiteral("=127.0.0.1:28220")}, usage);
    // Names are compared ignoring case, so "пост-1" counts as the own abonent Пост-1.
    refused("own as peer", {own, post1, peer, QStringLiteral("пост-1=127.0.0.1:28220")},
            QStringLiteral("не может быть своим корреспондентом"));
    refused("peer twice", {own, post1, peer, QStringLiteral("Пост-2=127.0.0.1:1"), peer, QStringLiteral("Пост-2=127.0.0.1:2")},
            QStringLiteral("имя пустое или повторяется"));
    const QString brokerPeer = QStringLiteral("--broker-peer");
    refused("broker peer without its id", {own, post1, brokerPeer, QStringLiteral("Пост-2=,Демо")},
            QStringLiteral("Не указан идентификатор станции на брокере"));
    // A broker id must be Latin letters, so a Cyrillic one is refused.
    refused("broker peer id in Cyrillic", {own, post1, brokerPeer, QStringLiteral("Пост-2=пост-2")},
            QStringLiteral("Идентификатор станции на брокере может состоять только из латинских букв"));
    refused("broker peer without a name", {own, post1, brokerPeer, QStringLiteral("post-2")}, usage);
    // "пост 2" clashes with the IP peer "Пост-2" although case, space and hyphen differ, so broker
    // peers and IP peers share one set of names.
    refused("broker peer named as an IP peer", {own, post1, peer, QStringLiteral("Пост-2=127.0.0.1:1"), brokerPeer,
                                                QStringLiteral("пост 2=post-2")},
            QStringLiteral("имя пустое или повторяется"));
    refused("unknown option", {own, post1, QStringLiteral("--group"), QStringLiteral("Все")}, usage);
    // --own is the last argument, so it has no value.
    refused("option without value", {own}, usage);
}

void TestDemoAbonents::writesTheBook()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, own);
    QFETCH(QStringList, abonents);
    QFETCH(QString, told);

    // Each row gets its own fresh installation. This is needed because the tool never replaces an
    // existing book, so one row's book would spoil the next.
    TestInstallation inst;
    QVERIFY(inst.isValid());
    inst.useInProcess();
    const Run result = run(inst, args);
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.output));
    // Success rows expect an empty "told", which every string contains, so only refusals really
    // check the output.
    QVERIFY2(result.output.contains(told), qPrintable(result.output));
    const QString file = inst.path(QStringLiteral("settings/abonents.conf"));
    // The book must exist exactly when the tool succeeded.
    QCOMPARE(QFileInfo::exists(file), exitCode == 0);
    if (exitCode != 0)
        return;
    CAbonentsModel book;
    // loadAbonents returns error text, and an empty result means the book loaded.
    QCOMPARE(book.loadAbonents(file), QString());
    QCOMPARE(book.ownAbonentName(), own);
    QCOMPARE(describe(book), abonents);
}

// The first run writes a book owned by Пост-2. The second asks for Пост-1, still exits 0 and
// reports that the book already exists, and the owner is still Пост-2.
void TestDemoAbonents::leavesAnExistingBookAlone()
{
    TestInstallation inst;
    QVERIFY(inst.isValid());
    inst.useInProcess();
    QCOMPARE(run(inst, {QStringLiteral("--own"), QStringLiteral("Пост-2")}).exitCode, 0);
    const Run again = run(inst, {QStringLiteral("--own"), QStringLiteral("Пост-1")});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.output.contains(QStringLiteral("Адресная книга уже есть")), qPrintable(again.output));
    CAbonentsModel book;
    QCOMPARE(book.loadAbonents(inst.path(QStringLiteral("settings/abonents.conf"))), QString());
    QCOMPARE(book.ownAbonentName(), QStringLiteral("Пост-2"));
}

QTEST_GUILESS_MAIN(TestDemoAbonents)
#include "tst_demoabonents.moc"
