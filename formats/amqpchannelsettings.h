#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The AMQP channel: stations reach each other through message brokers. Every station has an
// id on the broker; it logs in as the broker user of that id, reads only its own queue
// (queueName) and publishes only to the stations' exchange (exchangeName), with its id as the
// routing key of whatever it sends to that station.

namespace AmqpNames {
// The durable exchange every station publishes to, and one quorum queue per station bound
// to it by the station's id.
QString exchangeName();
QString queueName(const QString &stationId);
// An id names a broker user, a queue and a routing key, and goes into permission patterns:
// letters, digits, "_" and "-" only, 1..64 characters.
constexpr int maxStationIdLength = 64;
bool isValidStationId(const QString &id);
} // namespace AmqpNames

// How an abonent is reached over the AMQP channel: the correspondent station's id on the
// brokers. The address book keeps the bytes for each abonent's AMQP channel; the channel's
// plug-in edits them and the transport reads them. They may come from another station (an
// address-book export): the reader is bounded.
struct AmqpAbonentSettings
{
    static constexpr int channelType = 2;
    static constexpr qint32 version = 1;
    static constexpr int maxDescriptionLength = 1024;

    QString stationId;
    QString description;

    QByteArray toBlob() const;
    // An error text for bytes that are not settings of a known version, empty on success.
    static QString fromBlob(const QByteArray &blob, AmqpAbonentSettings *settings);
    // What is missing for the settings to reach a station, empty when they do.
    QString validate() const;
    // The abonent's summary.
    QString shortDescription() const;
    bool sameStation(const AmqpAbonentSettings &other) const;
};

// One broker of the list: "amqp://host:port" or, with TLS, "amqps://host:port". Nothing
// else goes into a URL (no user, password, path or query): credentials are kept apart.
struct AmqpBrokerUrl
{
    bool tls = false;
    QString host;
    quint16 port = 5672;

    QString toString() const;
    // An error text when the text is not such a URL.
    static QString parse(const QString &text, AmqpBrokerUrl *url);
};

// The station's AMQP channel as a whole: the file "amqpChannel.conf" of the settings
// directory, a conf file (compressed pinned stream with a leading version). The password,
// when the station logs in with one, is not here: it is the first line of
// "amqpChannel.secret" beside it, which only the transport's own account (root) may read.
struct AmqpChannelSettings
{
    static constexpr qint32 version = 1;
    static constexpr int maxUrls = 16;
    static constexpr int maxTextLength = 1024;
    static constexpr int maxPasswordLength = 1024;
    enum Login : qint32 { PasswordLogin = 0, X509Login = 1 };

    QStringList urls;           // tried in turn
    QString virtualHost = QStringLiteral("/");
    QString stationId;          // this station's id: its broker user and queue
    qint32 login = PasswordLogin;
    // For amqps URLs: the authority the brokers' certificates are checked against, and the
    // station's own certificate and key (its identity with x509 login).
    QString caFile;
    QString certFile;
    QString keyFile;

    static QString fileName() { return QStringLiteral("amqpChannel.conf"); }
    static QString secretFileName() { return QStringLiteral("amqpChannel.secret"); }

    // The file's whole content, and its reader (an error text, empty on success).
    QByteArray toFile() const;
    static QString fromFile(const QByteArray &data, AmqpChannelSettings *settings);
    // What is wrong for the station to log in, empty when nothing is.
    QString validate() const;
    QList<AmqpBrokerUrl> brokerUrls() const;
    bool usesTls() const;

    // The password of the secret file's content: its first line, bounded.
    static QString passwordFrom(const QByteArray &secret, QString *password);
};
