#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The command line of nirta-brokersetup: a command and its options. Each option belongs to
// the commands that use it; any other is a mistake, and so is a value that cannot be right.
struct CBrokerSetupOptions
{
    enum Command { Stations, Station, Federation };
    Command command = Stations;

    // Where the broker is administered: the node rabbitmqctl reaches (empty: what its
    // environment says) and the virtual host.
    QString node;
    QString vhost = QStringLiteral("/");

    // stations: the stations to set up; station: the one station (exactly one)
    QStringList stations;
    QString installation;      // a base directory whose address book and own id add stations
    QString passwordsDir;      // one file per station id, its password on the first line
    bool x509 = false;         // or: stations (federation: the link user) log in by certificate, with no password
    QString adminUrl;
    QString adminUser;
    QString adminPasswordFile;

    // station
    QStringList urls;
    QString passwordFile;
    // station, and federation with amqps upstreams: the authority that signed the brokers'
    // certificates, and the own certificate and key
    QString caFile;
    QString certFile;
    QString keyFile;

    // federation
    QStringList upstreams;     // NAME=amqp[s]://USER@HOST:PORT
    QString upstreamPasswordsDir;
    QString linkUser;
    QString linkPasswordFile;

    // One --upstream: another site's broker, NAME=amqp://USER@HOST:PORT (its password in
    // the file NAME of --upstream-passwords) or NAME=amqps://[USER@]HOST:PORT (without a
    // user: the certificate of --cert logs in).
    struct Upstream
    {
        QString name;
        QUrl url;
    };
    static QString parseUpstream(const QString &text, Upstream *upstream);

    // An error text for a wrong command line, empty when it is sound.
    static QString parse(const QStringList &args, CBrokerSetupOptions *options);
    static QString usage();
};
