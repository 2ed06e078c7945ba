/*
 * Paths and file helpers shared by the program. Every settings and data path hangs off baseDir,
 * the parent of the program's directory or of a test override, with per-level data under
 * data/<level>/. Access probing writes and removes a test file to decide which secrecy levels this
 * user may write. makeDir and setFilePermissions apply the configured permissions and tolerate a
 * leftover difference only in bits 0x0F00. safeSaving replaces a file through .new and .old
 * siblings, while isInside and freeSpace handle paths that may not exist yet.
 */
#include "app/global.h"

#include "app/log.h"
#include "app/settingskeys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QThread>
#include <QtDebug>

#include <unistd.h>

namespace Global {

namespace {

// Empty means no override; only setAppDirForTesting sets it.
QString &appDirOverride()
{
    static QString path;
    return path;
}

QString file(const QDir &dir, const char *name)
{
    return dir.absoluteFilePath(QString::fromLatin1(name));
}

QDir sub(const QDir &dir, const char *name)
{
    return QDir(dir.absoluteFilePath(QString::fromLatin1(name)));
}

// Zero-padded four-digit hex: 493 gives "01ed".
QString hex4(int value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

int permissionsValue(QFileDevice::Permissions p)
{
    return int(p);
}

} // namespace

void setAppDirForTesting(const QString &path)
{
    appDirOverride() = path;
}

QDir appDir()
{
    if (!appDirOverride().isEmpty())
        return QDir(appDirOverride());
    return QDir(QCoreApplication::applicationDirPath());
}

// Computed once under the mutex and cached for the run. With the program in /opt/x/bin the base is
// /opt/x, and a later override of the program directory no longer moves it.
QDir baseDir()
{
    static QMutex mutex;
    static QString base;
    QMutexLocker lock(&mutex);
    if (base.isEmpty()) {
        QDir dir = appDir();
        dir.cdUp();
        base = dir.absolutePath();
    }
    return QDir(base);
}

QDir settingsDir() { return sub(baseDir(), "settings/"); }
QString settingsFile() { return file(settingsDir(), "settings.ini"); }
QString generalSettingsFile() { return file(settingsDir(), "generalSettings.ini"); }
QString uiSettingsFile() { return file(settingsDir(), "ui.ini"); }
QString secrecyFile() { return file(settingsDir(), "secrecy.conf"); }
QString titlesFile() { return file(settingsDir(), "titles.conf"); }
QString autoDeletionFile() { return file(settingsDir(), "autoDeletion.conf"); }
QString notificationsFile() { return file(settingsDir(), "notifications.conf"); }
QString channelsFile() { return file(settingsDir(), "channels.conf"); }
QString channelIpFile() { return file(settingsDir(), "channelIp.conf"); }
QString channelComFile() { return file(settingsDir(), "channelCom.conf"); }
QString channelDedicatedFile() { return file(settingsDir(), "channelDedicated.conf"); }
QString abonentsFile() { return file(settingsDir(), "abonents.conf"); }
QString groupsFile() { return file(settingsDir(), "groups.conf"); }
QDir soundsDir() { return sub(baseDir(), "settings/sounds/"); }
QDir messagesPluginsDir() { return sub(appDir(), "messagesPlugins/"); }
QDir settingsPluginsDir() { return sub(appDir(), "settingsPlugins/"); }
QDir channelSettingsPluginsDir() { return sub(appDir(), "channelSettingsPlugins/"); }
QDir notificationPluginsDir() { return sub(appDir(), "notificationPlugins/"); }
QDir channelPluginsDir() { return sub(appDir(), "channelPlugins/"); }
QDir windowPluginsDir() { return sub(appDir(), "windowPlugins/"); }
QDir emergencyPatchDir() { return sub(baseDir(), "emergecyPatch/"); }
QDir dataDir() { return sub(baseDir(), "data/"); }
// dataDir(3) is <base>/data/3/; every per-level path below hangs off it.
QDir dataDir(int level) { return QDir(dataDir().absoluteFilePath(QString::number(level) + QLatin1Char('/'))); }
// Always under level 0, whatever the current level is.
QString abonentsStatesFile() { return file(dataDir(0), "abonents.states"); }
QDir logDir(int level) { return sub(dataDir(level), "log/"); }
QString journalsFile(int level) { return file(dataDir(level), "journals_2.2.db"); }
QDir journalsRenderDir(int level) { return sub(dataDir(level), "journalsRender"); }
QDir messagesDir(int level) { return sub(dataDir(level), "messages/"); }
QDir inputDir(int level) { return sub(messagesDir(level), "input/"); }
QDir outputDir(int level) { return sub(messagesDir(level), "output/"); }
QDir draftDir(int level) { return sub(messagesDir(level), "draft/"); }
QDir incompleteDir(int level) { return sub(messagesDir(level), "incomplete/"); }
QDir transitDir(int level) { return sub(messagesDir(level), "transit/"); }
QDir tasksDir(int level) { return sub(dataDir(level), "tasks/"); }
QDir toInterfaceDir(int level) { return sub(tasksDir(level), "toInterface"); }
QDir toTransportDir(int level) { return sub(tasksDir(level), "toTransport"); }

// --- Access -----------------------------------------------------------------------------

bool checkAccess(const QDir &dir)
{
    // A missing directory is created first. The random file name keeps probes running at the same
    // time apart, and the removal is tried twice.
    if (!dir.exists() && !dir.mkpath(dir.absolutePath())) {
        qWarning() << "Global::checkAccess: Не удалось создать каталог" << dir.absolutePath();
        return false;
    }
    const QString name = dir.absoluteFilePath(
        QStringLiteral(".accessTest_%1.txt").arg(QRandomGenerator::global()->generate()));
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("test");
    f.close();
    if (!f.remove() && !f.remove()) {
        qWarning() << "Global::checkAccess: Не удалось удалить временный файл" << f.errorString() << name;
        return false;
    }
    return true;
}

// Creates the level directory when it is missing, through checkAccess.
bool canWriteLevel(int level)
{
    return checkAccess(dataDir(level));
}

// The lowest writable level wins; when none is writable it logs and falls back to 0.
int currentSecrecyLevel()
{
    for (int level = 0; level < secrecyLevelsCount; ++level) {
        if (canWriteLevel(level))
            return level;
    }
    qCritical("Global: Error! Can not get current secrecy level.");
    return 0;
}

// --- Files and directories ----------------------------------------------------------------

namespace {

// Sets the configured permissions on one directory; returns false only when they still
// differ outside the user digit, which is the case worth a log line.
bool applyDirPermissions(const QString &path, int wanted, const char *logText)
{
    // Matching permissions cause no change call. When setPermissions fails, a difference left only
    // in bits 0x0F00 is still accepted: wanted 0x7700 and actual 0x7500 both mask to 0x7000.
    QFile d(path);
    const int actual = permissionsValue(d.permissions());
    if (actual == wanted)
        return true;
    if (d.setPermissions(QFileDevice::Permissions(wanted)))
        return true;
    const int now = permissionsValue(d.permissions());
    if ((now & 0xF0FF) == (wanted & 0xF0FF))
        return true;
    log(QStringLiteral("Global"),
        QString::fromUtf8(logText).arg(hex4(wanted), path, hex4(now), d.errorString()));
    return false;
}

} // namespace

bool makeDir(const QDir &dir)
{
    // An existing directory is left as it is, whatever its permissions.
    if (dir.exists())
        return true;
    const QString path = dir.absolutePath();
    if (!dir.mkpath(path)) {
        log(QStringLiteral("Global"), QStringLiteral("Не удалось создать путь %1").arg(path));
        return false;
    }
    const int wanted = Keys::dirPermissions;
    const QString base = baseDir().absolutePath();
    // Under the base directory, the new directory and each ancestor up to but not including the
    // base get the permissions, including ancestors that existed before; the prefix test ignores
    // case. Elsewhere only the directory itself is set. Permission failures are logged, but
    // makeDir still returns true.
    if (path.startsWith(base, Qt::CaseInsensitive)) {
        QDir walk(path);
        while (walk.absolutePath().compare(base, Qt::CaseInsensitive) != 0
               && walk.absolutePath().startsWith(base, Qt::CaseInsensitive)) {
            applyDirPermissions(walk.absolutePath(), wanted,
                                "Не удалось изменить права доступа 0x%1 для внутреннего каталога %2 (0x%3). %4");
            if (!walk.cdUp())
                break;
        }
    } else {
        applyDirPermissions(path, wanted, "Не удалось изменить права доступа 0x%1 для каталога %2 (0x%3). %4");
    }
    return true;
}

bool setFilePermissions(const QString &filePath)
{
    const QFileInfo info(filePath);
    // Works only on an existing regular file; anything else gives false with no log.
    if (!info.exists() || !info.isFile())
        return false;
    const int wanted = Keys::filePermissions;
    QFile f(filePath);
    if (permissionsValue(f.permissions()) == wanted || f.setPermissions(QFileDevice::Permissions(wanted)))
        return true;
    // The same 0x0F00 tolerance as for directories applies.
    const int now = permissionsValue(f.permissions());
    if ((now & 0xF0FF) == (wanted & 0xF0FF))
        return true;
    log(QStringLiteral("Global"),
        QStringLiteral("Не удалось изменить права доступа 0x%1 для файла %2 (0x%3). %4")
            .arg(hex4(wanted), filePath, hex4(now), f.errorString()));
    return false;
}

bool writeAll(QIODevice *device, const QByteArray &data, int timeLimitMs)
{
    if (data.isEmpty())
        return true;
    // Zero picks the configured default; a negative limit never times out, because of the
    // timeLimitMs > 0 test.
    if (timeLimitMs == 0)
        timeLimitMs = Keys::maxWritingTime;
    // Example: of 10000 bytes, the first write takes 4096. The loop then waits a millisecond
    // between writes and adds each count. It stops when all 10000 are written, a write fails, the
    // limit passes or the device closes.
    qint64 written = device->write(data);
    if (written < 0)
        return false;
    if (written == data.size())
        return true;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (written >= data.size())
            return true;
        device->waitForBytesWritten(1);
        QThread::msleep(1);
        const qint64 n = device->write(data.constData() + written, data.size() - written);
        if (n < 0)
            return false;
        written += n;
        if (written >= data.size())
            return true;
        if (timeLimitMs > 0 && timer.elapsed() > timeLimitMs)
            return false;
        if (!device->isOpen())
            return false;
    }
}

QString safeSaving(const QString &filePath, const QByteArray &data)
{
    const QString category = QStringLiteral("Global");
    makeDir(QFileInfo(filePath).absoluteDir());

    const QString newName = QStringLiteral("%1.new").arg(filePath);
    const QString oldName = QStringLiteral("%1.old").arg(filePath);
    QFile tmp(newName);
    // Opening is tried twice before giving up.
    if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && !tmp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log(category, QStringLiteral("safeSaving failed 7. Не удалось открыть файл для записи. %1.").arg(tmp.errorString()));
        return QStringLiteral("Не удалось открыть файл для записи. %1.").arg(tmp.errorString());
    }
    if (!writeAll(&tmp, data, Keys::maxWritingTime) || !tmp.flush()) {
        const QString error = tmp.errorString();
        tmp.close();
        // A partly written .new file is removed on failure.
        if (!tmp.remove())
            log(category, QStringLiteral("safeSaving failed 5. Не удалось удалить временный файл при ошибке записи. %1.")
                              .arg(tmp.errorString()));
        log(category, QStringLiteral("safeSaving failed 6. Не удалось записать все данные в файл за отведенное время. %1")
                          .arg(error));
        return QStringLiteral("Не удалось записать все данные в файл за отведенное время. %1").arg(error);
    }
    // The new content must be on the disk before any rename makes it the target.
    tmp.flush();
    ::fdatasync(tmp.handle());
    tmp.close();
    setFilePermissions(newName);

