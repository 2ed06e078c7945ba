#include "abonents/cabonentsmodel.h"
#include "formats/amqpchannelsettings.h"
#include "tests/broker/brokerclient.h"
#include "tests/support/brokerstations.h"
#include "tests/support/rabbitmqnode.h"
#include "tests/support/testinstallation.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString exchange = QStringLiteral("nirta.stations");
const QString adminUser = QStringLiteral("nirta-admin");
const QString linkUser = QStringLiteral("nirta-link");

struct Run
{
    int exitCode = -1;
    QString output;
};

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Polls until condition holds or timeoutMs passed.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(250);
    }
    return condition();
}

// One site: a node with an administrator (its password in a file) and the tool in a
// throw-away installation, run with the node's environment as an administrator would.
class Site
{
public:
    explicit Site(const RabbitMqNode *clusterPeer = nullptr) : node(clusterPeer) {}

    QString start()
    {
        const QString error = node.start(120000);
        if (!error.isEmpty())
            return error;
        QString printed;
        if (node.rabbitmqctl({QStringLiteral("add_user"), adminUser}, &printed, "admin secret\n") != 0
            || node.rabbitmqctl({QStringLiteral("set_user_tags"), adminUser, QStringLiteral("administrator")}, &printed) != 0)
            return printed;
        return QString();
    }
    QString file(const QString &name) const { return inst.path(name); }
    Run tool(const QStringList &args) const
    {
        const QString program = inst.installExecutable(QStringLiteral("nirta-brokersetup"));
        writeFile(file(QStringLiteral("admin.secret")), "admin secret\n");
        QProcess process;
        process.setProcessEnvironment(node.environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        Run run;
        if (process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit)
            run.exitCode = process.exitCode();
        run.output = QString::fromUtf8(process.readAll());
        return run;
    }
    QStringList adminArgs() const
    {
        return {QStringLiteral("--admin-url"), QStringLiteral("amqp://127.0.0.1:%1").arg(node.amqpPort()), QStringLiteral("--admin-user"),
                adminUser, QStringLiteral("--admin-password-file"), file(QStringLiteral("admin.secret"))};
    }
    // Station passwords, one file per id in passwords/.
    QString passwordsDir() const
    {
        QDir().mkpath(file(QStringLiteral("passwords")));
        return file(QStringLiteral("passwords"));
    }
    static QString passwordOf(const QString &id) { return QStringLiteral("пароль %1").arg(id); }
    Run setUpStations(const QStringList &ids) const
    {
        QStringList args{QStringLiteral("stations"), QStringLiteral("--passwords"), passwordsDir()};
        for (const QString &id : ids) {
            writeFile(QDir(passwordsDir()).filePath(id), passwordOf(id).toUtf8() + '\n');
            args << QStringLiteral("--station") << id;
        }
        return tool(args + adminArgs());
    }
    // What the broker holds for the stations, in a form two runs can be compared by.
    QString state() const
    {
        QString all;
        const QList<QStringList> listings = {
            {QStringLiteral("list_users")},
            {QStringLiteral("list_permissions")},
            {QStringLiteral("list_queues"), QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("durable"),
             QStringLiteral("arguments")},
            {QStringLiteral("list_exchanges"), QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("durable")},
            {QStringLiteral("list_bindings")},
            {QStringLiteral("list_parameters")},
            {QStringLiteral("list_policies")},
        };
        for (const QStringList &listing : listings) {
            QString printed;
            node.rabbitmqctl(QStringList{QStringLiteral("-q"), QStringLiteral("-s")} + listing, &printed);
            QStringList lines = printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            lines.sort();
            all += listing.first() + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        }
        return all;
    }

    RabbitMqNode node;
    TestInstallation inst;
};

// A station's client logged in at a site.
std::unique_ptr<BrokerClient> station(const RabbitMqNode &node, const QString &id)
{
    auto client = std::make_unique<BrokerClient>();
    if (!client->open(node.amqpPort(), id, Site::passwordOf(id)))
        qWarning("%s cannot log in: %s", qPrintable(id), qPrintable(client->error()));
    return client;
}

QStringList bodies(const QList<BrokerClient::Message> &messages)
{
    QStringList list;
    for (const BrokerClient::Message &message : messages)
        list << QString::fromUtf8(message.body);
    return list;
}

} // namespace

class TestBrokerSetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wrongCommandLinesAreRefused_data();
    void wrongCommandLinesAreRefused();
    void stationsTwiceGiveOneStateAndCarryAMessage();
    void stationsOfAnInstallation();
    void wrongAdminPasswordIsToldNotShown();
    void stationRefusals_data();
    void stationRefusals();
    void stationSettingsAndSecret();
    void x509StationLogsInByCertificate();
    void federatedSitesCarryTheSenderThroughALinkCut();
    void clusterQueueOutlivesItsFirstNode();

private:
    std::unique_ptr<Site> m_site; // one node for the single-site tests
};

void TestBrokerSetup::initTestCase()
{
    m_site = std::make_unique<Site>();
    QString error = m_site->node.enableTls();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = m_site->start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const Run run = m_site->setUpStations({QStringLiteral("A1"), QStringLiteral("B1")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
}

void TestBrokerSetup::cleanupTestCase()
{
    m_site.reset();
}

void TestBrokerSetup::wrongCommandLinesAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("told");
    const QStringList admin{QStringLiteral("--admin-url"), QStringLiteral("amqp://127.0.0.1:5672"), QStringLiteral("--admin-user"),
                            QStringLiteral("a"), QStringLiteral("--admin-password-file"), QStringLiteral("/nonexistent")};
    QTest::newRow("no command") << QStringList() << QStringLiteral("Не указана команда");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("queues")} << QStringLiteral("Неизвестная команда 'queues'");
    QTest::newRow("option of another command")
        << QStringList{QStringLiteral("station"), QStringLiteral("--admin-user"), QStringLiteral("a")}
        << QStringLiteral("Команда station не принимает '--admin-user'");
    QTest::newRow("a password on the command line")
        << (QStringList{QStringLiteral("stations"), QStringLiteral("--station"), QStringLiteral("A1"), QStringLiteral("--password"),
                        QStringLiteral("secret"), QStringLiteral("--x509")}
            + admin)
        << QStringLiteral("не принимает '--password'");
    QTest::newRow("station id with a pattern in it")
        << (QStringList{QStringLiteral("stations"), QStringLiteral("--station"), QStringLiteral("A.*"), QStringLiteral("--x509")} + admin)
        << QStringLiteral("Неверный идентификатор станции 'A.*'");
    QTest::newRow("no way to log in")
        << (QStringList{QStringLiteral("stations"), QStringLiteral("--station"), QStringLiteral("A1")} + admin)
        << QStringLiteral("--passwords");
    QTest::newRow("vhost the shell would read")
        << (QStringList{QStringLiteral("stations"), QStringLiteral("--station"), QStringLiteral("A1"), QStringLiteral("--x509"),
                        QStringLiteral("--vhost"), QStringLiteral("$(id)")}
            + admin)
        << QStringLiteral("Имя виртуального узла '$(id)'");
    QTest::newRow("station without url")
        << QStringList{QStringLiteral("station"), QStringLiteral("--station"), QStringLiteral("A1"), QStringLiteral("--x509")}
        << QStringLiteral("--url");
    QTest::newRow("link user without password")
        << QStringList{QStringLiteral("federation"), QStringLiteral("--link-user"), linkUser}
        << QStringLiteral("--link-password-file");
    QTest::newRow("upstream with a password in it")
        << QStringList{QStringLiteral("federation"), QStringLiteral("--upstream"), QStringLiteral("siteB=amqp://link:secret@host:5672")}
        << QStringLiteral("не указывают пароль");
}

void TestBrokerSetup::wrongCommandLinesAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, told);
    const Run run = m_site->tool(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.output.contains(told), qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("Использование:")), qPrintable(run.output));
}

