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
//   ... [--transit NAME=VIA]...
//       a correspondent reached through the correspondent VIA (given before it)
#include "abonents/cabonentsmodel.h"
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

// One IP channel, with the settings the IP channel's plug-in edits. False when the name has
// no key or its key is taken.
bool addDirect(CAbonentsModel &book, const QString &name, const IpChannelSettings &ip)
{
    CAbonentsModel::Channel channel;
    channel.id = IpChannelSettings::channelType;
    channel.settings = ip.toBlob();
    return book
        .addAbonent(name, DirectConnection, QString(), {channel},
                    CAbonentsModel::directSettingsSummary({{QStringLiteral("IP"), ip.shortDescription()}}))
        .isValid();
}

void addDirect(CAbonentsModel &book, const QString &name, const QString &address)
{
    IpChannelSettings ip;
    ip.host = address;
    addDirect(book, name, ip);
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
                          "[--transit ИМЯ=ЧЕРЕЗ]...]");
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
        } else if (option == QLatin1String("--peer")) {
            QString name;
            IpChannelSettings ip;
            const QString error = parsePeer(value, &name, &ip);
            if (!error.isEmpty())
                return error;
            if (!addDirect(book, name, ip))
                return QStringLiteral("Корреспондент \"%1\" не добавлен: имя пустое или повторяется.").arg(name);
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
