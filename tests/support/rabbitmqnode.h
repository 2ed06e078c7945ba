#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A private RabbitMQ node for one test: its own node name, AMQP, distribution and Erlang
// port-mapper ports, its own data, log and cookie directory, nothing shared with a node the
// machine may run. It is stopped (and its port mapper with it) when the object goes.
class RabbitMqNode
{
public:
    RabbitMqNode();
    ~RabbitMqNode();
    RabbitMqNode(const RabbitMqNode &) = delete;
    RabbitMqNode &operator=(const RabbitMqNode &) = delete;

    // Starts the node and waits until it takes AMQP connections; the error, empty on success.
    QString start(int timeoutMs = 60000);
    // SIGTERM and wait; true when it ended by itself.
    bool stop();
    void kill();

    quint16 amqpPort() const { return m_amqpPort; }
    QString nodeName() const { return m_nodeName; }
    QString dataDir() const { return m_dir.path(); }
    qint64 pid() const;
    // What the node wrote to its console, for failure messages.
    QString output() const;
    // The node's own environment (node name, cookie, port mapper), for its tools.
    QProcessEnvironment environment() const;
    // Runs rabbitmqctl against the node; its output, and false when it failed.
    bool rabbitmqctl(const QStringList &args, QString *output = nullptr) const;

private:
    void stopPortMapper();

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_nodeName;
    quint16 m_amqpPort = 0;
    quint16 m_distPort = 0;
    quint16 m_epmdPort = 0;
};
