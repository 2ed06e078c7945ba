#include "core/settingsfile.h"

#include "core/global.h"
#include "core/log.h"
#include "core/setting.h"
#include "core/settingskeys.h"
#include "platform/safefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QCoreApplication>
#include <QTimer>
#include <QtDebug>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace {

struct ProtectedRoute
{
    QMutex mutex;
    CSettingsFile::ProtectedWrite write;
    CSettingsFile::ProtectedSync sync;
    CSettingsFile::ProtectedRetry retry;
};

ProtectedRoute &route()
{
    static ProtectedRoute r;
    return r;
}

// Why a coarse clock rather than a file watch: a watch needs an event loop or a reader
// thread of its own, and the daemons read settings from pool threads that have neither.
// CLOCK_MONOTONIC_COARSE is read from the vDSO in a few nanoseconds, with the resolution of
// the scheduler tick, which is plenty for an interval of half a second; the stat behind it
// then costs microseconds twice a second at most, however often keys are read.
qint64 coarseMsecs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<CSettingsFile *> (&opened())[3]
{
    static std::atomic<CSettingsFile *> files[3] = {};
    return files;
}

} // namespace

CSettingsFile::CSettingsFile(Kind kind, const QString &filePath)
    : m_kind(kind), m_path(filePath), m_settings(new QSettings(filePath, QSettings::IniFormat))
{
    // An operator's own ui.ini is theirs to write. The installation's files are written
    // directly by a user of level 0 who can also write the settings directory; the others
    // hand generalSettings.ini and ui.ini to the security daemon and only read settings.ini.
    if (kind == Ui && !Global::canWriteSettings())
        m_directWrite = true;
    else
        m_directWrite = Global::canWriteSettings() && Global::checkAccess(Global::dataDir(0));
    refresh();
    opened()[kind].store(this);
}

CSettingsFile::~CSettingsFile()
{
    opened()[m_kind].store(nullptr);
}

void CSettingsFile::setProtectedRoute(ProtectedWrite write, ProtectedSync sync, ProtectedRetry retry)
{
    QMutexLocker lock(&route().mutex);
    route().write = std::move(write);
    route().sync = std::move(sync);
    route().retry = std::move(retry);
}

QVariant CSettingsFile::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    const auto pending = m_pending.constFind(key);
    if (pending != m_pending.constEnd())
        return pending.value();
    return m_settings->value(key, defaultValue);
}

bool CSettingsFile::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_pending.contains(key) || m_settings->contains(key);
}

QStringList CSettingsFile::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->allKeys();
}

QVariant CSettingsFile::valueOrDefault(const QString &key, const QVariant &defaultValue)
{
    QMutexLocker lock(&m_mutex);
    if (!contains(key)) {
        setValue(key, defaultValue);
        // A default handed to the security daemon is written to disk at once, so that the
        // file stays complete even if nothing else syncs it in this run.
        if (!m_directWrite && m_kind != Technical)
            sync();
        return defaultValue;
    }
    return value(key, defaultValue);
}

bool CSettingsFile::boolValue(const QString &key, bool defaultValue)
{
    return SettingValue::toBool(valueOrDefault(key, defaultValue), defaultValue);
}

QVariant CSettingsFile::readForCache(const QString &key, const QVariant &defaultValue, bool writeDefault,
                                     quint32 *generation)
{
    QMutexLocker lock(&m_mutex);
    const QVariant v = writeDefault ? valueOrDefault(key, defaultValue) : value(key, defaultValue);
    *generation = this->generation();
    return v;
}

bool CSettingsFile::writeForCache(const QString &key, const QVariant &value, quint32 *generation)
{
    QMutexLocker lock(&m_mutex);
    const bool written = setValue(key, value);
    *generation = this->generation();
    return written;
}

bool CSettingsFile::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    const bool written = setValueLocked(key, value);
    // Every value cached from this file is read again: a raw write of a key that also has
    // a typed object must not leave the object's old value standing.
    if (written)
        bumpGeneration();
    return written;
}

bool CSettingsFile::setValueLocked(const QString &key, const QVariant &value)
{
    if (m_kind == Technical) {
        // settings.ini is written only by users who may write it; the others only read it.
        if (!m_directWrite)
            return false;
        m_settings->setValue(key, value);
        m_dirty = true;
        return true;
    }
    m_dirty = true;
    if (m_directWrite) {
        m_settings->setValue(key, value);
        return true;
    }
    m_protectedDirty = true;
    ProtectedWrite write;
    {
        QMutexLocker routeLock(&route().mutex);
        write = route().write;
    }
    if (!write) {
        qWarning() << "Нет связи с демоном безопасности для записи настройки" << key << m_path;
        return false;
    }
    write(m_kind == Ui, key, value);
    m_pending.insert(key, value);
    return true;
}

