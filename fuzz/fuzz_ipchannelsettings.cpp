// An abonent's IP channel settings from another station's address book: what the reader
// takes writes back into the same bytes.

#include "formats/ipchannelsettings.h"
#include "fuzz/fuzzsupport.h"

QList<QByteArray> fuzzSeeds()
{
    IpChannelSettings settings;
    settings.host = QStringLiteral("10.0.0.2");
    settings.description = QStringLiteral("основной");
    IpChannelSettings empty;
    return {settings.toBlob(), empty.toBlob()};
}

void fuzzOne(const QByteArray &input)
{
    IpChannelSettings read;
    if (!IpChannelSettings::fromBlob(input, &read).isEmpty())
        return;
    if (read.host.size() > IpChannelSettings::maxHostLength || read.description.size() > IpChannelSettings::maxDescriptionLength)
        fuzzFailure("settings beyond their bounds were taken");
    if (read.toBlob() != input)
        fuzzFailure("accepted settings do not write back the same bytes");
}
