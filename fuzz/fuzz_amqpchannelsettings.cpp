// The AMQP channel's settings as they come from outside: an abonent's settings from another
// station's address book, the station's amqpChannel.conf, the password's file and a broker
// URL. The first byte picks the reader (its value modulo 4); the rest is its input. What a
// reader accepts stays within its bounds and writes back what reads the same again.

#include "formats/amqpchannelsettings.h"
#include "formats/conffile.h"
#include "fuzz/fuzzsupport.h"

namespace {

// ReaderCount is the modulus for the first byte, so byte 5 gives 5 % 4 = 1, ChannelFile.
enum Reader { AbonentBlob, ChannelFile, Password, BrokerUrl, ReaderCount };

// A seed is the reader's number as one byte, then that reader's input.
QByteArray seed(Reader reader, const QByteArray &input)
{
    return QByteArray(1, char(reader)) + input;
}

// Accepted abonent settings must keep within the station id and description bounds and write back
// the exact input bytes.
void checkAbonent(const QByteArray &input)
{
    AmqpAbonentSettings read;
    if (!AmqpAbonentSettings::fromBlob(input, &read).isEmpty())
        return;
    // An input that is rejected returns above, so only accepted settings are held to these bounds.
    if (read.stationId.size() > AmqpNames::maxStationIdLength || read.description.size() > AmqpAbonentSettings::maxDescriptionLength)
        fuzzFailure("abonent settings beyond their bounds were taken");
    if (read.toBlob() != input)
        fuzzFailure("accepted abonent settings do not write back the same bytes");
}

// An accepted channel file must keep within the URL count and text bounds and must read back from
// its own output.
void checkChannelFile(const QByteArray &input)
{
    AmqpChannelSettings read;
    if (!AmqpChannelSettings::fromFile(input, &read).isEmpty())
        return;
    if (read.urls.size() > AmqpChannelSettings::maxUrls || read.stationId.size() > AmqpNames::maxStationIdLength)
        fuzzFailure("a channel file beyond its bounds was taken");
    // The URLs and the virtual host, CA, certificate and key paths are each held to maxTextLength.
    for (const QString &text : read.urls + QStringList{read.virtualHost, read.caFile, read.certFile, read.keyFile}) {
        if (text.size() > AmqpChannelSettings::maxTextLength)
            fuzzFailure("a text beyond its bound was taken");
    }
    // What the page and the transport ask of settings they read must not fail on them.
    (void)read.validate();
    (void)read.usesTls();
    const QByteArray written = read.toFile();
    AmqpChannelSettings again;
    // The written file must be accepted again and write the same bytes once more, so writing is
    // stable after one pass.
    if (!AmqpChannelSettings::fromFile(written, &again).isEmpty() || again.toFile() != written)
        fuzzFailure("an accepted channel file does not read back");
    // Compressed bytes may differ from the input, but both files must hold the same payload when
    // uncompressed with a 1 MiB bound.
    if (ConfFile::uncompress(written, 1024 * 1024) != ConfFile::uncompress(input, 1024 * 1024))
        fuzzFailure("an accepted channel file writes back another payload");
}

void checkPassword(const QByteArray &input)
{
    QString password;
    // A password that is taken must be non-empty, free of newline and NUL, and within
    // maxPasswordLength + 2 characters.
    if (!AmqpChannelSettings::passwordFrom(input, &password).isEmpty())
        return;
    // The multi-line seed "s3cret\r\nкомментарий\n" must therefore give at most its first line, or
    // be refused.
    if (password.isEmpty() || password.contains(QLatin1Char('\n')) || password.contains(QChar(0))
        || password.size() > AmqpChannelSettings::maxPasswordLength + 2)
        fuzzFailure("a password that is not one bounded line was taken");
}

// An accepted URL must have a host and a non-zero port, and its text form must parse back to the
// same text.
void checkUrl(const QByteArray &input)
{
    AmqpBrokerUrl url;
    if (!AmqpBrokerUrl::parse(QString::fromUtf8(input), &url).isEmpty())
        return;
    if (url.host.isEmpty() || url.port == 0)
        fuzzFailure("a URL without host or port was taken");
    AmqpBrokerUrl again;
    // The two URLs are compared as text from toString, not field by field.
    if (!AmqpBrokerUrl::parse(url.toString(), &again).isEmpty() || again.toString() != url.toString())
        fuzzFailure("an accepted URL does not read back");
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    AmqpAbonentSettings abonent;
    abonent.stationId = QStringLiteral("post-2");
    abonent.description = QStringLiteral("через брокер центра");
    AmqpChannelSettings channel;
    channel.urls = QStringList{QStringLiteral("amqps://broker1.local"), QStringLiteral("amqp://[::1]:5672")};
    channel.virtualHost = QStringLiteral("nirta");
    channel.stationId = QStringLiteral("post-1");
    channel.login = AmqpChannelSettings::X509Login;
    channel.caFile = QStringLiteral("/etc/nirta/ca.pem");
    channel.certFile = QStringLiteral("/etc/nirta/station.pem");
    channel.keyFile = QStringLiteral("/etc/nirta/station.key");
    // Each reader gets two seeds: filled and default settings, a multi-line and a one-line
    // password, and one URL with a port and one without.
    return {seed(AbonentBlob, abonent.toBlob()),
            seed(AbonentBlob, AmqpAbonentSettings().toBlob()),
            seed(ChannelFile, channel.toFile()),
            seed(ChannelFile, AmqpChannelSettings().toFile()),
            seed(Password, "s3cret\r\nкомментарий\n"),
            seed(Password, "пароль"),
            seed(BrokerUrl, "amqps://broker1.local:5671"),
            seed(BrokerUrl, "amqp://[fe80::1]/")};
}

void fuzzOne(const QByteArray &input)
{
    if (input.isEmpty())
        return;
    const QByteArray rest = QByteArray::fromRawData(input.constData() + 1, input.size() - 1);
    // The uchar cast keeps a byte such as 0xFF at 255, so it maps to 255 % 4 = 3, BrokerUrl,
    // rather than a negative value.
    switch (uchar(input.at(0)) % ReaderCount) {
    case AbonentBlob:
        checkAbonent(rest);
        break;
    case ChannelFile:
        checkChannelFile(rest);
        break;
    case Password:
        checkPassword(rest);
        break;
    // The default case is BrokerUrl, the only value left after the modulus.
    default:
        checkUrl(rest);
        break;
    }
}