void TestBrokerSetup::stationsTwiceGiveOneStateAndCarryAMessage()
{
    const Site &site = *m_site;
    const QString state = site.state();
    const Run first = site.setUpStations({QStringLiteral("A1"), QStringLiteral("B1")});
    QVERIFY2(first.exitCode == 0, qPrintable(first.output));
    QCOMPARE(site.state(), state);
    const Run second = site.setUpStations({QStringLiteral("A1"), QStringLiteral("B1")});
    QVERIFY2(second.exitCode == 0, qPrintable(second.output));
    QCOMPARE(site.state(), state);
    QVERIFY2(state.contains(QStringLiteral("nirta.station.B1\tquorum\ttrue")), qPrintable(state));
    QVERIFY2(state.contains(QStringLiteral("A1\t^$\t^nirta\\.stations$\t^nirta\\.station\\.A1$")), qPrintable(state));
    // No password is ever told.
    QVERIFY(!(first.output + second.output).contains(Site::passwordOf(QStringLiteral("A1"))));
    QVERIFY(!(first.output + second.output).contains(QStringLiteral("admin secret")));

    const QByteArray body = QStringLiteral("Сводка от A1").toUtf8();
    QCOMPARE(station(site.node, QStringLiteral("A1"))->publish(exchange, QStringLiteral("B1"), body, QStringLiteral("A1")), 0);
    QList<BrokerClient::Message> got;
    QCOMPARE(station(site.node, QStringLiteral("B1"))->consume(QStringLiteral("nirta.station.B1"), 2, 2000, &got), 0);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().body, body);
    QCOMPARE(got.first().userId, QStringLiteral("A1"));
}

// The stations of an address book (enabled AMQP channels only) and the installation's own
// id come with --from-installation; the own id is what the station command wrote.
void TestBrokerSetup::stationsOfAnInstallation()
{
    const Site &site = *m_site;
    TestInstallation inst;
    inst.useInProcess();
    CAbonentsModel book;
    book.setOwnAbonentName(QStringLiteral("Пост-1"));
    const auto amqp = [](const QString &id, bool enabled) {
        AmqpAbonentSettings settings;
        settings.stationId = id;
        CAbonentsModel::Channel channel;
        channel.id = AmqpAbonentSettings::channelType;
        channel.enabled = enabled;
        channel.settings = settings.toBlob();
        return channel;
    };
    book.addAbonent(QStringLiteral("Пост-2"), DirectConnection, QString(), {amqp(QStringLiteral("C2"), true)}, QStringLiteral("AMQP"));
    book.addAbonent(QStringLiteral("Пост-3"), DirectConnection, QString(), {amqp(QStringLiteral("C3"), false)}, QStringLiteral("AMQP"));
    QCOMPARE(book.saveAbonents(), QString());
    const QString program = inst.installExecutable(QStringLiteral("nirta-brokersetup"));
    const QString secret = inst.path(QStringLiteral("c1.secret"));
    QVERIFY(writeFile(secret, Site::passwordOf(QStringLiteral("C1")).toUtf8()));
    QCOMPARE(QProcess::execute(program, {QStringLiteral("station"), QStringLiteral("--station"), QStringLiteral("C1"), QStringLiteral("--url"),
                                         QStringLiteral("amqp://127.0.0.1:%1").arg(site.node.amqpPort()), QStringLiteral("--password-file"),
                                         secret}),
             0);

    for (const QString &id : {QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3")})
        writeFile(QDir(site.passwordsDir()).filePath(id), Site::passwordOf(id).toUtf8());
    const Run run = site.tool(QStringList{QStringLiteral("stations"), QStringLiteral("--from-installation"), inst.root(),
                                          QStringLiteral("--passwords"), site.passwordsDir()}
                              + site.adminArgs());
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("Станция C1:")) && run.output.contains(QStringLiteral("Станция C2:")), qPrintable(run.output));
    QVERIFY2(!run.output.contains(QStringLiteral("C3")), qPrintable(run.output));
    QCOMPARE(station(site.node, QStringLiteral("C2"))->publish(exchange, QStringLiteral("C1"), "to C1", QStringLiteral("C2")), 0);
}

