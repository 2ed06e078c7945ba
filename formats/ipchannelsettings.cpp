#include "formats/ipchannelsettings.h"

#include "formats/datastream.h"

#include <QDataStream>

QByteArray IpChannelSettings::toBlob() const
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << version << host << port << description;
    return blob;
}

QString IpChannelSettings::fromBlob(const QByteArray &blob, IpChannelSettings *settings)
{
    // A string's length is checked before it is read, so a hostile length allocates nothing.
    QDataStream in(blob);
    Global::pinStream(in);
    qint32 found = 0;
    in >> found;
    if (in.status() != QDataStream::Ok)
        return QStringLiteral("Настройки канала IP повреждены");
    if (found != version)
        return QStringLiteral("Версия настроек канала IP %1 отличается от ожидаемой %2").arg(found).arg(version);
    const auto boundedString = [&in](int maxLength, QString *value) {
        if (in.device()->bytesAvailable() < 4)
            return false;
        const QByteArray length = in.device()->peek(4);
        const quint32 bytes = (quint32(uchar(length[0])) << 24) | (quint32(uchar(length[1])) << 16)
            | (quint32(uchar(length[2])) << 8) | quint32(uchar(length[3]));
        if (bytes != 0xffffffffu && bytes > quint32(maxLength) * 2)
            return false;
        in >> *value;
        return in.status() == QDataStream::Ok;
    };
    IpChannelSettings read;
    if (!boundedString(maxHostLength, &read.host))
        return QStringLiteral("Настройки канала IP повреждены");
    in >> read.port;
    if (in.status() != QDataStream::Ok || !boundedString(maxDescriptionLength, &read.description) || !in.atEnd())
        return QStringLiteral("Настройки канала IP повреждены");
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

QString IpChannelSettings::shortDescription() const
{
    return QStringLiteral("%1:%2").arg(host.trimmed()).arg(port);
}

bool IpChannelSettings::sameStation(const IpChannelSettings &other) const
{
    return port == other.port && host.trimmed().compare(other.host.trimmed(), Qt::CaseInsensitive) == 0;
}
