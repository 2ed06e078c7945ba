#include "core/settingsfile.h"

#include "core/global.h"
#include "platform/safefs.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QtDebug>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

struct ProtectedRoute
{
    QMutex mutex;
    CSettingsFile::ProtectedWrite write;
    CSettingsFile::ProtectedSync sync;
};

ProtectedRoute &route()
{
    static ProtectedRoute r;
    return r;
}

} // namespace

CSettingsFile::CSettingsFile(Kind kind, const QString &filePath)
    : m_kind(kind), m_path(filePath), m_settings(new QSettings(filePath, QSettings::IniFormat)),
      m_info(filePath)
{
    m_directWrite = Global::checkAccess(Global::dataDir(0));
    refresh();
}

CSettingsFile::~CSettingsFile() = default;

void CSettingsFile::setProtectedRoute(ProtectedWrite write, ProtectedSync sync)
{
    QMutexLocker lock(&route().mutex);
    route().write = std::move(write);
    route().sync = std::move(sync);
}

QVariant CSettingsFile::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->value(key, defaultValue);
}

bool CSettingsFile::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key);
}

QStringList CSettingsFile::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->allKeys();
}

QVariant CSettingsFile::valueOrDefault(const QString &key, const QVariant &defaultValue)
{
    QMutexLocker lock(&m_mutex);
    if (!m_settings->contains(key)) {
        setValue(key, defaultValue);
        // A default handed to the security daemon is written to disk at once, so that the
        // file stays complete even if nothing else syncs it in this run.
        if (!m_directWrite && m_kind != Technical)
            sync();
        return defaultValue;
    }
    return m_settings->value(key, defaultValue);
}

bool CSettingsFile::boolValue(const QString &key, bool defaultValue)
{
    const QVariant v = valueOrDefault(key, defaultValue);
    if (v.type() == QVariant::Bool)
        return v.toBool();
    // A hand-edited file may hold anything; only the spellings QSettings itself writes
    // count, the rest falls back to the default.
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return defaultValue;
}

void CSettingsFile::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    if (m_kind == Technical) {
        // settings.ini is written only by users who may write it; the others only read it.
        if (m_directWrite) {
            m_settings->setValue(key, value);
            m_dirty = true;
        }
        return;
    }
    m_dirty = true;
    if (m_directWrite) {
        m_settings->setValue(key, value);
        return;
    }
    m_protectedDirty = true;
    ProtectedWrite write;
    {
        QMutexLocker routeLock(&route().mutex);
        write = route().write;
    }
    if (write)
        write(m_kind == Ui, key, value);
    else
        qWarning() << "Нет связи с демоном безопасности для записи настройки" << key << m_path;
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
        if (sync && m_kind != Technical)
            sync(m_kind == Ui);
    }
    refreshLocked();
}

void CSettingsFile::refresh()
{
    QMutexLocker lock(&m_mutex);
    refreshLocked();
}

void CSettingsFile::refreshLocked()
{
    m_info.refresh();
    const QDateTime modified = m_info.exists() ? m_info.lastModified() : QDateTime();
    if (!m_dirty && modified == m_lastModified && m_info.exists())
        return;
    if (m_info.exists()) {
        m_settings->sync();
    } else {
        const QDir dir = m_info.absoluteDir();
        // The permission keys live in settings.ini itself, which may be what is being made
        // here: owner and group access, without reading them.
        if (!dir.exists() && !dir.mkpath(dir.absolutePath()))
            qWarning() << "Не удалось создать каталог с настройками" << m_path;
        m_settings->sync();
        SafeFs::Fd fd(::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.isValid() && ::fchmod(fd.get(), 0660) != 0)
            qWarning() << "Не удалось изменить права доступа файла настроек" << m_path << SafeFs::errorText(errno);
    }
    m_info.refresh();
    m_lastModified = m_info.exists() ? m_info.lastModified() : QDateTime();
    m_dirty = false;
}

namespace Global {

CSettingsFile &settings()
{
    static CSettingsFile file(CSettingsFile::Technical, settingsFile());
    file.refresh();
    return file;
}

CSettingsFile &generalSettings()
{
    static CSettingsFile file(CSettingsFile::General, generalSettingsFile());
    file.refresh();
    return file;
}

CSettingsFile &uiSettings()
{
    static CSettingsFile file(CSettingsFile::Ui, uiSettingsFile());
    file.refresh();
    return file;
}

} // namespace Global