void TestBrokerSetup::wrongAdminPasswordIsToldNotShown()
{
    const Site &site = *m_site;
    const QString wrong = site.file(QStringLiteral("wrong.secret"));
    QVERIFY(writeFile(wrong, "not the admin password\n"));
    QStringList args = QStringList{QStringLiteral("stations"), QStringLiteral("--station"), QStringLiteral("A1"), QStringLiteral("--x509")}
                       + site.adminArgs();
    args.last() = wrong;
    const Run run = site.tool(args);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.contains(QStringLiteral("вход не удался")), qPrintable(run.output));
    QVERIFY(!run.output.contains(QStringLiteral("not the admin password")));
    // Nothing of the stations changed: A1 still logs in with its password.
    BrokerClient a1;
    QVERIFY(a1.open(site.node.amqpPort(), QStringLiteral("A1"), Site::passwordOf(QStringLiteral("A1"))));
}

// What a station may not do. Each row runs as station A1 on the set-up site.
void TestBrokerSetup::stationRefusals_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<int>("code");
    enum { Publish, Consume, Get, Declare, Passive, Delete, Bind };
    const QString b1Queue = QStringLiteral("nirta.station.B1");
    const QString a1Queue = QStringLiteral("nirta.station.A1");
    QTest::newRow("consume another's queue") << int(Consume) << b1Queue << QString() << QString() << 403;
    QTest::newRow("get from another's queue") << int(Get) << b1Queue << QString() << QString() << 403;
    QTest::newRow("publish as another") << int(Publish) << exchange << QStringLiteral("B1") << QStringLiteral("B1") << 406;
    QTest::newRow("publish to another exchange") << int(Publish) << QStringLiteral("amq.direct") << QStringLiteral("B1")
                                                 << QStringLiteral("A1") << 403;
    QTest::newRow("publish to a queue directly") << int(Publish) << QString() << b1Queue << QStringLiteral("A1") << 403;
    QTest::newRow("declare a queue") << int(Declare) << QStringLiteral("mine") << QString() << QString() << 403;
    QTest::newRow("redeclare its own queue") << int(Declare) << a1Queue << QString() << QString() << 403;
    QTest::newRow("delete its own queue") << int(Delete) << a1Queue << QString() << QString() << 403;
    QTest::newRow("bind its queue elsewhere") << int(Bind) << a1Queue << QStringLiteral("B1") << QString() << 403;
    // What it needs works: its own queue, looked up and read, and sending as itself.
    QTest::newRow("look up its own queue") << int(Passive) << a1Queue << QString() << QString() << 0;
    QTest::newRow("consume its own queue") << int(Consume) << a1Queue << QString() << QString() << 0;
    QTest::newRow("publish as itself") << int(Publish) << exchange << QStringLiteral("A1") << QStringLiteral("A1") << 0;
    // The broker checks a user id that is there, and lets a message without one through:
    // a receiver must take only messages that name their sender.
    QTest::newRow("publish naming nobody") << int(Publish) << exchange << QStringLiteral("A1") << QString() << 0;
}

void TestBrokerSetup::stationRefusals()
{
    QFETCH(int, operation);
    QFETCH(QString, target);
    QFETCH(QString, key);
    QFETCH(QString, userId);
    QFETCH(int, code);
    const auto client = station(m_site->node, QStringLiteral("A1"));
    QList<BrokerClient::Message> got;
    BrokerClient::Message message;
    int result = -1;
    switch (operation) {
    case 0:
        result = client->publish(target, key, "refused?", userId);
        break;
    case 1:
        result = client->consume(target, 1, 200, &got);
        break;
    case 2:
        result = client->get(target, &message);
        break;
    case 3:
        result = client->declareQueue(target);
        break;
    case 4:
        result = client->declareQueue(target, true);
        break;
    case 5:
        result = client->deleteQueue(target);
        break;
    case 6:
        result = client->bindQueue(target, QStringLiteral("amq.direct"), key);
        break;
    }
    QVERIFY2(result == code, qPrintable(QStringLiteral("%1: %2").arg(result).arg(client->error())));
    // A1 reads what it sent itself, so that the rows leave nothing behind.
    BrokerClient drain;
    QVERIFY(drain.open(m_site->node.amqpPort(), QStringLiteral("A1"), Site::passwordOf(QStringLiteral("A1"))));
    QCOMPARE(drain.consume(QStringLiteral("nirta.station.A1"), 10, 300, &got), 0);
}

