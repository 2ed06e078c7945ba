#pragma once

#include <QByteArray>
#include <QString>

// How an abonent is reached over the IP channel: the host and port of the correspondent
// station's transport, the SHA-256 fingerprint of that station's certificate (the only
// proof of who answers there: stations speak TLS and recognise each other by it), and a
// note for the operator. The address book keeps the bytes for each abonent's IP channel;
// the channel's plug-in edits them and the transport reads them. They may come from another
// station (an address-book export): the reader is bounded.
//
// Version 1 had no fingerprint; it still reads, as settings without one. Writing always
// gives the current version.
struct IpChannelSettings
{
    static constexpr int channelType = 1;
    static constexpr qint32 version = 2;
    static constexpr int maxHostLength = 255;
    static constexpr int maxDescriptionLength = 1024;
    static constexpr int fingerprintSize = 32;

    QString host;
    quint16 port = 18020;
    QString description;
    QByteArray fingerprint; // fingerprintSize bytes, or empty when not given

    QByteArray toBlob() const;
    // An error text for bytes that are not settings of a known version, empty on success.
    static QString fromBlob(const QByteArray &blob, IpChannelSettings *settings);
    // What is missing for the settings to reach a station, empty when they do. The
    // fingerprint is not part of it: a station without one is still a correspondent, only
    // one the transport will not talk to (and says so).
    QString validate() const;
    // What is wrong with the fingerprint for the transport to trust the station.
    QString validateFingerprint() const;
    // "host:port", the abonent's summary.
    QString shortDescription() const;
    // The same station: the same host (letters in any case) and port, or the same
    // certificate.
    bool sameStation(const IpChannelSettings &other) const;

    // A fingerprint as the operator sees it: 32 pairs of upper-case hex digits joined by
    // colons, as certificate tools print them.
    static QString fingerprintText(const QByteArray &fingerprint);
    // Reads a fingerprint typed or pasted by the operator: hex digits in either case, with
    // or without colons and spaces, and a "SHA256 Fingerprint=" label in front is passed
    // over. Empty text gives an empty fingerprint; an error text when it is not one.
    static QString parseFingerprint(const QString &text, QByteArray *fingerprint);
};
