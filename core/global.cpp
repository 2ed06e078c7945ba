#include "core/global.h"

#include "core/log.h"
#include "core/settingskeys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThread>
#include <QtDebug>

#include "platform/safefs.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Global {

namespace {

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
QString uiSettingsFile()
{
    // Window geometry and the last receivers follow the operator. Where the user writes the
    // settings directory (a development installation, root) the file stays beside the other
    // settings; an operator of an installation whose settings root alone writes keeps it in
    // the configuration directory of their own account.
    if (canWriteSettings())
        return file(settingsDir(), "ui.ini");
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .absoluteFilePath(QStringLiteral("nirta/ui.ini"));
}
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
QString stationKeyFile() { return file(settingsDir(), "station.key"); }
QString stationCertificateFile() { return file(settingsDir(), "station.crt"); }
QDir soundsDir() { return sub(baseDir(), "settings/sounds/"); }
QDir messagesPluginsDir() { return sub(appDir(), "messagesPlugins/"); }
QDir settingsPluginsDir() { return sub(appDir(), "settingsPlugins/"); }
QDir channelSettingsPluginsDir() { return sub(appDir(), "channelSettingsPlugins/"); }
QDir notificationPluginsDir() { return sub(appDir(), "notificationPlugins/"); }
QDir channelPluginsDir() { return sub(appDir(), "channelPlugins/"); }
QDir windowPluginsDir() { return sub(appDir(), "windowPlugins/"); }
QDir emergencyPatchDir() { return sub(baseDir(), "emergecyPatch/"); }
QDir dataDir() { return sub(baseDir(), "data/"); }
QDir dataDir(int level) { return QDir(dataDir().absoluteFilePath(QString::number(level) + QLatin1Char('/'))); }
QString abonentsStatesFile() { return file(dataDir(0), "abonents.states"); }
QDir logDir(int level) { return sub(dataDir(level), "log/"); }
QDir daemonLogDir() { return sub(baseDir(), "log/"); }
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
    // A directory that is not there is one this user cannot write. Never made here: the
    // level directories carry the groups that give each level its operators, so whoever
    // lays out the installation makes them, and a first user must not own one.
    if (!dir.exists())
        return false;
    // The test file is made in the directory reached without following a link: the root
    // transport asks this of message directories that operators may swap for links.
    SafeFs::Fd fd;
    if (!openDir(dir.absolutePath(), false, &fd).isEmpty())
        return false;
    const QString name = QStringLiteral(".accessTest_%1.txt").arg(QRandomGenerator::global()->generate());
    SafeFs::Fd file;
    if (!SafeFs::createFileAt(fd.get(), name, S_IRUSR | S_IWUSR, &file).isEmpty())
        return false;
    const bool written = ::write(file.get(), "test", 4) == 4;
    file.reset();
    if (::unlinkat(fd.get(), QFile::encodeName(name).constData(), 0) != 0) {
        qWarning() << "Global::checkAccess: Не удалось удалить временный файл" << SafeFs::errorText(errno)
                   << dir.absoluteFilePath(name);
        return false;
    }
    return written;
}

bool canWriteLevel(int level)
{
    return checkAccess(dataDir(level));
}

bool canWriteSettings()
{
    // Decided once, like the secrecy level: the settings files and stores choose their way of
    // writing from it for the whole run.
    static const bool writable = checkAccess(settingsDir());
    return writable;
}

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

QString nearestExisting(const QString &path)
{
    QString existing = path;
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            break;
        existing = parent;
    }
    return existing;
}

} // namespace

mode_t fileMode()
{
    return SafeFs::modeFromPermissions(Keys::filePermissions);
}

mode_t dirMode()
{
    return SafeFs::modeFromPermissions(Keys::dirPermissions);
}