void TestBrokerSetup::stationSettingsAndSecret()
{
    TestInstallation inst;
    const QString program = inst.installExecutable(QStringLiteral("nirta-brokersetup"));
    const QString passwordFile = inst.path(QStringLiteral("given.secret"));
    QVERIFY(writeFile(passwordFile, "первый пароль\nrest is ignored\n"));
    const QString secret = inst.path(QStringLiteral("settings/amqpChannel.secret"));
    // A link planted where the new secret is written is removed, not written through.
    const QString planted = inst.path(QStringLiteral("planted"));
    QVERIFY(writeFile(planted, "untouched"));
    QVERIFY(QFile::link(planted, secret + QStringLiteral(".new")));
    const QStringList args{QStringLiteral("station"), QStringLiteral("--station"), QStringLiteral("A1"), QStringLiteral("--url"),
                           QStringLiteral("amqp://broker-a:5672"), QStringLiteral("--url"), QStringLiteral("amqp://broker-b:5672"),
                           QStringLiteral("--vhost"), QStringLiteral("nirta"), QStringLiteral("--password-file"), passwordFile};
    for (int i = 0; i < 2; ++i) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        QVERIFY(process.waitForFinished(30000));
        const QString output = QString::fromUtf8(process.readAll());
        QVERIFY2(process.exitCode() == 0, qPrintable(output));
        QVERIFY(!output.contains(QStringLiteral("первый пароль")));
    }
    AmqpChannelSettings settings;
    QCOMPARE(AmqpChannelSettings::fromFile(readFile(inst.path(QStringLiteral("settings/amqpChannel.conf"))), &settings), QString());
    QCOMPARE(settings.stationId, QStringLiteral("A1"));
    QCOMPARE(settings.urls, QStringList({QStringLiteral("amqp://broker-a:5672"), QStringLiteral("amqp://broker-b:5672")}));
    QCOMPARE(settings.virtualHost, QStringLiteral("nirta"));
    QCOMPARE(settings.login, qint32(AmqpChannelSettings::PasswordLogin));
    QCOMPARE(readFile(secret), QStringLiteral("первый пароль\n").toUtf8());
    QCOMPARE(readFile(planted), QByteArray("untouched"));
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(secret).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(0600));

    // Another account can pass through the directories, and still cannot read it.
    for (const QString &dir : {inst.root(), inst.path(QStringLiteral("settings"))})
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    const QByteArray path = QFile::encodeName(secret);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(2);
        const int fd = ::open(path.constData(), O_RDONLY);
        ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);

    // Logging in by certificate leaves no password behind.
    const QString ca = inst.path(QStringLiteral("ca.pem"));
    const QString cert = inst.path(QStringLiteral("a1.pem"));
    const QString key = inst.path(QStringLiteral("a1.key"));
    for (const QString &file : {ca, cert, key})
        QVERIFY(writeFile(file, "pem"));
    QCOMPARE(QProcess::execute(program, {QStringLiteral("station"), QStringLiteral("--station"), QStringLiteral("A1"), QStringLiteral("--url"),
                                         QStringLiteral("amqps://broker-a:5671"), QStringLiteral("--x509"), QStringLiteral("--ca"), ca,
                                         QStringLiteral("--cert"), cert, QStringLiteral("--key"), key}),
             0);
    QVERIFY(!QFileInfo::exists(secret));
    QCOMPARE(AmqpChannelSettings::fromFile(readFile(inst.path(QStringLiteral("settings/amqpChannel.conf"))), &settings), QString());
    QCOMPARE(settings.login, qint32(AmqpChannelSettings::X509Login));
    QCOMPARE(settings.certFile, cert);
}

