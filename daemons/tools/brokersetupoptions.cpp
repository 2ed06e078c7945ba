/*
 * Parses and checks the command line of nirta-brokersetup. The command word selects one
 * CommandBit. Each following argument is looked up in specs, which says which commands accept it
 * and which member of CBrokerSetupOptions it fills through a member pointer: a flag, a list that
 * may repeat, or a text that may appear once. After the loop, station ids and the virtual host are
 * checked, and then the one check function of the command checks the combinations it needs.
 * setupFederation uses parseUpstream as well, so an upstream that passes here also parses there.
 */
#include "daemons/tools/brokersetupoptions.h"

#include "formats/amqpchannelsettings.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// There is one bit per command, so a spec's commands field can name several; AllBits is the three
// together.
enum CommandBit { StationsBit = 1, StationBit = 2, FederationBit = 4, AllBits = 7 };

// Exactly one of text, list and flag is set in each entry; parse looks at flag first, then list,
// and otherwise writes through text.
struct OptionSpec
{
    const char *name;
    int commands;
    QString CBrokerSetupOptions::*text = nullptr;
    QStringList CBrokerSetupOptions::*list = nullptr;
    bool CBrokerSetupOptions::*flag = nullptr;
};

using O = CBrokerSetupOptions;

// Each entry gives the name, the commands and then the member pointer in the slot of its kind; the
// pointers left out stay null. An option missing from the table is refused by every command.
const OptionSpec specs[] = {
    {"--node", StationsBit | FederationBit, &O::node},
    {"--vhost", AllBits, &O::vhost},
    {"--station", StationsBit | StationBit, nullptr, &O::stations},
    {"--from-installation", StationsBit, &O::installation},
    {"--passwords", StationsBit, &O::passwordsDir},
    {"--x509", AllBits, nullptr, nullptr, &O::x509},
    {"--admin-url", StationsBit, &O::adminUrl},
    {"--admin-user", StationsBit, &O::adminUser},
    {"--admin-password-file", StationsBit, &O::adminPasswordFile},
    {"--url", StationBit, nullptr, &O::urls},
    {"--password-file", StationBit, &O::passwordFile},
    {"--ca", StationBit | FederationBit, &O::caFile},
    {"--cert", StationBit | FederationBit, &O::certFile},
    {"--key", StationBit | FederationBit, &O::keyFile},
    {"--upstream", FederationBit, nullptr, &O::upstreams},
    {"--upstream-passwords", FederationBit, &O::upstreamPasswordsDir},
    {"--link-user", FederationBit, &O::linkUser},
    {"--link-password-file", FederationBit, &O::linkPasswordFile},
};

// Names that reach rabbitmqctl: Debian's wrapper of it hands its arguments to a shell, so
// nothing that shell would read as its own goes in.
bool isSafeVhost(const QString &vhost)
{
    // Between 1 and 64 characters, so an empty virtual host is refused; the default "/" passes.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_./-]{1,64}$"));
    return pattern.match(vhost).hasMatch();
}

QString checkStations(const CBrokerSetupOptions &o)
{
    if (o.stations.isEmpty() && o.installation.isEmpty())
        return QStringLiteral("Не указаны станции (--station или --from-installation)");
    // This demands exactly one of the two: the comparison is true both when neither is given
    // (empty directory, no flag) and when both are (a directory and --x509).
    if (o.passwordsDir.isEmpty() == !o.x509)
        return QStringLiteral("Укажите либо каталог паролей станций (--passwords), либо вход по сертификатам (--x509)");
    if (o.adminUrl.isEmpty() || o.adminUser.isEmpty() || o.adminPasswordFile.isEmpty())
        return QStringLiteral("Нужны --admin-url, --admin-user и --admin-password-file");
    AmqpBrokerUrl url;
    QString error = AmqpBrokerUrl::parse(o.adminUrl, &url);
    // The admin address must parse and use plain amqp; the error from AmqpBrokerUrl::parse is
    // returned as it is.
    if (error.isEmpty() && url.tls)
        error = QStringLiteral("Администратор соединяется с брокером по amqp:// (слушатель на локальном адресе узла)");
    return error;
}

