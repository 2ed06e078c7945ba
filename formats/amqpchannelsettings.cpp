/*
 * Reads, writes and checks the AMQP channel's settings: an abonent's small blob (version, station
 * id, description), broker URLs of the form amqp(s)://host:port, and the station's compressed conf
 * file, with the password read from a separate secret file. Each reader goes field by field
 * through bounded reads and requires the stream to end exactly after the last field. It assigns
 * the output only once everything has been read, so a failure leaves the caller's settings
 * untouched. validate() applies the same bounds as fromFile, so settings it accepts can be saved
 * and read back.
 */
#include "formats/amqpchannelsettings.h"

#include "formats/conffile.h"
#include "formats/datastream.h"
#include "formats/ipcstream.h"

#include <QDataStream>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString abonentDamaged = QStringLiteral("Настройки канала AMQP повреждены");
const QString fileDamaged = QStringLiteral("Не удалось расшифровать файл");

// A QString is stored as a byte length followed by UTF-16 code units, two bytes per character, so
// 64 characters allow a 128-byte length field; a longer announced length is refused before any
// allocation.
bool readText(QDataStream &in, int maxCharacters, QString *value)
{
    return Ipc::readBounded(in, quint32(maxCharacters) * 2, value);
}

} // namespace

// --- Names on the broker ----------------------------------------------------------------------

QString AmqpNames::exchangeName()
{
    return QStringLiteral("nirta.stations");
}

QString AmqpNames::queueName(const QString &stationId)
{
    return QStringLiteral("nirta.station.") + stationId;
}

bool AmqpNames::isValidStationId(const QString &id)
{
    // Built once and reused; the anchors make the whole id match, so "ab c" or a 65-character id
    // fails.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

// --- One abonent ------------------------------------------------------------------------------

QByteArray AmqpAbonentSettings::toBlob() const
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    Global::pinStream(out);
    // The field order here is the layout fromBlob expects, right after the version.
    out << version << stationId << description;
    return blob;
}

QString AmqpAbonentSettings::fromBlob(const QByteArray &blob, AmqpAbonentSettings *settings)
{
    QDataStream in(blob);
    Global::pinStream(in);
    qint32 found = 0;
    in >> found;
    if (in.status() != QDataStream::Ok)
        return abonentDamaged;
    // Only the exact current version is read; there is no older layout to fall back on.
    if (found != version)
        return QStringLiteral("Версия настроек канала AMQP %1 отличается от ожидаемой %2").arg(found).arg(version);
    AmqpAbonentSettings read;
    // atEnd rejects trailing bytes, so a blob with extra fields is called damaged rather than
    // partly read.
    if (!readText(in, AmqpNames::maxStationIdLength, &read.stationId)
        || !readText(in, maxDescriptionLength, &read.description) || !in.atEnd())
        return abonentDamaged;
    *settings = read;
    return QString();
}

QString AmqpAbonentSettings::validate() const
{
    if (stationId.trimmed().isEmpty())
        return QStringLiteral("Не указан идентификатор станции на брокере");
    if (!AmqpNames::isValidStationId(stationId))
        return QStringLiteral("Идентификатор станции на брокере может состоять только из латинских букв, цифр, "
                              "знаков \"_\" и \"-\" (не более %1)")
            .arg(AmqpNames::maxStationIdLength);
    return QString();
}

QString AmqpAbonentSettings::shortDescription() const
{
    return QStringLiteral("брокер: %1").arg(stationId);
}

bool AmqpAbonentSettings::sameStation(const AmqpAbonentSettings &other) const
{
    // Two empty ids never count as the same station.
    return !stationId.isEmpty() && stationId == other.stationId;
}

// --- A broker's URL ---------------------------------------------------------------------------

QString AmqpBrokerUrl::toString() const
{
    const QString shownHost = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1://%2:%3").arg(tls ? QStringLiteral("amqps") : QStringLiteral("amqp"), shownHost).arg(port);
}

QString AmqpBrokerUrl::parse(const QString &text, AmqpBrokerUrl *url)
{
    const QString trimmed = text.trimmed();
    const QUrl parsed(trimmed, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("amqp") && scheme != QLatin1String("amqps")) || parsed.host().isEmpty())
        return QStringLiteral("Адрес брокера '%1' должен иметь вид amqp://узел:порт или amqps://узел:порт").arg(trimmed);
    if (!parsed.userInfo().isEmpty())
        return QStringLiteral("В адресе брокера '%1' не указывают имя и пароль: они задаются отдельно").arg(trimmed);
    if ((!parsed.path().isEmpty() && parsed.path() != QLatin1String("/")) || parsed.hasQuery() || parsed.hasFragment())
        return QStringLiteral("Адрес брокера '%1' должен иметь вид amqp://узел:порт или amqps://узел:порт").arg(trimmed);
    AmqpBrokerUrl read;
    read.tls = scheme == QLatin1String("amqps");
    read.host = parsed.host();
    read.port = quint16(parsed.port(read.tls ? 5671 : 5672));
    if (read.port == 0)
        return QStringLiteral("В адресе брокера '%1' неверный порт").arg(trimmed);
    *url = read;
    return QString();
}

// --- The channel as a whole -------------------------------------------------------------------

QByteArray AmqpChannelSettings::toFile() const
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    Global::pinStream(out);
    // The written order is the order fromFile reads; qCompress puts the 4-byte length in front
    // that ConfFile::uncompress checks.
    out << version << urls << virtualHost << stationId << login << caFile << certFile << keyFile;
    return qCompress(payload);
}

