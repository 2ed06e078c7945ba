#pragma once

#include <QString>

// Starting and stopping the installation's daemons. The only service is the transport
// daemon "nirtaTransport": the executable nirta-transportd of the application directory,
// started detached, its pid kept in <base>/data/nirtaTransport.pid.
//
// start and stop return an empty string on success, otherwise the operator's error text;
// system errors inside those texts read "%1 (%2)" (system message, errno).
namespace Platform {

QString startService(const QString &name);
QString stopService(const QString &name);
bool serviceRunning(const QString &name);

// The executable and the pid file that stand for a service; empty for an unknown name.
QString serviceExecutable(const QString &name);
QString servicePidFile(const QString &name);

// "%1 (%2)" with the system's text for errno and the number.
QString systemErrorText(int error);

} // namespace Platform
