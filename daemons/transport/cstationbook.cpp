#include "daemons/transport/cstationbook.h"

#include "formats/ipchannelsettings.h"

QString CStationBook::load()
{
    QString error = m_book.loadAbonents();
    if (error.isEmpty())
        error = m_book.loadGroups();
    buildLinks();
    return error;
}

void CStationBook::setBook(const CAbonentsModel &book)
{
    m_book.copy(book);
    buildLinks();
}

void CStationBook::buildLinks()
{
    m_links.clear();
    for (const CAbonentsModel::TopLevelAbonentNode *abonent : m_book.abonents()) {
        if (abonent->key == ownKey() || abonent->connectionType != DirectConnection)
            continue;
        // The first enabled IP channel whose settings can be used is the one in use.
        for (const CAbonentsModel::Channel &channel : abonent->channels) {
            IpChannelSettings ip;
            if (channel.id != IpChannelSettings::channelType || !channel.enabled
                || !IpChannelSettings::fromBlob(channel.settings, &ip).isEmpty() || !ip.validate().isEmpty())
                continue;
            m_links << Link{abonent->key, abonent->name, ip.host.trimmed(), ip.port, ip.fingerprint};
            break;
        }
    }
}

QString CStationBook::nameOf(const QString &key) const
{
    if (const auto *abonent = m_book.abonent(key))
        return abonent->name;
    if (const auto *group = m_book.group(key))
        return group->name;
    return key == ownKey() ? ownName() : key;
}

QStringList CStationBook::stationsOf(const QString &receiverKey) const
{
    if (receiverKey.isEmpty() || receiverKey == ownKey())
        return {};
    if (m_book.abonent(receiverKey))
        return {receiverKey};
    QStringList stations;
    if (const CAbonentsModel::Node *group = m_book.group(receiverKey)) {
        for (const CAbonentsModel::Node *member : group->children) {
            if (m_book.abonent(member->key) && member->key != ownKey() && !stations.contains(member->key))
                stations << member->key;
        }
    }
    return stations;
}

const CStationBook::Link *CStationBook::link(const QString &key) const
{
    for (const Link &l : m_links) {
        if (l.key == key)
            return &l;
    }
    return nullptr;
}

CStationBook::Route CStationBook::route(const QString &stationKey) const
{
    Route r;
    const CAbonentsModel::TopLevelAbonentNode *abonent = m_book.abonent(stationKey);
    if (!abonent || stationKey == ownKey()) {
        r.why = QStringLiteral("Абонент '%1' не найден в списке абонентов").arg(nameOf(stationKey));
        return r;
    }
    QString hopKey = stationKey;
    if (abonent->connectionType == TransitConnection) {
        const auto *transit = m_book.abonent(abonent->transitKey);
        if (!transit || transit->connectionType != DirectConnection || transit->key == ownKey()) {
            r.why = QStringLiteral("Абонент '%1' доступен через '%2', который не связан с нами напрямую")
                        .arg(abonent->name, abonent->transitName);
            return r;
        }
        hopKey = transit->key;
    }
    const Link *l = link(hopKey);
    if (!l) {
        r.why = QStringLiteral("У абонента '%1' нет включенного канала IP с адресом узла").arg(nameOf(hopKey));
        return r;
    }
    r.hop = l->key;
    r.hopName = l->name;
    r.host = l->host;
    r.port = l->port;
    return r;
}
