#pragma once

#include <QDir>
#include <QString>

class QIODevice;

namespace Global {

// --- Directories and files of the installation -----------------------------------------
QDir appDir();
QDir baseDir();
QDir settingsDir();
QString settingsFile();
QString generalSettingsFile();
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
int currentSecrecyLevel();

// --- Files and directories --------------------------------------------------------------
bool makeDir(const QDir &dir);
bool setFilePermissions(const QString &filePath);
bool writeAll(QIODevice *device, const QByteArray &data, int timeLimitMs = 0);
QString safeSaving(const QString &filePath, const QByteArray &data);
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