QString openDir(const QString &path, bool create, SafeFs::Fd *dir, bool *missing)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QString base = baseDir().absolutePath();
    // Below the base directory nothing is followed: other users write in these trees. A
    // path elsewhere is the user's own choice and is opened as the system resolves it.
    QString root;
    if (clean.startsWith(base + QLatin1Char('/')) && QFileInfo(base).isDir())
        root = base;
    else if (clean == base)
        root = clean;
    else
        root = nearestExisting(clean);
    const QString relative = clean == root ? QString() : clean.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
    // A level directory carries the group of that level's operators: the installation lays
    // it out, and only what lies inside an existing level is made here.
    const QString data = dataDir().absolutePath();
    if (create && clean.startsWith(data + QLatin1Char('/'))) {
        const QString level = data + QLatin1Char('/') + clean.mid(data.size() + 1).section(QLatin1Char('/'), 0, 0);
        if (!QFileInfo(level).isDir()) {
            if (missing)
                *missing = true;
            return QStringLiteral("Нет каталога уровня секретности '%1'").arg(level);
        }
    }
    // The mode matters only for what is made; without create the settings stay unread, so
    // that the settings file itself may ask for a directory while it is being set up.
    return SafeFs::openDir(root, relative, create, create ? dirMode() : mode_t(0), dir, missing);
}

bool makeDir(const QDir &dir)
{
    if (dir.exists())
        return true;
    SafeFs::Fd fd;
    const QString error = openDir(dir.absolutePath(), true, &fd);
    if (!error.isEmpty()) {
        log(QStringLiteral("Global"), QStringLiteral("Не удалось создать путь %1. %2").arg(dir.absolutePath(), error));
        return false;
    }
    return true;
}