QString checkStation(const CBrokerSetupOptions &o)
{
    // Exactly one id: no --station and two --station options are refused alike.
    if (o.stations.size() != 1)
        return QStringLiteral("Укажите идентификатор этой станции (--station) один раз");
    if (o.urls.isEmpty())
        return QStringLiteral("Укажите адрес брокера (--url)");
    if (o.passwordFile.isEmpty() == !o.x509)
        return QStringLiteral("Укажите либо файл пароля станции (--password-file), либо вход по сертификату (--x509)");
    return QString();
}

QString checkFederation(const CBrokerSetupOptions &o)
{
    if (o.upstreams.isEmpty() && o.linkUser.isEmpty())
        return QStringLiteral("Укажите другие площадки (--upstream) или пользователя их связей (--link-user)");
    // This is the same one-of-two rule as for stations, applied only when a link user is named;
    // without one, the next check refuses --x509 and a link password file.
    if (!o.linkUser.isEmpty() && o.linkPasswordFile.isEmpty() == !o.x509)
        return QStringLiteral("Пользователю связей нужен либо файл пароля (--link-password-file), либо вход по сертификату (--x509)");
    if (o.linkUser.isEmpty() && (o.x509 || !o.linkPasswordFile.isEmpty()))
        return QStringLiteral("--link-password-file и --x509 относятся к --link-user");
    for (const QString &text : o.upstreams) {
        CBrokerSetupOptions::Upstream upstream;
        const QString error = CBrokerSetupOptions::parseUpstream(text, &upstream);
        if (!error.isEmpty())
            return error;
        // A user in the address needs a password file under --upstream-passwords; amqps needs the
        // three certificate files with or without a user.
        if (!upstream.url.userName().isEmpty() && o.upstreamPasswordsDir.isEmpty())
            return QStringLiteral("Для площадки '%1' нужен каталог паролей (--upstream-passwords)").arg(upstream.name);
        if (upstream.url.scheme() == QLatin1String("amqps") && (o.caFile.isEmpty() || o.certFile.isEmpty() || o.keyFile.isEmpty()))
            return QStringLiteral("Для площадки '%1' по amqps:// нужны --ca, --cert и --key").arg(upstream.name);
    }
    // The link user becomes a broker user name and goes into permission patterns, so it is held to
    // the station id rule.
    if (!o.linkUser.isEmpty() && !AmqpNames::isValidStationId(o.linkUser))
        return QStringLiteral("Имя пользователя связей '%1' может состоять только из латинских букв, цифр, знаков \"_\" и \"-\"")
            .arg(o.linkUser);
    return QString();
}

} // namespace

QString CBrokerSetupOptions::usage()
{
    return QStringLiteral(
        "Использование:\n"
        "  nirta-brokersetup stations (--station ID | --from-installation КАТАЛОГ)... (--passwords КАТАЛОГ | --x509)\n"
        "      --admin-url amqp://УЗЕЛ:ПОРТ --admin-user ИМЯ --admin-password-file ФАЙЛ [--vhost ВУ] [--node УЗЕЛ]\n"
        "    виртуальный узел, обменник станций, очередь и пользователь каждой станции на брокере площадки\n"
        "  nirta-brokersetup station --station ID --url URL [--url URL]... (--password-file ФАЙЛ | --x509)\n"
        "      [--vhost ВУ] [--ca ФАЙЛ] [--cert ФАЙЛ --key ФАЙЛ]\n"
        "    настройки канала AMQP этой установки (settings/amqpChannel.conf и amqpChannel.secret)\n"
        "  nirta-brokersetup federation [--upstream ИМЯ=amqp[s]://[ПОЛЬЗОВАТЕЛЬ@]УЗЕЛ:ПОРТ]... [--upstream-passwords КАТАЛОГ]\n"
        "      [--link-user ИМЯ (--link-password-file ФАЙЛ | --x509)] [--ca ФАЙЛ --cert ФАЙЛ --key ФАЙЛ] [--vhost ВУ] [--node УЗЕЛ]\n"
        "    связь брокера площадки с брокерами других площадок\n"
        "Пароли читаются из файлов (первая строка) и нигде не выводятся. Подробно: docs/broker-setup.md");
}

