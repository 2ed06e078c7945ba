// Gives a demo installation an address book, so that the operator can compose at once: the
// own abonent, a few correspondents and a group. Writes abonents.conf and groups.conf of the
// installation it is run from (the parent of its directory), and only when there is no
// abonents.conf yet: an address book the operator has edited is never replaced.
// Usage: nirta-demoabonents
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

// One IP channel, with the settings the IP channel's plug-in edits.
void addDirect(CAbonentsModel &book, const QString &name, const QString &address)
{
    IpChannelSettings ip;
    ip.host = address;
    CAbonentsModel::Channel channel;
    channel.id = IpChannelSettings::channelType;
    channel.settings = ip.toBlob();
    book.addAbonent(name, DirectConnection, QString(), {channel},
                    CAbonentsModel::directSettingsSummary({{QStringLiteral("IP"), ip.shortDescription()}}));
}

} // namespace

int main(int argc, char *argv[])
{
    Platform::restrictFileCreationMask();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nirta-demoabonents"));

    if (QFileInfo::exists(Global::abonentsFile())) {
        print(stdout, QStringLiteral("Адресная книга уже есть: %1").arg(Global::abonentsFile()));
        return 0;
    }
    CAbonentsModel book;
    book.setOwnAbonentName(QStringLiteral("Пост-1"));
    addDirect(book, QStringLiteral("Пост-2"), QStringLiteral("10.0.0.2"));
    addDirect(book, QStringLiteral("Пост-3"), QStringLiteral("10.0.0.3"));
    addDirect(book, QStringLiteral("Узел Север"), QStringLiteral("10.0.1.1"));
    book.addAbonent(QStringLiteral("Пост-4"), TransitConnection, QStringLiteral("Узел Север"), {},
                    CAbonentsModel::transitSettingsSummary(QStringLiteral("Узел Север")));
    const QModelIndex group = book.addGroup();
    book.setData(group, QStringLiteral("Все посты"));
    book.addAbonentsToGroup(group, {QStringLiteral("Пост-2"), QStringLiteral("Пост-3"), QStringLiteral("Пост-4")});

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
