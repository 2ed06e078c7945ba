#pragma once

#include <QString>

// A daemon running as root takes its ports, addresses and permissions from settings.ini.
// It trusts the file only when no other user can change it: the file, the settings
// directory and the base directory above it belong to root and are writable by root alone
// (or by root's own group).
namespace SettingsTrust {

// The exit status of a daemon that will not start on settings it cannot trust (EX_CONFIG of
// sysexits.h); the systemd units do not restart a daemon that ended with it.
constexpr int untrustedExitCode = 78;

// Why the installation's settings.ini may not be trusted by a process of this effective
// user; empty when it may, and always for a user other than root, whose settings are
// whatever it can read anyway.
QString untrustedReason();

// Called by a daemon before it reads any setting: logs why it refuses the settings and
// returns false when they cannot be trusted.
bool daemonMayStart();

} // namespace SettingsTrust
