/*
 * Builds a throw-away installation in a temporary directory and drives it for tests. The
 * constructor lays out bin, settings, tmp and the four level data directories, and path() resolves
 * every other name under that root. A test either points the running process at the root with
 * useInProcess, or puts build executables into bin with installExecutable and starts them with
 * environment(). Settings go into INI files under settings, and writeFreePorts picks local ports
 * and records them there, so programs started from this root stay off ports used elsewhere on the
 * machine.
 */
#include "tests/support/testinstallation.h"

#include "core/global.h"
#include "core/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>

#include <unistd.h>


TestInstallation::TestInstallation()
{
    QDir(root()).mkpath(QStringLiteral("bin"));
    QDir(root()).mkpath(QStringLiteral("settings"));
    QDir(root()).mkpath(QStringLiteral("tmp"));
    // Laid out like an installation: the programs never make a level's directory.
    for (int level = 0; level < 4; ++level)
        QDir(root()).mkpath(QStringLiteral("data/%1").arg(level));
}

QString TestInstallation::binDir() const
{
    return path(QStringLiteral("bin"));
}

QString TestInstallation::path(const QString &relative) const
{
    return QDir(root()).absoluteFilePath(relative);
}

QString TestInstallation::tmpDir() const
{
    return path(QStringLiteral("tmp"));
}

void TestInstallation::useInProcess() const
{
    Global::setAppDirForTesting(binDir());
}

QString TestInstallation::buildBinDir()
{
    return QStringLiteral(NIRTA_BIN_DIR);
}

QString TestInstallation::installExecutable(const QString &name) const
{
    // Any earlier file is removed first, because link fails when the target exists. A hard link is
    // tried first; when it fails, for example across file systems, the file is copied and given
    // the permissions of the original.
    const auto install = [this](const QString &file) {
        const QString from = QDir(buildBinDir()).absoluteFilePath(file);
        const QString to = QDir(binDir()).absoluteFilePath(file);
        QFile::remove(to);
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            QFile::copy(from, to);
            QFile(to).setPermissions(QFile(from).permissions());
        }
        return to;
    };
    // The interface plays its sounds through the library beside it.
    if (name == QLatin1String("nirta"))
        install(QStringLiteral("nirtasound.so"));
    return install(name);
}

void TestInstallation::writeIni(const QString &file, const QVariantMap &values) const
{
    // A key with a group, such as Ports/transportIpc, lands in that INI section. sync writes the
    // file before the reload below, so the reread sees the new values.
    QSettings ini(path(QStringLiteral("settings/") + file), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        ini.setValue(it.key(), it.value());
    ini.sync();
    // The program keeps what it read; an in-process test makes it read the file again.
    CSettingsFile::reloadAll();
}

QVariant TestInstallation::readIni(const QString &file, const QString &key) const
{
    QSettings ini(path(QStringLiteral("settings/") + file), QSettings::IniFormat);
    return ini.value(key);
}

QProcessEnvironment TestInstallation::environment() const
{
    // Inherits the test's own variables; only TMPDIR and the Qt platform plugin are overridden.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmpDir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

quint16 TestInstallation::freePort()
{
    // Port 0 lets the system choose a port. The server closes when it goes out of scope, so the
    // port was free but is not reserved, and another process may take it before the caller binds
    // it.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

TestInstallation::Ports TestInstallation::writeFreePorts() const
{
    // Held open together, so that they are all different.
    QTcpServer a, b, c, d;
    a.listen(QHostAddress::LocalHost, 0);
    b.listen(QHostAddress::LocalHost, 0);
    c.listen(QHostAddress::LocalHost, 0);
    d.listen(QHostAddress::LocalHost, 0);
    // The fields take the servers' ports in listen order, a to d.
    const Ports ports{a.serverPort(), b.serverPort(), c.serverPort(), d.serverPort()};
    // A transport without a scenario is a station: it listens for other stations on this
    // machine only.
    writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Ports/singleAppIpcPort"), ports.singleApp},
                                              {QStringLiteral("Ports/securityDaemonIpc"), ports.security},
                                              {QStringLiteral("Ports/transportIpc"), ports.transport},
                                              {QStringLiteral("Ports/transportStation"), ports.station},
                                              {QStringLiteral("Transport/stationAddress"), QStringLiteral("127.0.0.1")}});
    return ports;
}
