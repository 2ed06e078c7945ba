#pragma once

#include <QString>
#include <QStringList>

// Starting and stopping the installation's daemons. The only service is the transport
// daemon "nirtaTransport", the executable nirta-transportd of the application directory.
//
// Where systemd runs and one of its units starts exactly that executable (a packaged
// installation), start and stop ask systemd for the unit: the daemon then runs in the unit's
// own control group whoever asked, and systemd alone restarts it after a failure. Elsewhere
// (a development installation, a container, the tests, the demo) it is started detached and
// its pid kept in <base>/data/nirtaTransport.pid.
//
// start and stop return an empty string on success, otherwise the operator's error text;
// system errors inside those texts read "%1 (%2)" (system message, errno, or systemctl's
// message and exit status).
namespace Platform {

QString startService(const QString &name);
QString stopService(const QString &name);
// Whether the detached copy recorded in the pid file runs.
bool serviceRunning(const QString &name);

// The executable and the pid file that stand for a service; empty for an unknown name.
QString serviceExecutable(const QString &name);
QString servicePidFile(const QString &name);

// Where the machine's systemd is looked for: the directory that exists only while it is the
// running init, and its unit directories, most binding first.
struct SystemdPaths
{
    QString runtimeDir = QStringLiteral("/run/systemd/system");
    QStringList unitDirs = {QStringLiteral("/etc/systemd/system"), QStringLiteral("/run/systemd/system"),
                            QStringLiteral("/lib/systemd/system"), QStringLiteral("/usr/lib/systemd/system")};
};

// The unit ("nirta-transportd.service" for .../nirta-transportd) when systemd runs and the
// first unit file of that name with an ExecStart= starts exactly this executable; empty
// otherwise. Drop-ins are not read: one that gives the unit another program goes unseen.
QString systemdUnit(const QString &executable, const SystemdPaths &paths = SystemdPaths());

// The named service's unit on this machine, empty when it is started detached.
QString serviceUnit(const QString &name);

// Whether the service manager, and not the interface, restarts the service after a failure.
bool serviceRestartedByManager(const QString &name);

// What start and stop run under systemd: queued without waiting for the job (the security
// daemon's client waits only seconds for its answer) and never asking for a password
// (nobody is there to type it).
QStringList systemctlArguments(const QString &unit, bool start);

// Runs the service manager's program with those arguments for the named service; the
// operator's error text of its outcome, empty on success.
QString runServiceManager(const QString &name, bool start, const QString &program, const QStringList &arguments);

// The operator's error text of a service manager that ended with exitCode and said message
// (exitCode -1: the program could not be run at all, and message is the reason, already in
// the "%1 (%2)" form).
QString serviceManagerError(const QString &name, bool start, int exitCode, const QString &message);

// "%1 (%2)" with the system's text for errno and the number.
QString systemErrorText(int error);

} // namespace Platform