QString AmqpChannelSettings::fromFile(const QByteArray &data, AmqpChannelSettings *settings)
{
    // The file holds a few short fields, so a payload announced above 1 MiB is treated as damage.
    const QByteArray payload = ConfFile::uncompress(data, 1024 * 1024);
    if (payload.isEmpty())
        return fileDamaged;
    QDataStream in(payload);
    Global::pinStream(in);
    QString error = ConfFile::checkVersion(in, version, fileDamaged);
    if (!error.isEmpty())
        return error;
    AmqpChannelSettings read;
    qint32 count = 0;
    in >> count;
    // The URL list is read as its count and then each string; more than maxUrls entries is
    // refused, as validate also refuses it.
    if (in.status() != QDataStream::Ok || count < 0 || count > maxUrls)
        return fileDamaged;
    for (qint32 i = 0; i < count; ++i) {
        QString url;
        if (!readText(in, maxTextLength, &url))
            return fileDamaged;
        read.urls << url;
    }
    if (!readText(in, maxTextLength, &read.virtualHost) || !readText(in, AmqpNames::maxStationIdLength, &read.stationId))
        return fileDamaged;
    in >> read.login;
    // Only the two known login values are accepted; caFile, certFile and keyFile follow, and
    // nothing may remain after keyFile.
    if (in.status() != QDataStream::Ok || (read.login != PasswordLogin && read.login != X509Login)
        || !readText(in, maxTextLength, &read.caFile) || !readText(in, maxTextLength, &read.certFile)
        || !readText(in, maxTextLength, &read.keyFile) || !in.atEnd())
        return fileDamaged;
    *settings = read;
    return QString();
}

QList<AmqpBrokerUrl> AmqpChannelSettings::brokerUrls() const
{
    QList<AmqpBrokerUrl> list;
    // URLs that fail to parse are skipped, so the list may be shorter than urls, or empty.
    for (const QString &text : urls) {
        AmqpBrokerUrl url;
        if (AmqpBrokerUrl::parse(text, &url).isEmpty())
            list << url;
    }
    return list;
}

bool AmqpChannelSettings::usesTls() const
{
    // One amqps URL in the list is enough for the channel to need TLS settings.
    for (const AmqpBrokerUrl &url : brokerUrls()) {
        if (url.tls)
            return true;
    }
    return false;
}

QString AmqpChannelSettings::validate() const
{
    if (urls.isEmpty())
        return QStringLiteral("Не указан ни один адрес брокера");
    // What the file's reader would refuse is refused here, so that no save leaves a file
    // that cannot be read back.
    if (urls.size() > maxUrls)
        return QStringLiteral("Адресов брокеров может быть не больше %1").arg(maxUrls);
    for (const QString &text : urls) {
        AmqpBrokerUrl url;
        // An overlong URL is reported before parsing, since fromFile would refuse it.
        const QString error = text.size() > maxTextLength
            ? QStringLiteral("Адрес брокера длиннее %1 знаков").arg(maxTextLength)
            : AmqpBrokerUrl::parse(text, &url);
        if (!error.isEmpty())
            return error;
    }
    // Only the first 40 characters of an overlong value go into the message.
    for (const QString *text : {&virtualHost, &caFile, &certFile, &keyFile}) {
        if (text->size() > maxTextLength)
            return QStringLiteral("Значение '%1…' длиннее %2 знаков").arg(text->left(40)).arg(maxTextLength);
    }
    if (virtualHost.isEmpty())
        return QStringLiteral("Не указан виртуальный узел брокера");
    if (!AmqpNames::isValidStationId(stationId))
        return QStringLiteral("Не указан или неверен идентификатор этой станции на брокере");
    if (login != PasswordLogin && login != X509Login)
        return QStringLiteral("Неизвестный способ входа на брокер");
    // Computed from the parsed URLs only, which all passed the loop above.
    const bool tls = usesTls();
    if (login == X509Login && !tls)
        return QStringLiteral("Вход по сертификату возможен только по адресам amqps://");
    if (tls && caFile.isEmpty())
        return QStringLiteral("Для адресов amqps:// нужен сертификат удостоверяющего центра брокеров");
    // Certificate and key go in pairs: giving one requires the other, and x509 login requires
    // both; for example, password login with a certFile but no keyFile is refused.
    if ((login == X509Login || !certFile.isEmpty() || !keyFile.isEmpty()) && (certFile.isEmpty() || keyFile.isEmpty()))
        return QStringLiteral("Нужны и сертификат, и ключ станции");
    return QString();
}

QString AmqpChannelSettings::passwordFrom(const QByteArray &secret, QString *password)
{
    // The bound allows maxPasswordLength bytes plus a "\r\n" line end, 1026 bytes in all.
    if (secret.size() > maxPasswordLength + 2)
        return QStringLiteral("Пароль в файле %1 слишком длинный").arg(secretFileName());
    // Only the first line counts: "secret\r\nrest" gives "secret", with the carriage return of a
    // CRLF line end dropped.
    QByteArray line = secret;
    const int end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        return QStringLiteral("В файле %1 нет пароля").arg(secretFileName());
    // The login sends the password between NUL bytes, and a conversion would stop at one,
    // leaving a shorter password or none.
    if (line.contains('\0'))
        return QStringLiteral("Пароль в файле %1 поврежден: в нем нулевой байт").arg(secretFileName());
    *password = QString::fromUtf8(line.constData(), line.size());
    return QString();
}
