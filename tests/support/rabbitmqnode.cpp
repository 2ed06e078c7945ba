/*
 * Runs a private RabbitMQ node as a child process, with its own ports, Erlang cookie and data
 * folder. The constructor picks free ports and takes either a new cookie and port-mapper port or
 * those of a cluster peer. environment() turns this state into variables given to every child, so
 * the server, rabbitmqctl and outside tools all address the same node. start() writes the
 * configuration, launches the server script and waits until the AMQP port accepts a connection.
 * enableTls() must come before start() for the TLS listener to be configured; stop(), kill() and
 * the destructor end the node.
 */
#include "tests/support/rabbitmqnode.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <sys/types.h>

namespace {

// The server script and the control tools run from here, and this folder is also put first on PATH
// for children.
const QString toolsDir = QStringLiteral("/usr/lib/rabbitmq/bin");

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // An open failure and a short write both count as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray randomCookie()
{
    QByteArray cookie;
    // 20 letters, each drawn from A to Z.
    for (int i = 0; i < 20; ++i)
        cookie += char('A' + QRandomGenerator::global()->bounded(26));
    return cookie;
}

// Ports that are free now and differ from each other: the listeners are held until all
// are known.
QList<quint16> freePorts(int count)
{
    QList<QTcpServer *> servers;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        auto *server = new QTcpServer;
        // Port 0 lets the system choose. Each server stays open until the loop ends, so one call
        // never receives the same port twice.
        server->listen(QHostAddress::LocalHost, 0);
        servers << server;
        ports << server->serverPort();
    }
    // Closing the listeners frees the ports for the node to bind; from here on nothing holds them.
    qDeleteAll(servers);
    return ports;
}

// Runs openssl in dir; an error text, empty on success.
QString openssl(const QString &dir, const QStringList &args)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    // A timeout after 30 seconds, a crash or a nonzero exit yields the command line together with
    // openssl's merged output.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("openssl %1 failed: %2").arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()));
    return QString();
}

// A key and a certificate for commonName signed by the test authority of dir, as
// name.key and name.pem.
QString signedCertificate(const QString &dir, const QString &name, const QString &commonName, const QString &extensions)
{
    // The extensions go through a file because x509 -req reads them with -extfile. The path is
    // relative, and it resolves against dir because openssl runs there.
    const QString extFile = name + QStringLiteral(".ext");
    if (!writeFile(QDir(dir).filePath(extFile), extensions.toUtf8()))
        return QStringLiteral("cannot write %1").arg(extFile);
    // First a new, unencrypted prime256v1 key and a signing request naming commonName.
    QString error = openssl(dir, {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                  QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                  name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".csr"),
                                  QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName});
    // Then ca.pem and ca.key sign the request for two days, so the authority must already exist in
    // dir. -CAcreateserial makes the serial file on first use.
    if (error.isEmpty())
        error = openssl(dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                              QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                              QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                              QStringLiteral("-extfile"), extFile, QStringLiteral("-out"), name + QStringLiteral(".pem")});
    return error;
}

} // namespace

// The name joins the process id with this object's address in hex, so two nodes in one test
// process get different names.
RabbitMqNode::RabbitMqNode(const RabbitMqNode *clusterPeer)
    : m_nodeName(QStringLiteral("nirtatest%1_%2@localhost").arg(QCoreApplication::applicationPid()).arg(quintptr(this), 0, 16))
{
    // Four ports are taken even for a peer, which uses only three, so that a single call keeps all
    // of them distinct.
    const QList<quint16> ports = freePorts(4);
    m_amqpPort = ports.at(0);
    m_distPort = ports.at(1);
    m_tlsPort = ports.at(2);
    // A cluster member shares the peer's port mapper and cookie so the nodes can reach each other.
    // Stopping that mapper is left to the peer.
    if (clusterPeer) {
        m_epmdPort = clusterPeer->m_epmdPort;
        m_cookie = clusterPeer->m_cookie;
        m_ownsPortMapper = false;
    } else {
        m_epmdPort = ports.at(3);
        m_cookie = randomCookie();
    }
}

RabbitMqNode::~RabbitMqNode()
{
    // Tries a graceful stop first, and kills only when stop fails or times out.
    if (m_process.state() != QProcess::NotRunning && !stop())
        kill();
    // Only the node that picked the mapper's port stops the mapper, so destroying a peer leaves
    // the mapper running for the first node.
    if (m_ownsPortMapper)
        stopPortMapper();
}