bool setFilePermissions(const QString &filePath)
{
    // Never through a link: the file is one this program has just made.
    SafeFs::Fd fd(::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const mode_t wanted = fileMode();
    if ((st.st_mode & 07777) == wanted || ::fchmod(fd.get(), wanted) == 0)
        return true;
    log(QStringLiteral("Global"), QStringLiteral("Не удалось изменить права доступа 0%1 для файла %2 (0%3). %4")
                                      .arg(wanted, 0, 8)
                                      .arg(filePath)
                                      .arg(st.st_mode & 07777, 0, 8)
                                      .arg(SafeFs::errorText(errno)));
    return false;
}

bool writeAll(QIODevice *device, const QByteArray &data, int timeLimitMs)
{
    if (data.isEmpty())
        return true;
    if (timeLimitMs == 0)
        timeLimitMs = Keys::maxWritingTime;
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
    const QFileInfo info(filePath);
    SafeFs::Fd dir;
    const QString error = openDir(info.absolutePath(), true, &dir);
    if (!error.isEmpty()) {
        log(QStringLiteral("Global"), QStringLiteral("safeSaving failed 7. Не удалось открыть файл для записи. %1.").arg(error));
        return QStringLiteral("Не удалось открыть файл для записи. %1.").arg(error);
    }
    return safeSavingAt(dir.get(), info.absoluteFilePath(), info.fileName(), data);
}

QString safeSavingAt(int dirFd, const QString &shownPath, const QString &name, const QByteArray &data)
{
    const QString category = QStringLiteral("Global");
    const QString newPath = shownPath + QStringLiteral(".new");
    const QString oldPath = shownPath + QStringLiteral(".old");
    const QByteArray target = QFile::encodeName(name);
    const QByteArray newName = QFile::encodeName(name + QStringLiteral(".new"));
    const QByteArray oldName = QFile::encodeName(name + QStringLiteral(".old"));

    // The new content goes into a file made now: a leftover ".new", or a link planted under
    // that name, is removed first and never written through.
    if (SafeFs::kindAt(dirFd, name + QStringLiteral(".new")) != SafeFs::Kind::Directory)
        ::unlinkat(dirFd, newName.constData(), 0);
    SafeFs::Fd fd;
    QString openError = SafeFs::createFileAt(dirFd, name + QStringLiteral(".new"), fileMode(), &fd);
    if (!openError.isEmpty())
        openError = SafeFs::createFileAt(dirFd, name + QStringLiteral(".new"), fileMode(), &fd);
    if (!openError.isEmpty()) {
        log(category, QStringLiteral("safeSaving failed 7. Не удалось открыть файл для записи. %1.").arg(openError));
        return QStringLiteral("Не удалось открыть файл для записи. %1.").arg(openError);
    }
    QFile tmp;
    tmp.open(fd.release(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (!writeAll(&tmp, data, Keys::maxWritingTime) || !tmp.flush()) {
        const QString error = tmp.errorString();
        tmp.close();
        if (::unlinkat(dirFd, newName.constData(), 0) != 0)
            log(category, QStringLiteral("safeSaving failed 5. Не удалось удалить временный файл при ошибке записи. %1.")
                              .arg(SafeFs::errorText(errno)));
        log(category, QStringLiteral("safeSaving failed 6. Не удалось записать все данные в файл за отведенное время. %1")
                          .arg(error));
        return QStringLiteral("Не удалось записать все данные в файл за отведенное время. %1").arg(error);
    }
    // The new content must be on the disk before any rename makes it the target.
    ::fdatasync(tmp.handle());
    tmp.close();

    if (SafeFs::kindAt(dirFd, name) == SafeFs::Kind::Missing) {
        if (::renameat(dirFd, newName.constData(), dirFd, target.constData()) != 0) {
            const QString error = SafeFs::errorText(errno);
            log(category, QStringLiteral("safeSaving failed 4. Не удалось переименовать файл %1. %2").arg(newPath, error));
            return QStringLiteral("Не удалось переименовать файл %1").arg(newPath);
        }
        return QString();
    }
    const SafeFs::Kind oldKind = SafeFs::kindAt(dirFd, name + QStringLiteral(".old"));
    if (oldKind != SafeFs::Kind::Missing
        && (oldKind == SafeFs::Kind::Directory || ::unlinkat(dirFd, oldName.constData(), 0) != 0)) {
        log(category, QStringLiteral("safeSaving file removing failed. Не удалось удалить старый файл при безопасном сохранении %1.")
                          .arg(oldPath));
        return QStringLiteral("Не удалось удалить файл %1").arg(oldPath);
    }
    if (::renameat(dirFd, target.constData(), dirFd, oldName.constData()) != 0) {
        log(category, QStringLiteral("safeSaving failed 1. Не удалось переименовать файл %1. %2")
                          .arg(shownPath, SafeFs::errorText(errno)));
        return QStringLiteral("Не удалось переименовать файл %1").arg(shownPath);
    }
    if (::renameat(dirFd, newName.constData(), dirFd, target.constData()) == 0) {
        if (::unlinkat(dirFd, oldName.constData(), 0) != 0)
            log(category, QStringLiteral("safeSaving file removing failed. Не удалось удалить старый файл при безопасном сохранении %1. %2")
                              .arg(oldPath, SafeFs::errorText(errno)));
        return QString();
    }
    const QString error = SafeFs::errorText(errno);
    if (::renameat(dirFd, oldName.constData(), dirFd, target.constData()) == 0)
        log(category, QStringLiteral("safeSaving failed 2. Не удалось переименовать файл %1. %2").arg(newPath, error));
    else
        log(category, QStringLiteral("safeSaving failed 3. Не удалось переименовать файл %1. %2").arg(newPath, error));
    return QStringLiteral("Не удалось переименовать файл %1").arg(newPath);
}

QString openNewFile(const QString &path, bool replace, QFile *file)
{
    const QFileInfo info(path);
    SafeFs::Fd dir;
    QString error = openDir(info.absolutePath(), false, &dir);
    if (!error.isEmpty())
        return error;
    if (replace && SafeFs::kindAt(dir.get(), info.fileName()) != SafeFs::Kind::Directory)
        ::unlinkat(dir.get(), QFile::encodeName(info.fileName()).constData(), 0);
    SafeFs::Fd fd;
    error = SafeFs::createFileAt(dir.get(), info.fileName(), fileMode(), &fd);
    if (!error.isEmpty())
        return error;
    file->setFileName(QString());
    if (!file->open(fd.get(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return file->errorString();
    fd.release();
    return QString();
}

QString openForAppend(const QString &path, QFile *file, bool *isNew, mode_t mode)
{
    const QFileInfo info(path);
    SafeFs::Fd dir;
    const QString error = openDir(info.absolutePath(), true, &dir);
    if (!error.isEmpty())
        return error;
    if (mode == 0)
        mode = fileMode();
    // A FIFO planted in place of the file would hold the open (and every later writer) until
    // somebody reads it: the open never waits, and only a regular file is written.
    SafeFs::Fd fd(::openat(dir.get(), QFile::encodeName(info.fileName()).constData(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
    if (!fd.isValid())
        return SafeFs::errorText(errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return SafeFs::errorText(errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("'%1' не является обычным файлом").arg(path);
    SafeFs::setBlocking(fd.get());
    *isNew = st.st_size == 0;
    if (*isNew)
        SafeFs::adopt(fd.get(), dir.get(), mode);
    file->setFileName(QString());
    if (!file->open(fd.get(), QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
        return file->errorString();
    fd.release();
    return QString();
}

QString openExistingFile(const QString &path, QFile *file, bool *isLink)
{
    if (isLink)
        *isLink = false;
    const QFileInfo info(QDir::cleanPath(path));
    SafeFs::Fd dir;
    QString error = openDir(info.absolutePath(), false, &dir);
    if (!error.isEmpty())
        return error;
    SafeFs::Fd fd;
    error = SafeFs::openFileAt(dir.get(), info.fileName(), &fd);
    if (!error.isEmpty()) {
        // The open follows no link; what stood there is asked only to tell the caller.
        if (SafeFs::kindAt(dir.get(), info.fileName()) == SafeFs::Kind::Link) {
            if (isLink)
                *isLink = true;
            return QStringLiteral("'%1' является символьной ссылкой").arg(path);
        }
        return error;
    }
    SafeFs::setBlocking(fd.get());
    file->setFileName(QString());
    if (!file->open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return file->errorString();
    fd.release();
    return QString();
}

qint64 installationGroup()
{
    struct stat st{};
    if (::lstat(QFile::encodeName(settingsDir().absolutePath()).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    return qint64(st.st_gid);
}

QString prepareDaemonLogDir()
{
    SafeFs::Fd base;
    // Nothing is made on the way: the settings (and their modes) are not read, since a daemon
    // prepares its log before it has decided whether to trust them.
    QString error = SafeFs::openDir(baseDir().absolutePath(), QString(), false, mode_t(0), &base);
    if (!error.isEmpty())
        return error;
    const QByteArray name("log");
    const mode_t mode = S_IRWXU | S_IRGRP | S_IXGRP | S_ISGID;
    if (::mkdirat(base.get(), name.constData(), 0700) != 0 && errno != EEXIST)
        return SafeFs::errorText(errno);
    SafeFs::Fd dir;
    error = SafeFs::openDirAt(base.get(), {QStringLiteral("log")}, false, mode, &dir, daemonLogDir().absolutePath());
    if (!error.isEmpty())
        return error;
    struct stat st{};
    if (::fstat(dir.get(), &st) != 0)
        return SafeFs::errorText(errno);
    // Made by another user, it could be theirs to fill: the daemons do not log there.
    if (st.st_uid != ::geteuid())
        return QStringLiteral("Каталог %1 принадлежит другому пользователю").arg(daemonLogDir().absolutePath());
    const qint64 group = installationGroup();
    if (group >= 0 && st.st_gid != gid_t(group) && ::fchown(dir.get(), uid_t(-1), gid_t(group)) != 0)
        return SafeFs::errorText(errno);
    if ((st.st_mode & 07777) != mode && ::fchmod(dir.get(), mode) != 0)
        return SafeFs::errorText(errno);
    return QString();
}

QString removeFile(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(path));
    SafeFs::Fd parent;
    bool missing = false;
    const QString error = openDir(info.absolutePath(), false, &parent, &missing);
    if (missing)
        return QString();
    if (!error.isEmpty())
        return error;
    return SafeFs::removeFileAt(parent.get(), info.fileName());
}

QString renamePath(const QString &from, const QString &to)
{
    const QFileInfo source(QDir::cleanPath(from));
    const QFileInfo target(QDir::cleanPath(to));
    SafeFs::Fd sourceDir;
    SafeFs::Fd targetDir;
    QString error = openDir(source.absolutePath(), false, &sourceDir);
    if (error.isEmpty())
        error = openDir(target.absolutePath(), false, &targetDir);
    if (!error.isEmpty())
        return error;
    if (SafeFs::kindAt(sourceDir.get(), source.fileName()) == SafeFs::Kind::Link)
        return QStringLiteral("'%1' является символьной ссылкой").arg(from);
    // Never onto something already there, like the rename of Qt's own.
    if (::renameat2(sourceDir.get(), QFile::encodeName(source.fileName()).constData(), targetDir.get(),
                    QFile::encodeName(target.fileName()).constData(), RENAME_NOREPLACE)
        != 0)
        return SafeFs::errorText(errno);
    return QString();
}

QString removeTree(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(path));
    SafeFs::Fd parent;
    const QString error = openDir(info.absolutePath(), false, &parent);
    if (!error.isEmpty())
        return error;
    return SafeFs::removeTreeAt(parent.get(), info.fileName());
}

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
    const qint64 available = info.bytesAvailable();
    return available != 0 ? available : info.bytesFree();
}

} // namespace Global
