/*
 * Sets up a broker virtual host for stations: it collects station ids, then creates the host, the
 * stations' exchange and, for each station, a queue, a broker user and narrow permissions.
 * stationIds merges the ids given in the options with those from an installation's address book
 * and its own AMQP settings, then removes duplicates and sorts them. setupStations reads every
 * station password and the administrator password first. It then uses CRabbitMqCtl for the host,
 * the users and the permissions, and an AMQP admin connection for the exchange and the queues.
 * Each finished step is appended to done, so after an error the caller sees how far the run got.
 */
#include "daemons/tools/brokersetupcommands.h"

#include "abonents/cabonentsmodel.h"
#include "daemons/tools/brokersetupamqp.h"
#include "daemons/tools/brokersetupctl.h"
#include "formats/amqpchannelsettings.h"

#include <QDir>
#include <QFile>

namespace {

// Upper bound on the bytes read from the own AMQP settings file; a larger file is read only up to
// 1 MiB.
constexpr qint64 maxConfSize = 1024 * 1024;

// The ids of an installation's address book: every abonent with an enabled AMQP channel.
QString bookIds(const QString &base, QStringList *ids)
{
    const QString path = QDir(base).filePath(QStringLiteral("settings/abonents.conf"));
    // A missing address book is not an error: the installation then adds no correspondents' ids.
    if (!QFile::exists(path))
        return QString();
    CAbonentsModel book;
    QString error = book.loadAbonents(path);
    if (!error.isEmpty())
        return QStringLiteral("Не удалось прочесть адресную книгу %1: %2").arg(path, error);
    for (const CAbonentsModel::TopLevelAbonentNode *abonent : book.abonents()) {
        for (const CAbonentsModel::Channel &channel : abonent->channels) {
            // Only enabled AMQP channels with stored settings count; a disabled or empty channel
            // is skipped, not reported.
            if (channel.id != AmqpAbonentSettings::channelType || !channel.enabled || channel.settings.isEmpty())
                continue;
            AmqpAbonentSettings settings;
            error = AmqpAbonentSettings::fromBlob(channel.settings, &settings);
            if (error.isEmpty())
                error = settings.validate();
            // One bad channel ends the collection with an error naming the abonent, and stationIds
            // then discards every id found.
            if (!error.isEmpty())
                return QStringLiteral("Абонент '%1' из %2: %3").arg(abonent->name, path, error);
            *ids << settings.stationId;
        }
    }
    return QString();
}

// Adds the installation's own station id from its AMQP settings file when the file exists; an id
// that fails isValidStationId is left out silently, unlike a bad abonent channel.
QString ownId(const QString &base, QStringList *ids)
{
    QFile file(QDir(base).filePath(QStringLiteral("settings/")) + AmqpChannelSettings::fileName());
    if (!file.exists())
        return QString();
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Не удалось прочесть %1: %2").arg(file.fileName(), file.errorString());
    AmqpChannelSettings settings;
    const QString error = AmqpChannelSettings::fromFile(file.read(maxConfSize), &settings);
    if (!error.isEmpty())
        return QStringLiteral("%1: %2").arg(file.fileName(), error);
    if (AmqpNames::isValidStationId(settings.stationId))
        *ids << settings.stationId;
    return QString();
}

// What a station may do on the broker: configure nothing, publish to the stations'
// exchange only, consume from its own queue only. The patterns are whole-name matches:
// the broker looks for them anywhere in a name otherwise.
struct StationPermissions
{
    QString configure;
    QString write;
    QString read;
};

StationPermissions stationPermissions(const QString &id)
{
    // Dots are escaped so that they match only a literal dot: a name a.b gives the pattern ^a\.b$.
    const auto whole = [](const QString &name) { return QStringLiteral("^%1$").arg(BrokerSetup::literal(name)); };
    // "^$" matches only the empty name, so the station may configure nothing.
    return {QStringLiteral("^$"), whole(AmqpNames::exchangeName()), whole(AmqpNames::queueName(id))};
}

QString stationPassword(const CBrokerSetupOptions &options, const QString &id, QString *password)
{
    password->clear();
    // With certificate login no password is read, and the entry stays empty.
    if (options.x509)
        return QString();
    return BrokerSetup::readPassword(QDir(options.passwordsDir).filePath(id), password);
}

} // namespace

// Escapes dots so that a name used in a broker permission pattern matches literally.
QString BrokerSetup::literal(const QString &name)
{
    return QString(name).replace(QLatin1Char('.'), QStringLiteral("\\."));
}