    // With no target yet there is nothing to keep, so the .new file is simply renamed.
    if (!QFile::exists(filePath)) {
        if (!QFile::rename(newName, filePath)) {
            log(category, QStringLiteral("safeSaving failed 4. Не удалось переименовать файл %1. %2")
                              .arg(newName, tmp.errorString()));
            return QStringLiteral("Не удалось переименовать файл %1").arg(newName);
        }
        return QString();
    }
    QFile old(oldName);
    // A stale .old file from an earlier save must go first, as QFile::rename fails onto an
    // existing file.
    if (old.exists() && !old.remove()) {
        log(category, QStringLiteral("safeSaving file removing failed. Не удалось удалить старый файл при безопасном сохранении %1.")
                          .arg(oldName));
        return QStringLiteral("Не удалось удалить файл %1").arg(oldName);
    }
    QFile target(filePath);
    if (!target.rename(oldName)) {
        log(category, QStringLiteral("safeSaving failed 1. Не удалось переименовать файл %1. %2")
                          .arg(filePath, target.errorString()));
        return QStringLiteral("Не удалось переименовать файл %1").arg(filePath);
    }
    QFile fresh(newName);
    if (fresh.rename(filePath)) {
        QFile leftover(oldName);
        if (!leftover.remove())
            log(category, QStringLiteral("safeSaving file removing failed. Не удалось удалить старый файл при безопасном сохранении %1. %2")
                              .arg(oldName, leftover.errorString()));
        return QString();
    }
    const QString error = fresh.errorString();
    QFile back(oldName);
    if (back.rename(filePath))
        log(category, QStringLiteral("safeSaving failed 2. Не удалось переименовать файл %1. %2").arg(newName, error));
    else
        log(category, QStringLiteral("safeSaving failed 3. Не удалось переименовать файл %1. %2").arg(newName, error));
    return QStringLiteral("Не удалось переименовать файл %1").arg(newName);
}

