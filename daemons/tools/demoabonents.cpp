// Gives a demo installation an address book, so that the operator can compose at once. Writes
// abonents.conf and groups.conf of the installation it is run from (the parent of its
// directory), and only when there is no abonents.conf yet: an address book the operator has
// edited is never replaced.
// Usage:
//   nirta-demoabonents
//       the single-station demo: the own abonent "Пост-1", a few correspondents and a group
//   nirta-demoabonents --own NAME [--peer NAME=[FINGERPRINT@]HOST:PORT[,DESCRIPTION]]...
//       one station of a demo of several: the own abonent NAME and, for each --peer, a
//       correspondent reached directly over the IP channel at HOST:PORT (the port that
//       station's transport listens on for other stations), whose certificate has
//       FINGERPRINT (what nirta-stationid prints in that station's installation; without
//       it the transport will not talk to that correspondent)
//   ... [--broker-peer NAME=STATIONID[,DESCRIPTION]]...
//       a correspondent reached directly over the AMQP channel: STATIONID is that station's
//       id on the brokers
//   ... [--transit NAME=VIA]...
//       a correspondent reached through the correspondent VIA (given before it)
#include "abonents/cabonentsmodel.h"
#include "formats/amqpchannelsettings.h"
#include "formats/ipchannelsettings.h"
#include "core/global.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

namespace {

void print(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
}

// A correspondent reached directly over one channel, with the settings that channel's
// plug-in edits (IpChannelSettings, AmqpAbonentSettings). False when the name has no key or
// its key is taken.
template <typename Settings>
bool addDirect(CAbonentsModel &book, const QString &name, const QString &channelName, const Settings &settings)
{
    CAbonentsModel::Channel channel;
    channel.id = Settings::channelType;
    channel.settings = settings.toBlob();
    return book
        .addAbonent(name, DirectConnection, QString(), {channel},
                    CAbonentsModel::directSettingsSummary({{channelName, settings.shortDescription()}}))
        .isValid();
}

void addDirect(CAbonentsModel &book, const QString &name, const QString &address)
{
    IpChannelSettings ip;
    ip.host = address;
    addDirect(book, name, QStringLiteral("IP"), ip);
}

void fillSingleStationBook(CAbonentsModel &book)
{
    book.setOwnAbonentName(QStringLiteral("Пост-1"));
    addDirect(book, QStringLiteral("Пост-2"), QStringLiteral("10.0.0.2"));
    addDirect(book, QStringLiteral("Пост-3"), QStringLiteral("10.0.0.3"));
    addDirect(book, QStringLiteral("Узел Север"), QStringLiteral("10.0.1.1"));
    book.addAbonent(QStringLiteral("Пост-4"), TransitConnection, QStringLiteral("Узел Север"), {},
                    CAbonentsModel::transitSettingsSummary(QStringLiteral("Узел Север")));
    const QModelIndex group = book.addGroup();
    book.setData(group, QStringLiteral("Все посты"));
    book.addAbonentsToGroup(group, {QStringLiteral("Пост-2"), QStringLiteral("Пост-3"), QStringLiteral("Пост-4")});
}

QString usage()
{
    return QStringLiteral("Использование: nirta-demoabonents [--own ИМЯ [--peer ИМЯ=[ОТПЕЧАТОК@]АДРЕС:ПОРТ[,ОПИСАНИЕ]]... "
                          "[--broker-peer ИМЯ=ИДЕНТИФИКАТОР[,ОПИСАНИЕ]]... [--transit ИМЯ=ЧЕРЕЗ]...]");
}

// "NAME=[FINGERPRINT@]HOST:PORT[,DESCRIPTION]"; the port is after the last colon of
// HOST:PORT, so that a host may be an IPv6 address, and the fingerprint (colons and all)
// before the "@", which neither a host nor a fingerprint holds. An error text, empty on
// success.
QString parsePeer(const QString &text, QString *name, IpChannelSettings *ip)
{
    const QString bad = QStringLiteral("Неверный корреспондент \"%1\". ").arg(text);
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return bad + usage();
    *name = text.left(equals).trimmed();
    QString station = text.mid(equals + 1);
    const int comma = station.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        ip->description = station.mid(comma + 1).trimmed();
        station.truncate(comma);
    }
    const int at = station.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString error = IpChannelSettings::parseFingerprint(station.left(at), &ip->fingerprint);
        if (!error.isEmpty())
            return bad + error + QLatin1Char('.');
        station = station.mid(at + 1);
    }
    const int colon = station.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint port = colon >= 0 ? station.mid(colon + 1).toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535)
        return bad + QStringLiteral("Нужен порт от 1 до 65535 после двоеточия.");
    ip->host = station.left(colon).trimmed();
    ip->port = quint16(port);
    const QString invalid = ip->validate();
    return invalid.isEmpty() ? QString() : bad + invalid + QLatin1Char('.');
}