QProcessEnvironment RabbitMqNode::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QDir dir(m_dir.path());
    // The cookie lives in HOME: a private one keeps the node apart from any other.
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("RABBITMQ_NODENAME"), m_nodeName);
    env.insert(QStringLiteral("RABBITMQ_NODE_PORT"), QString::number(m_amqpPort));
    env.insert(QStringLiteral("RABBITMQ_DIST_PORT"), QString::number(m_distPort));
    env.insert(QStringLiteral("ERL_EPMD_PORT"), QString::number(m_epmdPort));
    // Data, logs, configuration and plug-in paths all point into the node's private folder.
    env.insert(QStringLiteral("RABBITMQ_MNESIA_BASE"), dir.filePath(QStringLiteral("mnesia")));
    env.insert(QStringLiteral("RABBITMQ_LOG_BASE"), dir.filePath(QStringLiteral("log")));
    env.insert(QStringLiteral("RABBITMQ_CONFIG_FILE"), dir.filePath(QStringLiteral("rabbitmq")));
    env.insert(QStringLiteral("RABBITMQ_ENABLED_PLUGINS_FILE"), dir.filePath(QStringLiteral("enabled_plugins")));
    // kill() reads the Erlang machine's process id back from this file.
    env.insert(QStringLiteral("RABBITMQ_PID_FILE"), dir.filePath(QStringLiteral("rabbitmq.pid")));
    env.insert(QStringLiteral("PATH"), toolsDir + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.remove(QStringLiteral("RABBITMQ_ALLOW_INPUT"));
    return env;
}

QString RabbitMqNode::caFile() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("tls/ca.pem"));
}

QString RabbitMqNode::enableTls()
{
    const QString dir = QDir(m_dir.path()).filePath(QStringLiteral("tls"));
    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot make %1").arg(dir);
    // Makes a self-signed authority valid for two days, as ca.key and ca.pem in the tls folder
    // that caFile() points at.
    QString error = openssl(dir, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                  QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                  QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem"),
                                  QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=nirta test authority")});
    if (error.isEmpty())
        error = signedCertificate(dir, QStringLiteral("server"), QStringLiteral("localhost"),
                                  QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"));
    // The check keeps the certificate-login plug-in listed once even if enableTls runs twice.
    if (error.isEmpty() && !m_plugins.contains(QStringLiteral("rabbitmq_auth_mechanism_ssl")))
        m_plugins << QStringLiteral("rabbitmq_auth_mechanism_ssl");
    // After a failure the TLS port reads 0.
    if (!error.isEmpty())
        m_tlsPort = 0;
    return error;
}

bool RabbitMqNode::clientCertificate(const QString &commonName, QString *certFile, QString *keyFile) const
{
    const QDir dir(QDir(m_dir.path()).filePath(QStringLiteral("tls")));
    const QString name = QStringLiteral("client-") + commonName;
    // A fresh key and certificate are made on each call, overwriting any earlier files for the
    // same name. The out-parameters are set only on success.
    if (!signedCertificate(dir.path(), name, commonName, QStringLiteral("extendedKeyUsage=clientAuth\n")).isEmpty())
        return false;
    *certFile = dir.filePath(name + QStringLiteral(".pem"));
    *keyFile = dir.filePath(name + QStringLiteral(".key"));
    return true;
}

QString RabbitMqNode::writeConfig() const
{
    const QDir dir(m_dir.path());
    QString config = QStringLiteral("listeners.tcp.default = 127.0.0.1:%1\n").arg(m_amqpPort);
    if (QFile::exists(caFile())) {
        const QString tls = dir.filePath(QStringLiteral("tls/"));
        config += QStringLiteral("listeners.ssl.default = 127.0.0.1:%1\n"
                                 "ssl_options.cacertfile = %2ca.pem\n"
                                 "ssl_options.certfile = %2server.pem\n"
                                 "ssl_options.keyfile = %2server.key\n"
                                 "ssl_options.verify = verify_peer\n"
                                 "ssl_options.fail_if_no_peer_cert = true\n"
                                 "ssl_cert_login_from = common_name\n"
                                 "auth_mechanisms.1 = PLAIN\n"
                                 "auth_mechanisms.2 = EXTERNAL\n")
                      .arg(m_tlsPort)
                      .arg(tls);
    }
    // The plug-ins file is the node's own from its first start on: what a tool enables in
    // it stays across a restart, as on a real node.
    const QString pluginsFile = dir.filePath(QStringLiteral("enabled_plugins"));
    // Builds an Erlang list term: plug-ins "a" and "b" give "[a,b].", and no plug-ins give "[].".
    const QByteArray plugins = "[" + m_plugins.join(QLatin1Char(',')).toUtf8() + "].\n";
    const QString cookie = dir.filePath(QStringLiteral(".erlang.cookie"));
    // The cookie was left read-only by an earlier start. Making it writable first lets the rewrite
    // below succeed on a restart.
    QFile::setPermissions(cookie, QFile::ReadOwner | QFile::WriteOwner);
    // The plug-ins file is written only when missing. The cookie is rewritten every time and then
    // made readable by the owner only, as the Erlang runtime requires.
    if (!writeFile(dir.filePath(QStringLiteral("rabbitmq.conf")), config.toUtf8())
        || (!QFile::exists(pluginsFile) && !writeFile(pluginsFile, plugins)) || !writeFile(cookie, m_cookie)
        || !QFile::setPermissions(cookie, QFile::ReadOwner))
        return QStringLiteral("cannot write the node's configuration in %1").arg(dir.path());
    return QString();
}

QString RabbitMqNode::start(int timeoutMs)
{
    // An invalid m_dir means the private folder could not be made.
    if (!m_dir.isValid())
        return QStringLiteral("no temporary directory");
    const QString serverScript = toolsDir + QStringLiteral("/rabbitmq-server");
    if (!QFile::exists(serverScript))
        return QStringLiteral("%1 is not installed").arg(serverScript);
    const QDir dir(m_dir.path());
    // The data and log folders are made before the server starts; a failure here shows up later as
    // a failed start.
    dir.mkpath(QStringLiteral("mnesia"));
    dir.mkpath(QStringLiteral("log"));
    const QString error = writeConfig();
    if (!error.isEmpty())
        return error;
    m_process.setProcessEnvironment(environment());
    m_process.setWorkingDirectory(dir.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The server's standard input is at its end from the start.
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.start(serverScript, QStringList());
    // Only the script's launch is checked here; the node boots afterwards.
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("the node did not start: %1").arg(m_process.errorString());
    // The node takes connections once it has booted; its console says "completed" then too.
    const QDeadlineTimer deadline(timeoutMs);
    // Each round tries a connection for up to 200 ms, then waits up to 200 ms for output. With
    // timeoutMs 60000 that makes at most about 150 rounds. If the script exits early, the wait
    // ends and its output is returned.
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            return QStringLiteral("the node ended at start:\n%1").arg(output());
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_amqpPort);
        // An accepted connection means the AMQP listener is up. The socket is closed at the end of
        // the round.
        if (socket.waitForConnected(200))
            return QString();
        // Besides pausing between attempts, this lets the child's output gather in the process
        // buffer, which output() returns.
        m_process.waitForReadyRead(200);
    }
    return QStringLiteral("the node took no connection in %1 ms:\n%2").arg(timeoutMs).arg(output());
}

// As the service manager stops a node: rabbitmqctl shutdown, which stops the node's
// applications in order (and lets them clean up, as a federation link does) before the
// machine ends. SIGTERM when that fails.
bool RabbitMqNode::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    // A nonzero code also covers -1, from a tool that did not start or did not finish.
    if (rabbitmqctl({QStringLiteral("shutdown")}) != 0)
        m_process.terminate();
    // True only when the script exits on its own within 30 seconds. A crash exit counts as
    // failure, which makes the destructor call kill().
    return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit;
}

