#pragma once

#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

// A throw-away installation: <root>/bin, <root>/settings, <root>/data/0..3. In-process tests
// point the path functions at it; process tests copy the executables into its bin/.
class TestInstallation
{
public:
    TestInstallation();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString binDir() const;
    QString path(const QString &relative) const;

    // Make the running test's path functions use this installation.
    void useInProcess() const;
    // Hard-link (or copy) an executable of the build into bin/; returns its new path.
    QString installExecutable(const QString &name) const;
    // Write keys into settings/settings.ini (or another INI of settings/).
    void writeIni(const QString &file, const QVariantMap &values) const;
    QVariant readIni(const QString &file, const QString &key) const;
    // An environment with its own TMPDIR (own single-instance socket) and offscreen GUI.
    QProcessEnvironment environment() const;
    QString tmpDir() const;

    // Free ports for the relay, both daemon links and the transport's link to other
    // stations, written into settings.ini.
    struct Ports
    {
        quint16 singleApp;
        quint16 security;
        quint16 transport;
        quint16 station;
    };
    Ports writeFreePorts() const;

    static QString buildBinDir();
    static quint16 freePort();

private:
    QTemporaryDir m_dir;
};
