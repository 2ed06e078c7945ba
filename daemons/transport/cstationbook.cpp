/*
 * Keeps a copy of the address book and derives from it a flat list of direct links, one per
 * correspondent and usable channel type, that routing and the channels look things up in. load()
 * and setBook() both replace the book and rebuild the links at once, so later lookups always see
 * the book and its links in step. route() resolves a station to the directly reached hop,
 * following one transit step, and takes the hop's sending link. stationsOf() expands a group into
 * its member stations. Every lookup is a linear scan of the book or of the link list.
 */
#include "daemons/transport/cstationbook.h"

#include "formats/amqpchannelsettings.h"
#include "formats/ipchannelsettings.h"

#include <QSet>

QString CStationBook::load()
{
    // Groups are read only when the abonents loaded. The links are rebuilt either way, so after a
    // failed load they match whatever the book now holds, and the caller gets the first error.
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
    // Only directly connected abonents other than the own station get links; transit abonents are
    // reached through their transit station in route().
    for (const CAbonentsModel::TopLevelAbonentNode *abonent : m_book.abonents()) {
        if (abonent->key == ownKey() || abonent->connectionType != DirectConnection)
            continue;
        // Per channel type the first enabled channel whose settings can be used; the first
        // of them all is the one messages go out on.
        QSet<int> found;
        for (const CAbonentsModel::Channel &channel : abonent->channels) {
            // found holds the channel types that already have a link for this abonent: a second
            // enabled IP channel, for one, is skipped, so an abonent has at most one link per
            // type.
            if (!channel.enabled || found.contains(channel.id))
                continue;
            Link link;
            link.key = abonent->key;
            link.name = abonent->name;
            link.channel = channel.id;
            IpChannelSettings ip;
            AmqpAbonentSettings amqp;
            // A channel counts only when its settings blob parses and validates; the IP host is
            // kept with surrounding spaces trimmed.
            if (channel.id == IpChannelSettings::channelType && IpChannelSettings::fromBlob(channel.settings, &ip).isEmpty()
                && ip.validate().isEmpty()) {
                link.host = ip.host.trimmed();
                link.port = ip.port;
                link.fingerprint = ip.fingerprint;
            } else if (channel.id == AmqpAbonentSettings::channelType
                       && AmqpAbonentSettings::fromBlob(channel.settings, &amqp).isEmpty() && amqp.validate().isEmpty()) {
                link.stationId = amqp.stationId;
            } else {
                // Unknown channel types and bad settings add no link and cannot take the sending
                // role.
                continue;
            }
            // Example: channels AMQP with bad settings, then IP, then a valid AMQP give IP
            // sending=true and the second AMQP sending=false.
            link.sending = found.isEmpty();
            found.insert(channel.id);
            m_links << link;
        }
    }
}

QString CStationBook::nameOf(const QString &key) const
{
    if (const auto *abonent = m_book.abonent(key))
        return abonent->name;
    if (const auto *group = m_book.group(key))
        return group->name;
    // Abonents are looked up before groups, so a key used by both names the abonent; an unknown
    // key comes back unchanged.
    return key == ownKey() ? ownName() : key;
}

QStringList CStationBook::stationsOf(const QString &receiverKey) const
{
    if (receiverKey.isEmpty() || receiverKey == ownKey())
        return {};
    // A single abonent stands for itself even when it is not directly connected. Only groups are
    // expanded, one level of children deep, with duplicates, the own station and members that are
    // not abonents dropped.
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

QList<CStationBook::Link> CStationBook::links(int channel) const
{
    QList<Link> list;
    for (const Link &l : m_links) {
        if (l.channel == channel)
            list << l;
    }
    return list;
}

const CStationBook::Link *CStationBook::link(const QString &key, int channel) const
{
    for (const Link &l : m_links) {
        if (l.key == key && l.channel == channel)
            return &l;
    }
    return nullptr;
}

QString CStationBook::keyOfStationId(const QString &stationId) const
{
    for (const Link &l : m_links) {
        if (l.channel == AmqpAbonentSettings::channelType && l.stationId == stationId)
            return l.key;
    }
    return QString();
}

CStationBook::Route CStationBook::route(const QString &stationKey) const
{
    Route r;
    const CAbonentsModel::TopLevelAbonentNode *abonent = m_book.abonent(stationKey);
    // The own station and unknown keys get only a reason, which names the key through nameOf().
    if (!abonent || stationKey == ownKey()) {
        r.why = QStringLiteral("Абонент '%1' не найден в списке абонентов").arg(nameOf(stationKey));
        return r;
    }
    QString hopKey = stationKey;
    // Only one transit step is followed: the transit abonent must itself be a direct
    // correspondent, so a chain of transits is refused here.
    if (abonent->connectionType == TransitConnection) {
        const auto *transit = m_book.abonent(abonent->transitKey);
        if (!transit || transit->connectionType != DirectConnection || transit->key == ownKey()) {
            r.why = QStringLiteral("Абонент '%1' доступен через '%2', который не связан с нами напрямую")
                        .arg(abonent->name, abonent->transitName);
            return r;
        }
        hopKey = transit->key;
    }
    const Link *l = nullptr;
    // buildLinks() marks at most one link per abonent as sending, so this loop finds that one if
    // there is any.
    for (const Link &candidate : m_links) {
        if (candidate.key == hopKey && candidate.sending)
            l = &candidate;
    }
    if (!l) {
        r.why = QStringLiteral("У абонента '%1' нет включенного канала IP или AMQP с настройками узла").arg(nameOf(hopKey));
        return r;
    }
    // The station id and fingerprint are not carried in the route; callers that need them look up
    // link(hop, channel).
    r.hop = l->key;
    r.hopName = l->name;
    r.channel = l->channel;
    r.host = l->host;
    r.port = l->port;
    return r;
}
