#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private RabbitMQ node for one test: its own node name, AMQP, distribution and Erlang
// port-mapper ports, its own data, log and cookie directory, nothing shared with a node the
// machine may run. It is stopped (and its port mapper with it) when the object goes.
//
// Nodes of one cluster are made with the first of them as peer: they share its cookie and
// its port mapper (nodes find each other there), and nothing else.
class RabbitMqNode
{
public:
    explicit RabbitMqNode(const RabbitMqNode *clusterPeer = nullptr);
    ~RabbitMqNode();
    RabbitMqNode(const RabbitMqNode &) = delete;
    RabbitMqNode &operator=(const RabbitMqNode &) = delete;

    // Before the first start: the plug-ins the node starts with (written to its enabled
    // plug-ins file, which is the node's own from then on), and a TLS listener on its own port with a server certificate of a test
    // authority made in the node's directory, which asks for client certificates and lets a
    // client log in as the common name of its certificate (clientCertificate).
    void setPlugins(const QStringList &plugins) { m_plugins = plugins; }
    QString enableTls();

    // Starts the node and waits until it takes AMQP connections; the error, empty on
    // success. A stopped or killed node starts again on the same ports and data.
    QString start(int timeoutMs = 60000);
    // Stops the node as its service would be stopped; true when it ended by itself.
    bool stop();
    void kill();

    // Runs the node's own rabbitmqctl (or another of its command-line tools) with args and
    // input on standard input; the exit code, -1 when it did not run. *output gets what it
    // printed, both streams.
    int rabbitmqctl(const QStringList &args, QString *output = nullptr, const QByteArray &input = QByteArray(),
                    const QString &tool = QStringLiteral("rabbitmqctl")) const;
    // Makes this node, started, a member of the cluster of the started node first.
    QString joinCluster(const RabbitMqNode &first);

    // What a command-line tool needs to reach the node: HOME (the cookie), the node name,
    // the port mapper's port, the node's tools first on PATH.
    QProcessEnvironment environment() const;

    quint16 amqpPort() const { return m_amqpPort; }
    quint16 tlsPort() const { return m_tlsPort; }
    QString nodeName() const { return m_nodeName; }
    QString dataDir() const { return m_dir.path(); }
    QString caFile() const;
    // A client key and certificate (PEM files in the node's directory) signed by the node's
    // test authority, with commonName as its subject's common name; empty paths on failure.
    bool clientCertificate(const QString &commonName, QString *certFile, QString *keyFile) const;
    qint64 pid() const;
    // What the node wrote to its console, for failure messages.
    QString output() const;

private:
    QString writeConfig() const;
    void stopPortMapper();

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_nodeName;
    QStringList m_plugins;
    QByteArray m_cookie;
    quint16 m_amqpPort = 0;
    quint16 m_distPort = 0;
    quint16 m_epmdPort = 0;
    quint16 m_tlsPort = 0;
    bool m_ownsPortMapper = true;
};
