// An abonent's IP channel settings from another station's address book: what the reader
// takes of the current version writes back into the same bytes, and what it takes of the
// first version (no fingerprint) writes the current version, which reads back the same.

#include "formats/datastream.h"
#include "formats/ipchannelsettings.h"
#include "fuzz/fuzzsupport.h"

#include <QDataStream>

QList<QByteArray> fuzzSeeds()
{
    IpChannelSettings settings;
    settings.host = QStringLiteral("10.0.0.2");
    settings.description = QStringLiteral("основной");
    IpChannelSettings pinned = settings;
    pinned.fingerprint = QByteArray(IpChannelSettings::fingerprintSize, '\x5a');
    IpChannelSettings empty;
    QByteArray first;
    QDataStream out(&first, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << qint32(1) << settings.host << settings.port << settings.description;
    return {settings.toBlob(), pinned.toBlob(), empty.toBlob(), first};
}

void fuzzOne(const QByteArray &input)
{
    IpChannelSettings read;
    if (!IpChannelSettings::fromBlob(input, &read).isEmpty())
        return;
    if (read.host.size() > IpChannelSettings::maxHostLength || read.description.size() > IpChannelSettings::maxDescriptionLength)
        fuzzFailure("settings beyond their bounds were taken");
    if (!read.fingerprint.isEmpty() && read.fingerprint.size() != IpChannelSettings::fingerprintSize)
        fuzzFailure("a fingerprint of the wrong size was taken");
    const QByteArray written = read.toBlob();
    if (input.startsWith(QByteArray("\0\0\0\x01", 4))) {
        IpChannelSettings again;
        if (!read.fingerprint.isEmpty() || !IpChannelSettings::fromBlob(written, &again).isEmpty() || again.host != read.host
            || again.port != read.port || again.description != read.description || !again.fingerprint.isEmpty())
            fuzzFailure("first-version settings do not carry over into the current version");
        return;
    }
    if (written != input)
        fuzzFailure("accepted settings do not write back the same bytes");
}