// True when path lies strictly below dir once links are resolved. An empty or relative path gives
// false, and so does a dir whose canonical path is empty.
bool isInside(const QString &path, const QDir &dir)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return false;
    const QString base = dir.canonicalPath();
    if (base.isEmpty())
        return false;
    // Resolve what exists of the path; what does not exist yet cannot be a link.
    QString existing = QDir::cleanPath(path);
    QString rest;
    // Climbs to the nearest existing ancestor and collects the missing names: for /data/a/b with
    // only /data existing, rest becomes a/b.
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        rest = rest.isEmpty() ? info.fileName() : info.fileName() + QLatin1Char('/') + rest;
        const QString parent = info.absolutePath();
        if (parent == existing)
            return false;
        existing = parent;
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (!rest.isEmpty())
        resolved += QLatin1Char('/') + rest;
    // The base must be followed by a slash, so /data2 is not inside /data and dir is not inside
    // itself.
    return resolved.startsWith(base + QLatin1Char('/'));
}

qint64 freeSpace(const QDir &dir)
{
    // Walk up by path, not with QDir::cdUp, which refuses to enter a directory that does not
    // exist: the volume of a directory not created yet is that of its nearest ancestor.
    QString path = dir.absolutePath();
    QStorageInfo info(path);
    while (!info.isValid()) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            break;
        path = parent;
        info = QStorageInfo(path);
    }
    // When the available count is zero, the free count is returned instead.
    const qint64 available = info.bytesAvailable();
    return available != 0 ? available : info.bytesFree();
}

} // namespace Global
