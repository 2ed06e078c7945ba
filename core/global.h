#pragma once

#include <QDir>
#include <QString>

#include <sys/types.h>

class QFile;
class QIODevice;
namespace SafeFs {
class Fd;
}

namespace Global {

// --- Directories and files of the installation -----------------------------------------
QDir appDir();
QDir baseDir();
QDir settingsDir();
QString settingsFile();
QString generalSettingsFile();
// The operator's own file when the settings directory is not theirs to write.
QString uiSettingsFile();
QString secrecyFile();
QString titlesFile();
QString autoDeletionFile();
QString notificationsFile();
QString channelsFile();
QString channelIpFile();
QString channelComFile();
QString channelDedicatedFile();
QString abonentsFile();
QString groupsFile();
// The station's own TLS identity on the IP channel: its private key and self-signed certificate.
QString stationKeyFile();
QString stationCertificateFile();
QDir soundsDir();
QDir messagesPluginsDir();
QDir settingsPluginsDir();
QDir channelSettingsPluginsDir();
QDir notificationPluginsDir();
QDir channelPluginsDir();
QDir windowPluginsDir();
QDir emergencyPatchDir();
QDir dataDir();
QDir dataDir(int level);
QString abonentsStatesFile();
QDir logDir(int level);
// Where the root daemons log and write the working protocol: only root writes there, the
// installation's group reads.
QDir daemonLogDir();
QString journalsFile(int level);
QDir journalsRenderDir(int level);
QDir messagesDir(int level);
QDir inputDir(int level);
QDir outputDir(int level);
QDir draftDir(int level);
QDir incompleteDir(int level);
QDir transitDir(int level);
QDir tasksDir(int level);
QDir toInterfaceDir(int level);
QDir toTransportDir(int level);

constexpr int secrecyLevelsCount = 4;

// --- Access and secrecy level -----------------------------------------------------------
bool checkAccess(const QDir &dir);
bool canWriteLevel(int level);
// Whether this user can make and remove files in the settings directory (checked once per
// process). Where root alone writes it, operators change settings through the security
// daemon and keep ui.ini in their own configuration directory.
bool canWriteSettings();
int currentSecrecyLevel();

// --- Files and directories --------------------------------------------------------------
// Below the base directory no symbolic link is followed (other users write in these
// trees); what these functions create gets owner and group access only ("Permissions/..."
// of settings.ini without the bits for other users) and the group of its parent directory.
// Existing directories are left as they are.
bool makeDir(const QDir &dir);
// Opens a directory: below the base directory one name at a time without following links;
// elsewhere as the system resolves the path. With create, missing directories are made;
// without, *missing tells that the directory is not there.
QString openDir(const QString &path, bool create, SafeFs::Fd *dir, bool *missing = nullptr);
mode_t fileMode();
mode_t dirMode();
bool setFilePermissions(const QString &filePath);
bool writeAll(QIODevice *device, const QByteArray &data, int timeLimitMs = 0);
QString safeSaving(const QString &filePath, const QByteArray &data);
// Safe saving of name in the directory open as dirFd; shownPath names the file in texts.
QString safeSavingAt(int dirFd, const QString &shownPath, const QString &name, const QByteArray &data);
// Creates path as a new file open for writing in an existing directory (never through a link; with replace, an
// existing file of that name is removed first), with the configured mode. The file's
// name stays empty: it was opened on a descriptor.
QString openNewFile(const QString &path, bool replace, QFile *file);
// Opens path for appending, made when missing (with its directories) with mode (0: the
// configured file mode), never through a link and never blocking: anything but a regular
// file is refused. *isNew tells that it is empty (just made), so that a header can go
// first. Never logs: the log itself writes through it.
QString openForAppend(const QString &path, QFile *file, bool *isNew, mode_t mode = 0);
// The installation's group: the group owning the settings directory; -1 when unknown.
qint64 installationGroup();
// Makes the daemons' log directory when missing: root's, read by the installation's group,
// written by nobody else. An error text when it cannot be made so or is not so.
QString prepareDaemonLogDir();
// Opens an existing regular file for reading, never through a link below the base
// directory (the file itself included) and never waiting on a FIFO. *isLink tells that the
// file itself is a symbolic link, which is refused.
QString openExistingFile(const QString &path, QFile *file, bool *isLink = nullptr);
// Removes a file or a link itself, never through a link on the way; a missing file or
// directory is success.
QString removeFile(const QString &path);
// Renames a file or directory into another directory of the same volume, never through a
// link on the way and never onto an existing name. A link is not renamed: where a file or
// directory is expected, a link put in its place is not carried along.
QString renamePath(const QString &from, const QString &to);
// Removes a directory tree without following any link, below the base directory also on
// the way to it. A missing directory is success.
QString removeTree(const QString &path);
qint64 freeSpace(const QDir &dir);
// Whether a path lies inside a directory once both are resolved (symbolic links and
// ".." included); the directory itself does not count as inside.
bool isInside(const QString &path, const QDir &dir);

// --- Texts ------------------------------------------------------------------------------
QString nameKey(const QString &name);
QString safeFileName(const QString &name);
QString sizeText(qint64 bytes);
QString bitRateText(qint64 bytesPerSecond);
QString speedText(qint64 bytesPerSecond);
QString durationText(qint64 seconds);
QString pluralForm(qint64 n, const QString &one, const QString &few, const QString &many);
QString elided(const QString &text, int n);
QString userName();

// Tests point the path functions at a throw-away installation before first use.
void setAppDirForTesting(const QString &path);

// The program's version and edition as shown in the log header and the about dialog.

QString versionText();
QString editionLabel();

} // namespace Global
