/*
 * Builds a test broker's station topology and federation links by driving the RabbitMQ
 * command-line tools and the build's broker setup tool. setUp gathers one user, permission, queue
 * and binding per station id into a single definitions document. It writes that document to a
 * temporary file in the node's data folder and imports it with one rabbitmqctl call; each user's
 * stored hash comes from passwordOf through passwordHash. federate writes the link password files
 * under the downstream node's folder and runs the setup tool against both nodes. linkBound reads a
 * node's bindings back to tell whether another site's link has bound a station's key.
 */
#include "tests/support/brokerstations.h"

#include "formats/amqpchannelsettings.h"
#include "tests/support/rabbitmqnode.h"
#include "tests/support/testinstallation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryFile>

namespace BrokerStations {

namespace {

// The broker's stored form of a password: base64 of a 4-byte salt and the SHA-256 of the
// salt and the password.
QString passwordHash(const QString &password)
{
    // A fresh random salt on each call means two imports of the same password store different
    // hashes. Every byte is filled by the loop, so the uninitialized contents are never read.
    QByteArray salt(4, Qt::Uninitialized);
    for (char &c : salt)
        c = char(QRandomGenerator::global()->bounded(256));
    // The salt comes first and then the digest. A 4-byte salt and a 32-byte SHA-256 make 36 bytes,
    // which encode to 48 base64 characters. The same salt is also prepended to the hashed input,
    // matching the hashing_algorithm that setUp names.
    return QString::fromLatin1((salt + QCryptographicHash::hash(salt + password.toUtf8(), QCryptographicHash::Sha256)).toBase64());
}

} // namespace

QString passwordOf(const QString &stationId)
{
    // The password is deterministic, so a test can log in as any station without keeping
    // passwords: station "a1" gets "secret-a1".
    return QStringLiteral("secret-") + stationId;
}

QString setUp(const RabbitMqNode &node, const QStringList &stationIds)
{
    QJsonArray users;
    QJsonArray permissions;
    QJsonArray queues;
    QJsonArray bindings;
    // Read once, because the same name goes into every binding and into the single exchange entry
    // below.
    const QString exchange = AmqpNames::exchangeName();
    for (const QString &id : stationIds) {
        // Each station becomes one user with no tags. Its password is stored already hashed, so
        // the definitions file holds no plain password.
        users.append(QJsonObject{{QStringLiteral("name"), id},
                                 {QStringLiteral("password_hash"), passwordHash(passwordOf(id))},
                                 {QStringLiteral("hashing_algorithm"), QStringLiteral("rabbit_password_hashing_sha256")},
                                 {QStringLiteral("tags"), QJsonArray()}});
        // Permissions are regular expressions. "^$" matches no resource name, so the user can
        // declare nothing; write allows only the stations' exchange, and read allows only the
        // queue named after this id.
        permissions.append(QJsonObject{{QStringLiteral("user"), id},
                                       {QStringLiteral("vhost"), QStringLiteral("/")},
                                       {QStringLiteral("configure"), QStringLiteral("^$")},
                                       {QStringLiteral("write"), QStringLiteral("^nirta\\.stations$")},
                                       {QStringLiteral("read"), QStringLiteral("^nirta\\.station\\.%1$").arg(id)}});
        // Each station gets one durable, non-auto-deleting quorum queue, named by
        // AmqpNames::queueName.
        queues.append(QJsonObject{{QStringLiteral("name"), AmqpNames::queueName(id)},
                                  {QStringLiteral("vhost"), QStringLiteral("/")},
                                  {QStringLiteral("durable"), true},
                                  {QStringLiteral("auto_delete"), false},
                                  {QStringLiteral("arguments"), QJsonObject{{QStringLiteral("x-queue-type"), QStringLiteral("quorum")}}}});
        // The routing key is the bare station id. A direct exchange delivers a message published
        // with key "a1" only to the queue bound with "a1".
        bindings.append(QJsonObject{{QStringLiteral("source"), exchange},
                                    {QStringLiteral("vhost"), QStringLiteral("/")},
                                    {QStringLiteral("destination"), AmqpNames::queueName(id)},
                                    {QStringLiteral("destination_type"), QStringLiteral("queue")},
                                    {QStringLiteral("routing_key"), id},
                                    {QStringLiteral("arguments"), QJsonObject()}});
    }
    const QJsonObject definitions{
        {QStringLiteral("users"), users},
        {QStringLiteral("permissions"), permissions},
        {QStringLiteral("exchanges"), QJsonArray{QJsonObject{{QStringLiteral("name"), exchange},
                                                             {QStringLiteral("vhost"), QStringLiteral("/")},
                                                             {QStringLiteral("type"), QStringLiteral("direct")},
                                                             {QStringLiteral("durable"), true},
                                                             {QStringLiteral("auto_delete"), false},
                                                             {QStringLiteral("internal"), false},
                                                             {QStringLiteral("arguments"), QJsonObject()}}}},
        {QStringLiteral("queues"), queues},
        {QStringLiteral("bindings"), bindings}};
    // XXXXXX is replaced by a unique suffix. The file is removed when file is destroyed at return,
    // which is after the import has read it.
    QTemporaryFile file(QDir(node.dataDir()).filePath(QStringLiteral("definitions-XXXXXX.json")));
    if (!file.open())
        return QStringLiteral("cannot write the definitions");
    file.write(QJsonDocument(definitions).toJson());
    // Closing flushes the JSON to disk before rabbitmqctl opens the file by name.
    file.close();
    QString output;
    // Any nonzero code gives an error carrying the tool's merged output. This includes -1, which
    // rabbitmqctl returns when the tool did not start or did not finish.
    if (node.rabbitmqctl({QStringLiteral("import_definitions"), file.fileName()}, &output) != 0)
        return QStringLiteral("import_definitions failed: %1").arg(output);
    return QString();
}

QString federate(const RabbitMqNode &downstream, const RabbitMqNode &upstream, const QString &upstreamName)
{
    // The same user name goes into the tool's arguments and into the upstream URI. The URI carries
    // no password; the passwords come from the files written below.
    const QString linkUser = QStringLiteral("nirta-link");
    const QDir dir(downstream.dataDir());
    // Every file gets the same content, so the link password made at downstream matches what the
    // upstream entry presents. A write of zero bytes counts as failure.
    const auto write = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("link secret\n") > 0;
    };
    // The upstream's password file is named after upstreamName inside the upstreams folder, and
    // that folder is what --upstream-passwords receives.
    if (!dir.mkpath(QStringLiteral("upstreams")) || !write(dir.filePath(QStringLiteral("link.secret")))
        || !write(dir.filePath(QStringLiteral("upstreams/") + upstreamName)))
        return QStringLiteral("cannot write the link's passwords in %1").arg(dir.path());
    QProcess tool;
    // Through this environment the tool inherits the downstream node's name, ports and the home
    // folder holding its cookie.
    tool.setProcessEnvironment(downstream.environment());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QDir(TestInstallation::buildBinDir()).absoluteFilePath(QStringLiteral("nirta-brokersetup")),
               {QStringLiteral("federation"), QStringLiteral("--link-user"), linkUser, QStringLiteral("--link-password-file"),
                dir.filePath(QStringLiteral("link.secret")), QStringLiteral("--upstream"),
                QStringLiteral("%1=amqp://%2@127.0.0.1:%3").arg(upstreamName, linkUser).arg(upstream.amqpPort()),
                QStringLiteral("--upstream-passwords"), dir.filePath(QStringLiteral("upstreams"))});
    // Waits up to 180 seconds. A timeout or a nonzero exit returns the tool's merged output.
    if (!tool.waitForFinished(180000) || tool.exitCode() != 0)
        return QStringLiteral("nirta-brokersetup federation failed:\n%1").arg(QString::fromUtf8(tool.readAll()));
    return QString();
}

bool linkBound(const RabbitMqNode &node, const QString &key)
{
    QString printed;
    // -q and -s drop the banner and the table header, leaving only tab-separated rows of source,
    // destination and key, which the pattern below expects.
    node.rabbitmqctl({QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("list_bindings"), QStringLiteral("source_name"),
                      QStringLiteral("destination_name"), QStringLiteral("routing_key")},
                     &printed);
    // The exit code is ignored: if the call fails, the text lacks the row and the result is false.
    // A match needs the stations' exchange as source, a destination starting "federation: " for
    // that exchange, and exactly key before the line end.
    return printed.contains(QRegularExpression(QStringLiteral("nirta\\.stations\tfederation: nirta\\.stations -> [^\t]+\t%1\n").arg(key)));
}

} // namespace BrokerStations