// A station set up for certificates has no password: it logs in over TLS with a
// certificate whose common name is its id, and by no password. The name it claims in the
// login counts for nothing: the certificate's does.
void TestBrokerSetup::x509StationLogsInByCertificate()
{
    const Site &site = *m_site;
    const Run run = site.tool(QStringList{QStringLiteral("stations"), QStringLiteral("--station"), QStringLiteral("X1"),
                                          QStringLiteral("--x509")}
                              + site.adminArgs());
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QString cert, key;
    QVERIFY(site.node.clientCertificate(QStringLiteral("X1"), &cert, &key));
    BrokerClient byCertificate;
    QVERIFY2(byCertificate.openTls(site.node.tlsPort(), site.node.caFile(), cert, key, QStringLiteral("A1")),
             qPrintable(byCertificate.error()));
    QCOMPARE(byCertificate.publish(exchange, QStringLiteral("A1"), "from X1", QStringLiteral("X1")), 0);
    QList<BrokerClient::Message> got;
    QCOMPARE(station(site.node, QStringLiteral("A1"))->consume(QStringLiteral("nirta.station.A1"), 1, 5000, &got), 0);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().userId, QStringLiteral("X1"));
    for (const QString &password : {QString(), QStringLiteral("x")}) {
        BrokerClient byPassword;
        QVERIFY(!byPassword.open(site.node.amqpPort(), QStringLiteral("X1"), password));
    }
}

