/*
 * Writes this installation's AMQP channel settings: the settings file and, beside it, a secret
 * file with the station's password, or no secret file for certificate login. writeStation builds
 * and validates the settings and reads the password before the settings directory is opened. It
 * then writes the secret through writeSecret and the settings through Global::safeSavingAt, both
 * relative to the same open directory descriptor.
 */
#include "daemons/tools/brokersetupcommands.h"

#include "core/global.h"
#include "formats/amqpchannelsettings.h"
#include "platform/safefs.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The secret goes into a file made new with mode 0600 (never through a link or into a
// file someone else made), which then replaces the old one in one rename.
QString writeSecret(int dirFd, const QString &password)
{
    const QString name = AmqpChannelSettings::secretFileName();
    const QString temporary = name + QStringLiteral(".new");
    const QString shown = Global::settingsDir().filePath(name);
    // A .new file left over from an earlier run is removed first, so the create below starts with
    // no file of that name.
    QString error = SafeFs::removeFileAt(dirFd, temporary);
    SafeFs::Fd file;
    if (error.isEmpty())
        error = SafeFs::createFileAt(dirFd, temporary, 0600, &file);
    if (!error.isEmpty())
        return QStringLiteral("Не удалось создать файл %1. %2").arg(shown + QStringLiteral(".new"), error);
    const QByteArray data = password.toUtf8() + '\n';
    qint64 written = 0;
    // write may store fewer bytes than asked or be interrupted by a signal; the loop retries on
    // EINTR and stops on any other error or on a zero return.
    while (written < data.size()) {
        const ssize_t n = ::write(file.get(), data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // fsync makes the new content durable before the rename puts it in place; on failure the
    // temporary file is removed and the old secret stays.
    if (written < data.size() || ::fsync(file.get()) != 0) {
        const QString reason = SafeFs::errorText(errno);
        SafeFs::removeFileAt(dirFd, temporary);
        return QStringLiteral("Не удалось записать файл %1. %2").arg(shown + QStringLiteral(".new"), reason);
    }
    // The descriptor is closed before the rename.
    file.reset();
    // renameat replaces the old secret in one step, so a reader sees either the old password or
    // the new one, never a partly written file.
    if (::renameat(dirFd, QFile::encodeName(temporary).constData(), dirFd, QFile::encodeName(name).constData()) != 0)
        return QStringLiteral("Не удалось переименовать файл %1. %2").arg(shown + QStringLiteral(".new"), SafeFs::errorText(errno));
    return QString();
}

QString absoluteFile(const QString &path, QString *absolute)
{
    // An empty path means the option was not given: there is no error, and *absolute is left as it
    // was.
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("Нет файла %1").arg(path);
    *absolute = info.absoluteFilePath();
    return QString();
}

} // namespace

QString BrokerSetup::writeStation(const CBrokerSetupOptions &options, QStringList *done)
{
    AmqpChannelSettings settings;
    // Only the first station id is used; the station command's check demands exactly one.
    settings.urls = options.urls;
    settings.virtualHost = options.vhost;
    settings.stationId = options.stations.value(0);
    settings.login = options.x509 ? AmqpChannelSettings::X509Login : AmqpChannelSettings::PasswordLogin;
    // Each step runs only while no error has been found, so the first error is the one returned.
    QString error = absoluteFile(options.caFile, &settings.caFile);
    if (error.isEmpty())
        error = absoluteFile(options.certFile, &settings.certFile);
    if (error.isEmpty())
        error = absoluteFile(options.keyFile, &settings.keyFile);
    if (error.isEmpty())
        error = settings.validate();
    QString password;
    if (error.isEmpty() && !options.x509)
        error = readPassword(options.passwordFile, &password);
    if (!error.isEmpty())
        return error;

    SafeFs::Fd dir;
    error = Global::openDir(Global::settingsDir().absolutePath(), true, &dir);
    if (!error.isEmpty())
        return QStringLiteral("Не удалось открыть каталог %1. %2").arg(Global::settingsDir().absolutePath(), error);
    // The secret first: settings that name a password login without the password would
    // have the transport fail at the broker.
    error = options.x509 ? SafeFs::removeFileAt(dir.get(), AmqpChannelSettings::secretFileName()) : writeSecret(dir.get(), password);
    if (!error.isEmpty())
        return error;
    const QString confPath = Global::settingsDir().filePath(AmqpChannelSettings::fileName());
    // The settings file is written only after the secret is in place.
    error = Global::safeSavingAt(dir.get(), confPath, AmqpChannelSettings::fileName(), settings.toFile());
    if (!error.isEmpty())
        return error;
    done->append(QStringLiteral("Записан %1: станция %2, брокеры %3, виртуальный узел %4")
                     .arg(confPath, settings.stationId, settings.urls.join(QStringLiteral(", ")), settings.virtualHost));
    done->append(options.x509 ? QStringLiteral("Вход по сертификату %1").arg(settings.certFile)
                              : QStringLiteral("Пароль записан в %1 (только для владельца)")
                                    .arg(Global::settingsDir().filePath(AmqpChannelSettings::secretFileName())));
    return QString();
}
