#pragma once

#include <QByteArray>
#include <QString>

// How an abonent is reached over the IP channel: the host and port of the correspondent
// station's transport, and a note for the operator. The address book keeps the bytes for
// each abonent's IP channel; the channel's plug-in edits them and the transport reads them.
// They may come from another station (an address-book export): the reader is bounded.
struct IpChannelSettings
{
    static constexpr int channelType = 1;
    static constexpr qint32 version = 1;
    static constexpr int maxHostLength = 255;
    static constexpr int maxDescriptionLength = 1024;

    QString host;
    quint16 port = 18020;
    QString description;

    QByteArray toBlob() const;
    // An error text for bytes that are not settings of this version, empty on success.
    static QString fromBlob(const QByteArray &blob, IpChannelSettings *settings);
    // What is missing for the settings to reach a station, empty when they do.
    QString validate() const;
    // "host:port", the abonent's summary.
    QString shortDescription() const;
    // The same station: the same host (letters in any case) and port.
    bool sameStation(const IpChannelSettings &other) const;
};
