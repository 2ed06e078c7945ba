#include "tests/support/rabbitmqnode.h"

#include "tests/support/testinstallation.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace {

const QString serverScript = QStringLiteral("/usr/lib/rabbitmq/bin/rabbitmq-server");

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

RabbitMqNode::RabbitMqNode()
    : m_nodeName(QStringLiteral("nirtatest%1_%2@localhost").arg(QCoreApplication::applicationPid()).arg(quintptr(this), 0, 16))
{
    m_amqpPort = TestInstallation::freePort();
    m_distPort = TestInstallation::freePort();
    m_epmdPort = TestInstallation::freePort();
}

RabbitMqNode::~RabbitMqNode()
{
    if (m_process.state() != QProcess::NotRunning && !stop())
        kill();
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
    env.insert(QStringLiteral("RABBITMQ_MNESIA_BASE"), dir.filePath(QStringLiteral("mnesia")));
    env.insert(QStringLiteral("RABBITMQ_LOG_BASE"), dir.filePath(QStringLiteral("log")));
    env.insert(QStringLiteral("RABBITMQ_CONFIG_FILE"), dir.filePath(QStringLiteral("rabbitmq")));
    env.insert(QStringLiteral("RABBITMQ_ENABLED_PLUGINS_FILE"), dir.filePath(QStringLiteral("enabled_plugins")));
    env.insert(QStringLiteral("RABBITMQ_PID_FILE"), dir.filePath(QStringLiteral("rabbitmq.pid")));
    env.remove(QStringLiteral("RABBITMQ_ALLOW_INPUT"));
    return env;
}

QString RabbitMqNode::start(int timeoutMs)
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary directory");
    if (!QFile::exists(serverScript))
        return QStringLiteral("%1 is not installed").arg(serverScript);
    const QDir dir(m_dir.path());
    dir.mkpath(QStringLiteral("mnesia"));
    dir.mkpath(QStringLiteral("log"));
    const QByteArray config = QStringLiteral("listeners.tcp.default = 127.0.0.1:%1\n").arg(m_amqpPort).toUtf8();
    if (!writeFile(dir.filePath(QStringLiteral("rabbitmq.conf")), config)
        || !writeFile(dir.filePath(QStringLiteral("enabled_plugins")), "[].\n"))
        return QStringLiteral("cannot write the node's configuration in %1").arg(dir.path());
    m_process.setProcessEnvironment(environment());
    m_process.setWorkingDirectory(dir.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.start(serverScript, QStringList());
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("the node did not start: %1").arg(m_process.errorString());
    // The node takes connections once it has booted; its console says "completed" then too.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            return QStringLiteral("the node ended at start:\n%1").arg(output());
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_amqpPort);
        if (socket.waitForConnected(200))
            return QString();
        m_process.waitForReadyRead(200);
    }
    return QStringLiteral("the node took no connection in %1 ms:\n%2").arg(timeoutMs).arg(output());
}

bool RabbitMqNode::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate();
    return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit;
}

// As a crash would: the Erlang machine first, then the script that waits for it.
void RabbitMqNode::kill()
{
    QFile pidFile(QDir(m_dir.path()).filePath(QStringLiteral("rabbitmq.pid")));
    if (pidFile.open(QIODevice::ReadOnly)) {
        const qint64 beam = pidFile.readAll().trimmed().toLongLong();
        if (beam > 1)
            ::kill(pid_t(beam), SIGKILL);
    }
    m_process.kill();
    m_process.waitForFinished(10000);
}

qint64 RabbitMqNode::pid() const
{
    return m_process.processId();
}

QString RabbitMqNode::output() const
{
    return QString::fromLocal8Bit(const_cast<QProcess &>(m_process).readAll());
}

// The node starts a port mapper of its own on its private port; it outlives the node.
void RabbitMqNode::stopPortMapper()
{
    QProcess epmd;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ERL_EPMD_PORT"), QString::number(m_epmdPort));
    epmd.setProcessEnvironment(env);
    epmd.start(QStringLiteral("epmd"), {QStringLiteral("-kill")});
    epmd.waitForFinished(5000);
}

bool RabbitMqNode::rabbitmqctl(const QStringList &args, QString *output) const
{
    QProcess ctl;
    ctl.setProcessEnvironment(environment());
    ctl.setProcessChannelMode(QProcess::MergedChannels);
    ctl.start(QStringLiteral("/usr/lib/rabbitmq/bin/rabbitmqctl"), QStringList{QStringLiteral("-n"), m_nodeName} + args);
    const bool ok = ctl.waitForFinished(60000) && ctl.exitStatus() == QProcess::NormalExit && ctl.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(ctl.readAll());
    return ok;
}
