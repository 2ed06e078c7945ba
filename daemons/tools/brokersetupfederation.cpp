#include "daemons/tools/brokersetupcommands.h"

#include "daemons/tools/brokersetupctl.h"
#include "formats/amqpchannelsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

namespace {

const QString policyName = QStringLiteral("nirta-stations-federation");

// The names the federation plug-in gives what it makes on an upstream for this exchange:
// an exchange and a queue "federation: nirta.stations -> <downstream> ...".
QString linkObjectsPattern()
{
    return QStringLiteral("federation: %1 -> ").arg(BrokerSetup::literal(AmqpNames::exchangeName()));
}

// The address the link dials, credentials and all: it stays in the node's own database.
QString upstreamUri(const CBrokerSetupOptions &options, const CBrokerSetupOptions::Upstream &upstream, QString *uri)
{
    const QUrl &url = upstream.url;
    QString userInfo;
    if (!url.userName().isEmpty()) {
        QString password;
        const QString error = BrokerSetup::readPassword(QDir(options.upstreamPasswordsDir).filePath(upstream.name), &password);
        if (!error.isEmpty())
            return error;
        userInfo = QString::fromLatin1(QUrl::toPercentEncoding(url.userName()) + ':' + QUrl::toPercentEncoding(password) + '@');
    }
    QString query;
    if (url.scheme() == QLatin1String("amqps")) {
        QUrlQuery items;
        const auto add = [&items](const QString &key, const QString &value) {
            items.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        };
        add(QStringLiteral("cacertfile"), QFileInfo(options.caFile).absoluteFilePath());
        add(QStringLiteral("certfile"), QFileInfo(options.certFile).absoluteFilePath());
        add(QStringLiteral("keyfile"), QFileInfo(options.keyFile).absoluteFilePath());
        add(QStringLiteral("verify"), QStringLiteral("verify_peer"));
        add(QStringLiteral("server_name_indication"), url.host());
        if (url.userName().isEmpty())
            add(QStringLiteral("auth_mechanism"), QStringLiteral("external"));
        query = QLatin1Char('?') + items.query(QUrl::FullyEncoded);
    }
    const QString host = url.host().contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(url.host()) : url.host();
    *uri = QStringLiteral("%1://%2%3:%4/%5%6")
               .arg(url.scheme(), userInfo, host)
               .arg(url.port())
               .arg(QString::fromLatin1(QUrl::toPercentEncoding(options.vhost)), query);
    return QString();
}

} // namespace

QString BrokerSetup::setupFederation(const CBrokerSetupOptions &options, QStringList *done)
{
    // Everything is read and checked before the node is touched.
    QJsonArray parameters;
    QStringList names;
    for (const QString &text : options.upstreams) {
        CBrokerSetupOptions::Upstream upstream;
        QString error = CBrokerSetupOptions::parseUpstream(text, &upstream);
        QString uri;
        if (error.isEmpty())
            error = upstreamUri(options, upstream, &uri);
        if (!error.isEmpty())
            return error;
        // The station's user id, checked by the upstream's broker when the station
        // published, is kept: without trust the link would clear it, and the receiving
        // station could not know who sent the message. Confirmed hand-over: a message
        // leaves the upstream's queue only when this broker has it. The link's queue at
        // the upstream is kept when the link stops: by default a link that stops with
        // this node deletes it, and what the upstream's stations send until this node is
        // back would be lost. One hop: every site links to every other itself.
        const QJsonObject value{{QStringLiteral("uri"), uri},
                                {QStringLiteral("trust-user-id"), true},
                                {QStringLiteral("ack-mode"), QStringLiteral("on-confirm")},
                                {QStringLiteral("resource-cleanup-mode"), QStringLiteral("never")},
                                {QStringLiteral("max-hops"), 1}};
        parameters.append(QJsonObject{{QStringLiteral("vhost"), options.vhost},
                                      {QStringLiteral("component"), QStringLiteral("federation-upstream")},
                                      {QStringLiteral("name"), upstream.name},
                                      {QStringLiteral("value"), value}});
        names << QStringLiteral("%1 (%2://%3:%4)").arg(upstream.name, upstream.url.scheme(), upstream.url.host()).arg(upstream.url.port());
    }
    QString linkPassword;
    if (!options.linkUser.isEmpty() && !options.x509) {
        const QString error = readPassword(options.linkPasswordFile, &linkPassword);
        if (!error.isEmpty())
            return error;
    }

    const CRabbitMqCtl ctl(options.node);
    QString error = ctl.enablePlugin(QStringLiteral("rabbitmq_federation"));
    if (error.isEmpty())
        error = ctl.ctl({QStringLiteral("add_vhost"), options.vhost});
    if (!error.isEmpty())
        return error;
    done->append(QStringLiteral("Модуль rabbitmq_federation включён, виртуальный узел %1").arg(options.vhost));

    if (!options.linkUser.isEmpty()) {
        // The user the other sites' links log in as: it reads the stations' exchange
        // through an exchange and a queue of the plug-in's own, and touches nothing else.
        QStringList users;
        error = ctl.users(&users);
        if (error.isEmpty())
            error = ctl.ensureUser(options.linkUser, linkPassword, users);
        const QString own = QStringLiteral("^") + linkObjectsPattern();
        const QString exchange = literal(AmqpNames::exchangeName());
        if (error.isEmpty())
            error = ctl.setPermissions(options.vhost, options.linkUser, own, own,
                                       QStringLiteral("^(%1$|%2)").arg(exchange, linkObjectsPattern()));
        if (!error.isEmpty())
            return error;
        done->append(QStringLiteral("Пользователь связей других площадок: %1").arg(options.linkUser));
    }

    if (!parameters.isEmpty()) {
        // The addresses hold passwords: they go to the node on standard input.
        const QByteArray definitions = QJsonDocument(QJsonObject{{QStringLiteral("parameters"), parameters}}).toJson(QJsonDocument::Compact);
        error = ctl.ctl({QStringLiteral("-q"), QStringLiteral("import_definitions")}, nullptr, definitions);
        const QString exchange = QStringLiteral("^%1$").arg(literal(AmqpNames::exchangeName()));
        if (error.isEmpty())
            error = ctl.ctl({QStringLiteral("set_policy"), QStringLiteral("-p"), options.vhost, QStringLiteral("--apply-to"),
                             QStringLiteral("exchanges"), policyName, exchange, QStringLiteral("{\"federation-upstream-set\":\"all\"}")});
        if (!error.isEmpty())
            return error;
        done->append(QStringLiteral("Другие площадки: %1; обменник %2 получает их сообщения").arg(names.join(QStringLiteral(", ")), AmqpNames::exchangeName()));
    }
    return QString();
}