QString BrokerSetup::readPassword(const QString &path, QString *password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Не удалось прочесть файл пароля %1: %2").arg(path, file.errorString());
    // The read is bounded at maxPasswordLength + 3 bytes, however large the file is; passwordFrom
    // decides whether what was read is acceptable.
    const QByteArray secret = file.read(AmqpChannelSettings::maxPasswordLength + 3);
    const QString error = AmqpChannelSettings::passwordFrom(secret, password);
    return error.isEmpty() ? QString() : QStringLiteral("%1: %2").arg(path, error);
}

QString BrokerSetup::stationIds(const CBrokerSetupOptions &options, QStringList *ids)
{
    // Ids given in the options are kept, and the installation's ids are added to them.
    QStringList found = options.stations;
    if (!options.installation.isEmpty()) {
        // The settings directory is what marks an installation; without it the path is rejected
        // before any file is read.
        if (!QDir(options.installation).exists(QStringLiteral("settings")))
            return QStringLiteral("В %1 нет каталога settings: это не каталог установки").arg(options.installation);
        QString error = bookIds(options.installation, &found);
        if (error.isEmpty())
            error = ownId(options.installation, &found);
        // found already holds options.stations, so this fails only when neither the options nor
        // the installation gave any id.
        if (error.isEmpty() && found.isEmpty())
            return QStringLiteral("В установке %1 нет ни одной станции с каналом AMQP").arg(options.installation);
        if (!error.isEmpty())
            return error;
    }
    // Removing duplicates and sorting makes the setup order stable: {b, a, b} becomes {a, b}.
    found.removeDuplicates();
    found.sort();
    *ids = found;
    return QString();
}

QString BrokerSetup::setupStations(const CBrokerSetupOptions &options, QStringList *done)
{
    QStringList ids;
    QString error = stationIds(options, &ids);
    if (!error.isEmpty())
        return error;
    // Every password is read before anything changes on the broker, so that a missing one
    // stops the run before it has done half.
    QHash<QString, QString> passwords;
    // passwords[id] creates the entry, so every id has a value, even an empty one under x509.
    for (const QString &id : qAsConst(ids)) {
        error = stationPassword(options, id, &passwords[id]);
        if (!error.isEmpty())
            return error;
    }
    QString adminPassword;
    error = readPassword(options.adminPasswordFile, &adminPassword);
    if (!error.isEmpty())
        return error;

    const CRabbitMqCtl ctl(options.node);
    error = ctl.ctl({QStringLiteral("add_vhost"), options.vhost});
    // The administrator declares the topology over AMQP, which needs rights on the host.
    if (error.isEmpty())
        error = ctl.setPermissions(options.vhost, options.adminUser, QStringLiteral(".*"), QStringLiteral(".*"), QStringLiteral(".*"));
    if (!error.isEmpty())
        return error;
    done->append(QStringLiteral("Виртуальный узел %1").arg(options.vhost));

    AmqpBrokerUrl url;
    AmqpBrokerUrl::parse(options.adminUrl, &url);
    CBrokerAdminConnection admin;
    // The connection is made to the new host as the admin user, so the host and the admin's rights
    // must be in place first.
    error = admin.open(url, options.vhost, options.adminUser, adminPassword);
    if (error.isEmpty())
        error = admin.declareStationsExchange();
    if (!error.isEmpty())
        return error;
    done->append(QStringLiteral("Обменник %1").arg(AmqpNames::exchangeName()));

    QStringList users;
    // Existing users are listed once and passed to ensureUser for each station; a listing error
    // carries into the loop and is reported against the first station, if there is one.
    error = ctl.users(&users);
    for (const QString &id : qAsConst(ids)) {
        if (error.isEmpty())
            error = admin.declareStationQueue(id);
        if (error.isEmpty())
            error = ctl.ensureUser(id, passwords.value(id), users);
        // Each station gets its queue, then its user, then its permissions; the first failure ends
        // the run and leaves the earlier stations configured.
        const StationPermissions rights = stationPermissions(id);
        if (error.isEmpty())
            error = ctl.setPermissions(options.vhost, id, rights.configure, rights.write, rights.read);
        if (!error.isEmpty())
            return QStringLiteral("Станция %1: %2").arg(id, error);
        done->append(QStringLiteral("Станция %1: очередь %2, пользователь %1 (%3)")
                         .arg(id, AmqpNames::queueName(id),
                              options.x509 ? QStringLiteral("вход по сертификату") : QStringLiteral("вход по паролю")));
    }
    return QString();
}
