#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QRecursiveMutex>
#include <QSettings>
#include <QVariant>
#include <functional>
#include <memory>

// One watched INI file. Every accessor call refreshes it, so that values written by
// another process of the installation (the security daemon, a second program) are seen.
// Writes the current user may not make are dropped (settings.ini) or handed to the
// protected route (generalSettings.ini, ui.ini), which the security daemon link installs.
class CSettingsFile
{
public:
    enum Kind { Technical, General, Ui };

    // Handed (isUiFile, key, value) or (isUiFile) when the user cannot write the file.
    using ProtectedWrite = std::function<void(bool, const QString &, const QVariant &)>;
    using ProtectedSync = std::function<void(bool)>;

    CSettingsFile(Kind kind, const QString &filePath);
    ~CSettingsFile();

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    bool contains(const QString &key) const;
    // The getter rule: an absent key is written with its default first.
    QVariant valueOrDefault(const QString &key, const QVariant &defaultValue);
    bool boolValue(const QString &key, bool defaultValue);
    void setValue(const QString &key, const QVariant &value);
    void sync();
    void refresh();

    QStringList allKeys() const;
    QString fileName() const { return m_path; }
    Kind kind() const { return m_kind; }
    bool directWrite() const { return m_directWrite; }
    // Tests run as one user and simulate the other one.
    void setDirectWriteForTesting(bool on) { m_directWrite = on; }

    static void setProtectedRoute(ProtectedWrite write, ProtectedSync sync);

private:
    void refreshLocked();

    Kind m_kind;
    QString m_path;
    std::unique_ptr<QSettings> m_settings;
    QFileInfo m_info;
    QDateTime m_lastModified;
    bool m_dirty = false;
    // Values handed to the security daemon that it has not been asked to sync yet; a
    // refresh does not clear this, unlike the dirty flag.
    bool m_protectedDirty = false;
    bool m_directWrite = false;
    mutable QRecursiveMutex m_mutex;
};

namespace Global {
CSettingsFile &settings();
CSettingsFile &generalSettings();
CSettingsFile &uiSettings();
} // namespace Global
