#include "core/settingstrust.h"

#include "core/global.h"
#include "core/log.h"
#include "platform/safefs.h"

#include <QFile>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsTrust {

namespace {

// Empty when the object open as fd belongs to root and only root may write it.
QString rootOnly(int fd, const QString &path)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("Не удалось проверить '%1'. %2").arg(path, SafeFs::errorText(errno));
    if (st.st_uid != 0)
        return QStringLiteral("'%1' принадлежит не root (uid %2)").arg(path).arg(st.st_uid);
    // Root's own group gives nobody rights root has not given them already.
    if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0))
        return QStringLiteral("'%1' доступен для записи группе или остальным (права 0%2)")
            .arg(path)
            .arg(st.st_mode & 07777, 0, 8);
    return QString();
}

// Opens name in dir without following a link; *missing when it is not there.
SafeFs::Fd openNoLink(int dir, const char *name, int flags, bool *missing)
{
    SafeFs::Fd fd(::openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    *missing = !fd.isValid() && errno == ENOENT;
    return fd;
}

} // namespace

QString untrustedReason()
{
    if (::geteuid() != 0)
        return QString();
    const QString base = Global::baseDir().absolutePath();
    SafeFs::Fd baseFd(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!baseFd.isValid())
        return QStringLiteral("Не удалось открыть каталог '%1'. %2").arg(base, SafeFs::errorText(errno));
    // Whoever may write the base directory may put a settings directory of their own in it.
    QString reason = rootOnly(baseFd.get(), base);
    if (!reason.isEmpty())
        return reason;
    const QString settingsDir = Global::settingsDir().absolutePath();
    bool missing = false;
    const SafeFs::Fd dir = openNoLink(baseFd.get(), "settings", O_RDONLY | O_DIRECTORY, &missing);
    if (missing)
        return QString(); // nothing to read: the built-in defaults
    if (!dir.isValid())
        return QStringLiteral("Не удалось открыть каталог '%1' (он не должен быть ссылкой). %2")
            .arg(settingsDir, SafeFs::errorText(errno));
    reason = rootOnly(dir.get(), settingsDir);
    if (!reason.isEmpty())
        return reason;
    const QString file = Global::settingsFile();
    const SafeFs::Fd ini = openNoLink(dir.get(), "settings.ini", O_RDONLY, &missing);
    if (missing)
        return QString();
    if (!ini.isValid())
        return QStringLiteral("Не удалось открыть файл '%1' (он не должен быть ссылкой). %2")
            .arg(file, SafeFs::errorText(errno));
    struct stat st{};
    if (::fstat(ini.get(), &st) == 0 && !S_ISREG(st.st_mode))
        return QStringLiteral("'%1' не является обычным файлом").arg(file);
    return rootOnly(ini.get(), file);
}

bool daemonMayStart()
{
    const QString reason = untrustedReason();
    if (reason.isEmpty())
        return true;
    const QString text = QStringLiteral("Файл настроек %1 может изменить не только root: %2. Запуск отменен; "
                                        "настройки станции должны принадлежать root и быть доступны для записи "
                                        "только ему")
                             .arg(Global::settingsFile(), reason);
    // Standard error reaches the system journal even when the log directory cannot be had.
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    Global::log(QStringLiteral("main"), text);
    return false;
}

} // namespace SettingsTrust
