/*
 * Runs rabbitmqctl and rabbitmq-plugins as child processes for the broker setup commands and turns
 * their results into error texts. run is the one place a process is started: every other method
 * goes through ctl, which is run with rabbitmqctl, and reads the tool's JSON output where it needs
 * the node's state. users gives ensureUser the list it uses to choose between creating and
 * updating a user, and enablePlugin asks the node for its status before it touches the plug-ins
 * file.
 */
#include "daemons/tools/brokersetupctl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace {

// A node that is down makes the tools wait for it; a minute is more than any of our
// commands takes on a live one.
constexpr int toolTimeoutMs = 120000;

} // namespace

QString CRabbitMqCtl::run(const QString &tool, const QStringList &args, QString *output, const QByteArray &input,
                          const QHash<QString, QString> &extraEnvironment) const
{
    // findExecutable searches PATH; an empty result means the tool is not installed, and nothing
    // is started.
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return QStringLiteral("Не найдена программа %1 (пакет rabbitmq-server)").arg(tool);
    QStringList all;
    // The node option goes before the command's own arguments, for rabbitmq-plugins as well as for
    // rabbitmqctl.
    if (!m_node.isEmpty())
        all << QStringLiteral("-n") << m_node;
    all << args;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Extra variables override any variable of the same name in the caller's environment.
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.start(program, all);
    if (!process.waitForStarted(10000))
        return QStringLiteral("Не удалось запустить %1: %2").arg(program, process.errorString());
    // Closing the write channel gives the tool end of file after the input, so a tool that reads a
    // password from standard input does not wait for more; with empty input it sees end of file at
    // once.
    process.write(input);
    process.closeWriteChannel();
    // On timeout the process is killed and given five seconds to exit, and nothing it printed is
    // returned.
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return QStringLiteral("%1 %2 не закончилась за %3 с").arg(tool, args.value(0)).arg(toolTimeoutMs / 1000);
    }
    // *output gets standard output only, and it is set even when the tool then turns out to have
    // failed.
    const QString printed = QString::fromUtf8(process.readAllStandardOutput());
    if (output)
        *output = printed;
    // A crash counts as a failure just as a nonzero exit code does; the message carries standard
    // error and standard output, both trimmed.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 %2 завершилась с кодом %3: %4")
            .arg(tool, args.value(0))
            .arg(process.exitCode())
            .arg(QString::fromUtf8(process.readAllStandardError()).trimmed() + QLatin1Char(' ') + printed.trimmed());
    return QString();
}

QString CRabbitMqCtl::users(QStringList *names) const
{
    QString printed;
    // -q leaves out the banner, so standard output is the JSON array alone.
    const QString error = ctl({QStringLiteral("-q"), QStringLiteral("list_users"), QStringLiteral("--formatter"), QStringLiteral("json")},
                              &printed);
    if (!error.isEmpty())
        return error;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(printed.toUtf8(), &parseError);
    if (!document.isArray())
        return QStringLiteral("Непонятный список пользователей брокера: %1").arg(parseError.errorString());
    // *names is cleared only once the output has parsed, so on any error it keeps what it held.
    names->clear();
    for (const QJsonValue &user : document.array())
        *names << user.toObject().value(QStringLiteral("user")).toString();
    return QString();
}

QString CRabbitMqCtl::ensureUser(const QString &name, const QString &password, const QStringList &existing) const
{
    // Both commands read the password from standard input when it is not an argument.
    QByteArray input = password.toUtf8();
    // With no password, the 32 random lowercase letters exist only so that add_user succeeds;
    // clear_password below removes them.
    if (password.isEmpty()) {
        // A user is made with some password; it is cleared at once.
        for (int i = 0; i < 32; ++i)
            input += char('a' + QRandomGenerator::system()->bounded(26));
    }
    input += '\n';
    // An existing user with a password gets change_password; an existing user without one gets
    // only the clearing and the tags, so running again with the same input repeats the same steps.
    const bool exists = existing.contains(name);
    QString error;
    if (!exists)
        error = ctl({QStringLiteral("add_user"), name}, nullptr, input);
    else if (!password.isEmpty())
        error = ctl({QStringLiteral("change_password"), name}, nullptr, input);
    if (error.isEmpty() && password.isEmpty())
        error = ctl({QStringLiteral("clear_password"), name});
    // No tags: a station or a link is no administrator, whatever it was made before.
    if (error.isEmpty())
        error = ctl({QStringLiteral("set_user_tags"), name});
    return error;
}

QString CRabbitMqCtl::setPermissions(const QString &vhost, const QString &user, const QString &configure, const QString &write,
                                     const QString &read) const
{
    return ctl({QStringLiteral("set_permissions"), QStringLiteral("-p"), vhost, user, configure, write, read});
}

QString CRabbitMqCtl::enablePlugin(const QString &plugin) const
{
    QString printed;
    QString error = ctl({QStringLiteral("-q"), QStringLiteral("status"), QStringLiteral("--formatter"), QStringLiteral("json")}, &printed);
    if (!error.isEmpty())
        return error;
    const QJsonObject status = QJsonDocument::fromJson(printed.toUtf8()).object();
    // When the plug-in is already active, nothing is run and the node is not changed.
    if (status.value(QStringLiteral("active_plugins")).toArray().contains(plugin))
        return QString();
    const QString file = status.value(QStringLiteral("enabled_plugin_file")).toString();
    if (file.isEmpty())
        return QStringLiteral("Узел не назвал свой файл включённых модулей");
    // rabbitmq-plugins is given the node's own file through RABBITMQ_ENABLED_PLUGINS_FILE.
    return run(QStringLiteral("rabbitmq-plugins"), {QStringLiteral("enable"), plugin}, nullptr, QByteArray(),
               {{QStringLiteral("RABBITMQ_ENABLED_PLUGINS_FILE"), file}});
}