// B's link into A logs in by certificate over TLS, A's link into B by password.
void TestBrokerSetup::federatedSitesCarryTheSenderThroughALinkCut()
{
    Site a;
    Site b;
    QString error = a.node.enableTls();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = a.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = b.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    Run run = a.setUpStations({QStringLiteral("A1")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    run = b.setUpStations({QStringLiteral("B1")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));

    QString linkCert, linkKey;
    QVERIFY(a.node.clientCertificate(linkUser, &linkCert, &linkKey));
    QVERIFY(writeFile(a.file(QStringLiteral("link.secret")), "unused"));
    QVERIFY(writeFile(b.file(QStringLiteral("link.secret")), "link of B"));
    QVERIFY(QDir().mkpath(a.file(QStringLiteral("upstreams"))));
    QVERIFY(writeFile(a.file(QStringLiteral("upstreams/siteB")), "link of B"));
    const QStringList joinA{QStringLiteral("federation"), QStringLiteral("--link-user"), linkUser, QStringLiteral("--x509"),
                            QStringLiteral("--upstream"), QStringLiteral("siteB=amqp://%1@127.0.0.1:%2").arg(linkUser).arg(b.node.amqpPort()),
                            QStringLiteral("--upstream-passwords"), a.file(QStringLiteral("upstreams"))};
    const QStringList joinB{QStringLiteral("federation"), QStringLiteral("--link-user"), linkUser, QStringLiteral("--link-password-file"),
                            b.file(QStringLiteral("link.secret")), QStringLiteral("--upstream"),
                            QStringLiteral("siteA=amqps://localhost:%1").arg(a.node.tlsPort()), QStringLiteral("--ca"), a.node.caFile(),
                            QStringLiteral("--cert"), linkCert, QStringLiteral("--key"), linkKey};
    for (int i = 0; i < 2; ++i) {
        run = a.tool(joinA);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        run = b.tool(joinB);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    }
    QVERIFY(!run.output.contains(QStringLiteral("link of")));
    // B's link has bound B1's key at A once A holds a binding for it.
    QVERIFY2(waitFor([&a] { return BrokerStations::linkBound(a.node, QStringLiteral("B1")); }, 60000), qPrintable(a.state()));

    QCOMPARE(station(a.node, QStringLiteral("A1"))->publish(exchange, QStringLiteral("B1"), "first", QStringLiteral("A1")), 0);
    QList<BrokerClient::Message> got;
    QCOMPARE(station(b.node, QStringLiteral("B1"))->consume(QStringLiteral("nirta.station.B1"), 2, 5000, &got), 0);
    QCOMPARE(bodies(got), QStringList{QStringLiteral("first")});
    QCOMPARE(got.first().userId, QStringLiteral("A1"));
    QVERIFY2(waitFor([&b] { return BrokerStations::linkBound(b.node, QStringLiteral("A1")); }, 60000), qPrintable(b.state()));
    QCOMPARE(station(b.node, QStringLiteral("B1"))->publish(exchange, QStringLiteral("A1"), "back", QStringLiteral("B1")), 0);
    got.clear();
    QCOMPARE(station(a.node, QStringLiteral("A1"))->consume(QStringLiteral("nirta.station.A1"), 1, 10000, &got), 0);
    QCOMPARE(bodies(got), QStringList{QStringLiteral("back")});
    QCOMPARE(got.first().userId, QStringLiteral("B1"));

    // B goes down; what A1 sends meanwhile waits at A and arrives once when B is back.
    QVERIFY(b.node.stop());
    QStringList sent;
    {
        const auto a1 = station(a.node, QStringLiteral("A1"));
        for (int i = 1; i <= 5; ++i) {
            sent << QStringLiteral("while B was down %1").arg(i);
            QCOMPARE(a1->publish(exchange, QStringLiteral("B1"), sent.last().toUtf8(), QStringLiteral("A1")), 0);
        }
    }
    error = b.node.start(120000);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    got.clear();
    QVERIFY(waitFor(
        [&] {
            station(b.node, QStringLiteral("B1"))->consume(QStringLiteral("nirta.station.B1"), sent.size() - got.size(), 3000, &got);
            return got.size() >= sent.size();
        },
        60000));
    // Nothing comes twice.
    station(b.node, QStringLiteral("B1"))->consume(QStringLiteral("nirta.station.B1"), 1, 3000, &got);
    QCOMPARE(bodies(got), sent);
    for (const BrokerClient::Message &message : qAsConst(got))
        QCOMPARE(message.userId, QStringLiteral("A1"));
}

void TestBrokerSetup::clusterQueueOutlivesItsFirstNode()
{
    Site first;
    QString error = first.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    RabbitMqNode second(&first.node);
    RabbitMqNode third(&first.node);
    for (RabbitMqNode *node : {&second, &third}) {
        error = node->start(120000);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = node->joinCluster(first.node);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    const Run run = first.setUpStations({QStringLiteral("A1"), QStringLiteral("B1")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QString members;
    first.node.rabbitmqctl({QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("list_queues"), QStringLiteral("name"),
                            QStringLiteral("members")},
                           &members);
    const QString b1Line = members.split(QLatin1Char('\n')).filter(QStringLiteral("nirta.station.B1")).value(0);
    for (const RabbitMqNode *node : {&first.node, &second, &third})
        QVERIFY2(b1Line.contains(node->nodeName()), qPrintable(members));

    QStringList sent;
    {
        const auto a1 = station(first.node, QStringLiteral("A1"));
        for (int i = 1; i <= 3; ++i) {
            sent << QStringLiteral("before the first node died %1").arg(i);
            QCOMPARE(a1->publish(exchange, QStringLiteral("B1"), sent.last().toUtf8(), QStringLiteral("A1")), 0);
        }
    }
    first.node.kill();
    QList<BrokerClient::Message> got;
    QVERIFY(waitFor(
        [&] {
            station(second, QStringLiteral("B1"))->consume(QStringLiteral("nirta.station.B1"), sent.size() - got.size(), 3000, &got);
            return got.size() >= sent.size();
        },
        60000));
    QCOMPARE(bodies(got), sent);
}

QTEST_GUILESS_MAIN(TestBrokerSetup)
#include "tst_brokersetup.moc"