void CSettingsFile::sync()
{
    QMutexLocker lock(&m_mutex);
    if (m_directWrite) {
        refreshLocked();
        return;
    }
    if (m_protectedDirty) {
        m_protectedDirty = false;
        ProtectedSync sync;
        {
            QMutexLocker routeLock(&route().mutex);
            sync = route().sync;
        }
        if (sync && m_kind != Technical) {
            if (sync(m_kind == Ui)) {
                // The daemon answers once the file is written: from now on the file has them.
                if (!m_pending.isEmpty()) {
                    m_pending.clear();
                    m_dirty = true;
                }
            } else {
                // The daemon went away with the values: they stay ours until it is back.
                m_protectedDirty = true;
                scheduleRetry();
            }
        }
    }
    refreshLocked();
}

void CSettingsFile::scheduleRetry()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (m_retryScheduled || !app)
        return;
    m_retryScheduled = true;
    // The objects of the three files live as long as the process.
    QTimer::singleShot(Keys::securityDaemonSettingsRetryInterval.value(), app, [this] { retryProtected(); });
}

void CSettingsFile::retryProtected()
{
    QMutexLocker lock(&m_mutex);
    m_retryScheduled = false;
    if (m_pending.isEmpty() || m_directWrite)
        return;
    ProtectedRetry retry;
    {
        QMutexLocker routeLock(&route().mutex);
        retry = route().retry;
    }
    if (!retry)
        return;
    Global::log(QStringLiteral("CSettingsFile"),
                QStringLiteral("Повторная передача настроек %1 сервису безопасности").arg(m_path));
    if (!retry(m_kind == Ui, m_pending)) {
        scheduleRetry();
        return;
    }
    m_pending.clear();
    m_protectedDirty = false;
    m_dirty = true;
    refreshLocked();
}

void CSettingsFile::refresh()
{
    QMutexLocker lock(&m_mutex);
    refreshLocked();
}

void CSettingsFile::poll()
{
    const qint64 now = coarseMsecs();
    qint64 last = m_lastCheckMs.load(std::memory_order_relaxed);
    if (now - last < recheckIntervalMs)
        return;
    // One thread looks; the others go on with what they have, at most one interval old.
    if (m_lastCheckMs.compare_exchange_strong(last, now, std::memory_order_relaxed))
        refresh();
}

CSettingsFile::Stamp CSettingsFile::stamp() const
{
    // Nanosecond times, size and inode: a rewrite within the same millisecond, or a file
    // saved aside and renamed over this one, is still a change.
    struct stat st{};
    Stamp s;
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.size = qint64(st.st_size);
    s.inode = quint64(st.st_ino);
    return s;
}

void CSettingsFile::refreshLocked()
{
    m_lastCheckMs.store(coarseMsecs(), std::memory_order_relaxed);
    const Stamp now = stamp();
    if (!m_dirty && now == m_stamp && now.exists)
        return;
    if (now.exists) {
        m_settings->sync();
    } else if (m_dirty && m_directWrite) {
        // Only a file with something to hold is made: a user who cannot make it (an operator
        // without a home directory, settings root alone writes) reads the defaults, without a
        // new attempt and a warning at every refresh.
        const QDir dir = QFileInfo(m_path).absoluteDir();
        if (!dir.exists() && !dir.mkpath(dir.absolutePath()))
            qWarning() << "Не удалось создать каталог с настройками" << m_path;
        m_settings->sync();
        // The permission keys live in settings.ini itself, which may be what is being made
        // here: owner and group access, without reading them; read only for the group in a
        // directory laid out for a group that may only read it.
        SafeFs::Fd fd(::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat parent{};
        const bool groupReads = ::stat(QFile::encodeName(dir.absolutePath()).constData(), &parent) == 0
            && (parent.st_mode & S_ISGID) && !(parent.st_mode & S_IWGRP);
        if (fd.isValid() && ::fchmod(fd.get(), groupReads ? 0640 : 0660) != 0)
            qWarning() << "Не удалось изменить права доступа файла настроек" << m_path << SafeFs::errorText(errno);
    } else {
        m_settings->sync();
    }
    m_stamp = stamp();
    m_dirty = false;
    bumpGeneration();
}

CSettingsFile &CSettingsFile::instance(Kind kind)
{
    // Each file is made on its first use: making one decides whether this user writes it.
    switch (kind) {
    case Technical: {
        static CSettingsFile technical(Technical, Global::settingsFile());
        return technical;
    }
    case General: {
        static CSettingsFile general(General, Global::generalSettingsFile());
        return general;
    }
    case Ui:
        break;
    }
    static CSettingsFile ui(Ui, Global::uiSettingsFile());
    return ui;
}

void CSettingsFile::reloadAll()
{
    for (std::atomic<CSettingsFile *> &slot : opened()) {
        CSettingsFile *file = slot.load();
        if (!file)
            continue;
        QMutexLocker lock(&file->m_mutex);
        file->m_dirty = true;
        file->refreshLocked();
    }
}

namespace Global {

CSettingsFile &settings()
{
    CSettingsFile &file = CSettingsFile::instance(CSettingsFile::Technical);
    file.refresh();
    return file;
}

CSettingsFile &generalSettings()
{
    CSettingsFile &file = CSettingsFile::instance(CSettingsFile::General);
    file.refresh();
    return file;
}

CSettingsFile &uiSettings()
{
    CSettingsFile &file = CSettingsFile::instance(CSettingsFile::Ui);
    file.refresh();
    return file;
}

} // namespace Global
