/*
 * Serialises an abonent's IP channel settings to and from the address book's blob, and turns
 * certificate fingerprints between their 32 raw bytes and the colon-separated hex the operator
 * reads or types. fromBlob reads both layouts, version 1 without a fingerprint and version 2 with
 * one. It fills the output only after the whole blob has been read with no trailing bytes.
 */
#include "formats/ipchannelsettings.h"

#include "formats/datastream.h"
#include "formats/ipcstream.h"

#include <QDataStream>
#include <QRegularExpression>

namespace {

const QString damaged = QStringLiteral("Настройки канала IP повреждены");

} // namespace

QByteArray IpChannelSettings::toBlob() const
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << version << host << port << description << fingerprint;
    return blob;
}

QString IpChannelSettings::fromBlob(const QByteArray &blob, IpChannelSettings *settings)
{
    QDataStream in(blob);
    Global::pinStream(in);
    qint32 found = 0;
    in >> found;
    if (in.status() != QDataStream::Ok)
        return damaged;
    // Version 1 blobs end after the description; both versions are accepted.
    if (found != 1 && found != version)
        return QStringLiteral("Версия настроек канала IP %1 отличается от ожидаемой %2").arg(found).arg(version);
    IpChannelSettings read;
    // Host and description are bounded as UTF-16 byte lengths, two bytes per character.
    if (!Ipc::readBounded(in, quint32(maxHostLength) * 2, &read.host))
        return damaged;
    in >> read.port;
    if (in.status() != QDataStream::Ok || !Ipc::readBounded(in, quint32(maxDescriptionLength) * 2, &read.description))
        return damaged;
    if (found >= 2) {
        // A fingerprint is whole or absent: a cut one would never match and only mislead.
        if (!Ipc::readBounded(in, fingerprintSize, &read.fingerprint)
            || (!read.fingerprint.isEmpty() && read.fingerprint.size() != fingerprintSize))
            return damaged;
    }
    if (!in.atEnd())
        return damaged;
    *settings = read;
    return QString();
}

QString IpChannelSettings::validate() const
{
    if (host.trimmed().isEmpty())
        return QStringLiteral("Не указан адрес узла");
    if (port == 0)
        return QStringLiteral("Не указан порт узла");
    return QString();
}

QString IpChannelSettings::validateFingerprint() const
{
    if (fingerprint.isEmpty())
        return QStringLiteral("Не указан отпечаток сертификата узла");
    return QString();
}

QString IpChannelSettings::shortDescription() const
{
    return QStringLiteral("%1:%2").arg(host.trimmed()).arg(port);
}

bool IpChannelSettings::sameStation(const IpChannelSettings &other) const
{
    if (!fingerprint.isEmpty() && fingerprint == other.fingerprint)
        return true;
    // When fingerprints are absent or differ, the address decides: " Host.Example " and
    // "host.example" on the same port match.
    return port == other.port && host.trimmed().compare(other.host.trimmed(), Qt::CaseInsensitive) == 0;
}

QString IpChannelSettings::fingerprintText(const QByteArray &fingerprint)
{
    // 32 bytes give 64 upper-case hex digits in 32 colon-joined pairs, such as "AB:01:…".
    return QString::fromLatin1(fingerprint.toHex(':').toUpper());
}

QString IpChannelSettings::parseFingerprint(const QString &text, QByteArray *fingerprint)
{
    QString digits = text;
    // Everything up to the first '=' is dropped, so a label such as "SHA256 Fingerprint=" is
    // ignored.
    const int label = digits.indexOf(QLatin1Char('='));
    if (label >= 0)
        digits = digits.mid(label + 1);
    digits.remove(QLatin1Char(':'));
    digits.remove(QRegularExpression(QStringLiteral("\\s")));
    // Input that is blank once the separators are removed clears the fingerprint without an error.
    if (digits.isEmpty()) {
        fingerprint->clear();
        return QString();
    }
    // Exactly 64 hex digits, which decode to fingerprintSize bytes.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!hex.match(digits).hasMatch())
        return QStringLiteral("Отпечаток сертификата должен состоять из 64 шестнадцатеричных цифр (можно через двоеточие)");
    *fingerprint = QByteArray::fromHex(digits.toLatin1());
    return QString();
}