QString CBrokerSetupOptions::parseUpstream(const QString &text, Upstream *upstream)
{
    const QString bad = QStringLiteral("Неверная площадка '%1': нужно ИМЯ=amqp://ПОЛЬЗОВАТЕЛЬ@УЗЕЛ:ПОРТ или ИМЯ=amqps://[ПОЛЬЗОВАТЕЛЬ@]УЗЕЛ:ПОРТ")
                            .arg(text);
    // Without '=', indexOf gives -1: left(-1) yields the whole text, mid(0) yields the same, and
    // the equals <= 0 test below refuses it. A leading '=' gives an empty name and is refused too.
    const int equals = text.indexOf(QLatin1Char('='));
    upstream->name = text.left(equals);
    upstream->url = QUrl(text.mid(equals + 1), QUrl::StrictMode);
    const QUrl &url = upstream->url;
    const QString scheme = url.scheme();
    if (equals <= 0 || !AmqpNames::isValidStationId(upstream->name) || !url.isValid()
        || (scheme != QLatin1String("amqp") && scheme != QLatin1String("amqps")) || url.host().isEmpty() || url.port() <= 0
        || (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return bad;
    if (!url.password().isEmpty())
        return QStringLiteral("В адресе площадки '%1' не указывают пароль: он берётся из --upstream-passwords").arg(upstream->name);
    // Plain amqp has no certificate to log in with, so it needs a user name.
    if (scheme == QLatin1String("amqp") && url.userName().isEmpty())
        return QStringLiteral("Площадке '%1' по amqp:// нужно имя пользователя связей: amqp://ПОЛЬЗОВАТЕЛЬ@УЗЕЛ:ПОРТ").arg(upstream->name);
    return QString();
}

QString CBrokerSetupOptions::parse(const QStringList &args, CBrokerSetupOptions *options)
{
    // A local copy is filled, and *options is written only when every check passes.
    CBrokerSetupOptions o;
    const QString command = args.value(0);
    int bit = 0;
    if (command == QLatin1String("stations")) {
        o.command = Stations;
        bit = StationsBit;
    } else if (command == QLatin1String("station")) {
        o.command = Station;
        bit = StationBit;
    } else if (command == QLatin1String("federation")) {
        o.command = Federation;
        bit = FederationBit;
    } else {
        return command.isEmpty() ? QStringLiteral("Не указана команда") : QStringLiteral("Неизвестная команда '%1'").arg(command);
    }
    QStringList given;
    for (int i = 1; i < args.size(); ++i) {
        const QString &name = args.at(i);
        const OptionSpec *spec = nullptr;
        // The loop scans the whole table; the names are distinct, so at most one entry matches.
        for (const OptionSpec &candidate : specs) {
            if (name == QLatin1String(candidate.name))
                spec = &candidate;
        }
        // An unknown option and an option of another command get the same message.
        if (!spec || !(spec->commands & bit))
            return QStringLiteral("Команда %1 не принимает '%2'").arg(command, name);
        // A flag takes no value and may repeat; it is not recorded in given.
        if (spec->flag) {
            o.*(spec->flag) = true;
            continue;
        }
        // The next argument is taken as the value whatever it looks like: "--vhost --x509" makes
        // "--x509" the virtual host.
        if (i + 1 >= args.size() || args.at(i + 1).isEmpty())
            return QStringLiteral("После %1 нужно значение").arg(name);
        const QString &value = args.at(++i);
        if (spec->list) {
            (o.*(spec->list)) << value;
        } else {
            // Only text options count as duplicates; list options such as --station, --url and
            // --upstream may repeat.
            if (given.contains(name))
                return QStringLiteral("%1 указан дважды").arg(name);
            o.*(spec->text) = value;
        }
        given << name;
    }
    // Only ids given with --station are checked here; those of an installation are not in o.
    for (const QString &id : qAsConst(o.stations)) {
        if (!AmqpNames::isValidStationId(id))
            return QStringLiteral("Неверный идентификатор станции '%1': только латинские буквы, цифры, \"_\" и \"-\", не более %2")
                .arg(id)
                .arg(AmqpNames::maxStationIdLength);
    }
    // This check runs even when --vhost was not given, on the default.
    if (!isSafeVhost(o.vhost))
        return QStringLiteral("Имя виртуального узла '%1' может состоять только из латинских букв, цифр и знаков \"_\", \".\", \"/\", \"-\"")
            .arg(o.vhost);
    // The command is one of the three here, so the last branch is federation.
    const QString error = o.command == Stations ? checkStations(o) : o.command == Station ? checkStation(o) : checkFederation(o);
    if (!error.isEmpty())
        return error;
    *options = o;
    return QString();
}
