#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// RabbitMQ's command-line tools (rabbitmqctl, rabbitmq-plugins), run as child processes
// with an argument list, never through a shell of ours. They reach the node the way the
// caller's environment says (HOME for the Erlang cookie, ERL_EPMD_PORT, RABBITMQ_NODENAME),
// or the node named here. Secrets go to them on standard input only, never as arguments:
// the arguments of a process are visible to every user of the machine.
class CRabbitMqCtl
{
public:
    explicit CRabbitMqCtl(const QString &node = QString()) : m_node(node) {}

    // Runs tool with args and input, with the variables of extraEnvironment added to the
    // caller's environment; an error text (with what the tool said), empty on success.
    // *output gets standard output.
    QString run(const QString &tool, const QStringList &args, QString *output = nullptr, const QByteArray &input = QByteArray(),
                const QHash<QString, QString> &extraEnvironment = {}) const;
    QString ctl(const QStringList &args, QString *output = nullptr, const QByteArray &input = QByteArray()) const
    {
        return run(QStringLiteral("rabbitmqctl"), args, output, input);
    }

    // The broker's users by name.
    QString users(QStringList *names) const;
    // Creates the user or sets its password; without a password the user can log in only
    // by a mechanism that needs none (a client certificate).
    QString ensureUser(const QString &name, const QString &password, const QStringList &existing) const;
    // Enables the plug-in on the node unless it runs there already. The node's own enabled
    // plug-ins file is changed, wherever it is: rabbitmq-plugins would otherwise write the
    // file its own environment names (the system's) and only then find that the node reads
    // another.
    QString enablePlugin(const QString &plugin) const;
    QString setPermissions(const QString &vhost, const QString &user, const QString &configure, const QString &write,
                           const QString &read) const;

private:
    QString m_node;
};