// "NAME=STATIONID[,DESCRIPTION]": the station's id on the brokers, which holds no comma.
QString parseBrokerPeer(const QString &text, QString *name, AmqpAbonentSettings *amqp)
{
    const QString bad = QStringLiteral("Неверный корреспондент \"%1\". ").arg(text);
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return bad + usage();
    *name = text.left(equals).trimmed();
    const QString station = text.mid(equals + 1);
    const int comma = station.indexOf(QLatin1Char(','));
    amqp->stationId = station.left(comma).trimmed();
    if (comma >= 0)
        amqp->description = station.mid(comma + 1).trimmed();
    const QString invalid = amqp->validate();
    return invalid.isEmpty() ? QString() : bad + invalid + QLatin1Char('.');
}

// A correspondent of a --peer or --broker-peer argument, read by parse. An error text, empty
// once it is in the book.
template <typename Settings>
QString addPeer(CAbonentsModel &book, const QString &argument, const QString &channelName,
                QString (*parse)(const QString &, QString *, Settings *))
{
    QString name;
    Settings settings;
    const QString error = parse(argument, &name, &settings);
    if (!error.isEmpty())
        return error;
    if (!addDirect(book, name, channelName, settings))
        return QStringLiteral("Корреспондент \"%1\" не добавлен: имя пустое или повторяется.").arg(name);
    return QString();
}

// The book of one station of a demo of several, from the arguments after the program name.
QString fillStationBook(CAbonentsModel &book, const QStringList &args)
{
    for (int i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage();
        const QString &option = args.at(i);
        const QString &value = args.at(i + 1);
        if (option == QLatin1String("--own")) {
            book.setOwnAbonentName(value);
        } else if (option == QLatin1String("--peer") || option == QLatin1String("--broker-peer")) {
            const QString error = option == QLatin1String("--peer") ? addPeer(book, value, QStringLiteral("IP"), parsePeer)
                                                                    : addPeer(book, value, QStringLiteral("AMQP"), parseBrokerPeer);
            if (!error.isEmpty())
                return error;
        } else if (option == QLatin1String("--transit")) {
            const QString name = value.section(QLatin1Char('='), 0, 0).trimmed();
            const QString via = value.section(QLatin1Char('='), 1).trimmed();
            if (name.isEmpty() || !book.abonent(Global::nameKey(via)))
                return QStringLiteral("Неверный корреспондент \"%1\": узел транзита должен быть указан раньше. ").arg(value) + usage();
            if (!book.addAbonent(name, TransitConnection, via, {}, CAbonentsModel::transitSettingsSummary(via)).isValid())
                return QStringLiteral("Корреспондент \"%1\" не добавлен: имя пустое или повторяется.").arg(name);
        } else {
            return usage();
        }
    }
    if (book.ownAbonentKey().isEmpty())
        return QStringLiteral("Не указано имя своего абонента (--own). ") + usage();
    if (book.abonent(book.ownAbonentKey()))
        return QStringLiteral("Свой абонент \"%1\" не может быть своим корреспондентом.").arg(book.ownAbonentName());
    return QString();
}

} // namespace

int main(int argc, char *argv[])
{
    Platform::restrictFileCreationMask();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nirta-demoabonents"));

    // The arguments are checked before anything is looked at, so that a mistake in them is
    // told even when the book is already there.
    CAbonentsModel book;
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        fillSingleStationBook(book);
    } else {
        const QString error = fillStationBook(book, args);
        if (!error.isEmpty()) {
            print(stderr, error);
            return 2;
        }
    }

    if (QFileInfo::exists(Global::abonentsFile())) {
        print(stdout, QStringLiteral("Адресная книга уже есть: %1").arg(Global::abonentsFile()));
        return 0;
    }
    QString error = book.saveAbonents();
    if (error.isEmpty())
        error = book.saveGroups();
    if (!error.isEmpty()) {
        print(stderr, QStringLiteral("Не удалось записать адресную книгу. %1").arg(error));
        return 1;
    }
    print(stdout, QStringLiteral("Записана адресная книга: %1").arg(Global::abonentsFile()));
    return 0;
}