// As a crash would: the Erlang machine first, then the script that waits for it.
void RabbitMqNode::kill()
{
    QFile pidFile(QDir(m_dir.path()).filePath(QStringLiteral("rabbitmq.pid")));
    if (pidFile.open(QIODevice::ReadOnly)) {
        // The pid file holds the Erlang machine's id, not the script's. Values of 1 or less are
        // skipped, so an empty or unreadable file, which gives 0, never signals init or a process
        // group.
        const qint64 beam = pidFile.readAll().trimmed().toLongLong();
        if (beam > 1)
            ::kill(pid_t(beam), SIGKILL);
    }
    // Then the script itself, followed by a wait so the process object ends up NotRunning.
    m_process.kill();
    m_process.waitForFinished(10000);
}

// Runs the named tool from the tools folder against this node. It returns -1 when the tool does
// not start within 10 seconds, does not finish within 120 seconds, or crashes; otherwise it
// returns the exit code.
int RabbitMqNode::rabbitmqctl(const QStringList &args, QString *output, const QByteArray &input, const QString &tool) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(toolsDir + QLatin1Char('/') + tool, args);
    if (!process.waitForStarted(10000))
        return -1;
    // The input is written and then the channel is closed, so a tool that reads standard input
    // sees end of input.
    process.write(input);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(120000);
    // Output is collected even after a timeout, so the caller sees whatever the tool printed so
    // far.
    if (output)
        *output = QString::fromUtf8(process.readAll());
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString RabbitMqNode::joinCluster(const RabbitMqNode &first)
{
    // The app must be stopped for join_cluster and started again afterwards. A failing step ends
    // the sequence, so a failed join leaves the app stopped.
    const QList<QStringList> steps = {{QStringLiteral("stop_app")},
                                      {QStringLiteral("join_cluster"), first.nodeName()},
                                      {QStringLiteral("start_app")}};
    for (const QStringList &step : steps) {
        QString printed;
        if (rabbitmqctl(step, &printed) != 0)
            return QStringLiteral("rabbitmqctl %1 on %2 failed:\n%3").arg(step.join(QLatin1Char(' ')), m_nodeName, printed);
    }
    return QString();
}

qint64 RabbitMqNode::pid() const
{
    // This is the server script's process id, not the Erlang machine's.
    return m_process.processId();
}

QString RabbitMqNode::output() const
{
    // Returns what the node has printed since the last read, and consumes it.
    return QString::fromLocal8Bit(const_cast<QProcess &>(m_process).readAll());
}

// The node starts a port mapper of its own on its private port; it outlives the node.
void RabbitMqNode::stopPortMapper()
{
    // With ERL_EPMD_PORT set, epmd -kill addresses the mapper on this node's private port.
    QProcess epmd;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ERL_EPMD_PORT"), QString::number(m_epmdPort));
    epmd.setProcessEnvironment(env);
    epmd.start(QStringLiteral("epmd"), {QStringLiteral("-kill")});
    epmd.waitForFinished(5000);
}

