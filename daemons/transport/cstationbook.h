#pragma once

#include "abonents/cabonentsmodel.h"
#include "formats/ipchannelsettings.h"

#include <QList>
#include <QString>
#include <QStringList>

// The address book as the transport routes by it: who this station is, which stations a
// receiver stands for, and through which directly reached station each station is reached,
// and on which channel. Read anew whenever the operator changes the book.
//
// A directly reached correspondent may have settings for several channels: messages are
// taken from any of them, and go out on the first of its enabled channels whose settings
// can be used (the abonent's channels in the operator's order).
class CStationBook
{
public:
    // How a station is reached; why is set instead when it cannot be.
    struct Route
    {
        QString hop;     // name key of the directly reached station the message goes to
        QString hopName;
        int channel = 0; // the channel type the hop is reached on
        QString host;
        quint16 port = 0;
        QString why;
    };
    // A correspondent reached directly over a channel: one entry of the channel. On the IP
    // channel a link without a fingerprint stays in the channel (the operator sees it and is
    // told what is missing), but no connection is made or taken with it.
    struct Link
    {
        QString key;
        QString name;
        int channel = IpChannelSettings::channelType;
        // Whether the correspondent's messages go out on this channel.
        bool sending = false;
        // IP
        QString host;
        quint16 port = 0;
        QByteArray fingerprint; // SHA-256 of the station's certificate, or empty
        // AMQP: the station's id on the brokers
        QString stationId;
    };

    QString load();
    // For tests: a book built in memory.
    void setBook(const CAbonentsModel &book);

    QString ownName() const { return m_book.ownAbonentName(); }
    QString ownKey() const { return m_book.ownAbonentKey(); }
    QString nameOf(const QString &key) const;
    // The stations an abonent or a group stands for (a group's members that are abonents of
    // the book, the own station left out); empty for an unknown key.
    QStringList stationsOf(const QString &receiverKey) const;
    Route route(const QString &stationKey) const;
    // The correspondents reached directly over a channel type.
    QList<Link> links(int channel = IpChannelSettings::channelType) const;
    // The link of a directly reached station on a channel type, or nullptr.
    const Link *link(const QString &key, int channel = IpChannelSettings::channelType) const;
    // The correspondent whose AMQP link has this station id, or an empty key.
    QString keyOfStationId(const QString &stationId) const;

private:
    void buildLinks();

    CAbonentsModel m_book;
    QList<Link> m_links;
};
