#pragma once

#include <QHash>
#include <QRecursiveMutex>
#include <QSettings>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>

// One watched INI file. Values written by another process of the installation (the
// security daemon, a second program) are seen at the latest one recheck interval later:
// the typed keys (core/setting.h) call poll(), the Global:: accessors refresh at once.
// Writes the current user may not make are dropped (settings.ini) or handed to the
// protected route (generalSettings.ini, ui.ini), which the security daemon link installs.
class CSettingsFile
{
public:
    enum Kind { Technical, General, Ui };

    // Handed (isUiFile, key, value) or (isUiFile) when the user cannot write the file. The
    // sync returns false when the daemon went away before it had written the file: the
    // values are then sent again, all of them, by the retry once the daemon is back (the
    // retry returns false while it is not).
    using ProtectedWrite = std::function<void(bool, const QString &, const QVariant &)>;
    using ProtectedSync = std::function<bool(bool)>;
    using ProtectedRetry = std::function<bool(bool, const QHash<QString, QVariant> &)>;

    CSettingsFile(Kind kind, const QString &filePath);
    ~CSettingsFile();

    // The process's object for a file, without looking at the disk.
    static CSettingsFile &instance(Kind kind);
    // Reads every file this process has opened again now, changed or not: for a test that
    // wrote one behind the program's back.
    static void reloadAll();

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    bool contains(const QString &key) const;
    // The getter rule: an absent key is written with its default first.
    QVariant valueOrDefault(const QString &key, const QVariant &defaultValue);
    bool boolValue(const QString &key, bool defaultValue);
    // False when the value went nowhere: settings.ini and a user who may not write it, or
    // no protected route yet.
    bool setValue(const QString &key, const QVariant &value);
    void sync();
    void refresh();

    // Changes whenever what the file holds may have changed: a reload from disk, a write
    // through this process. A cached value is good while its generation is current.
    quint32 generation() const { return m_generation.load(std::memory_order_acquire); }
    // Looks at the disk when the recheck interval has passed since the last look.
    void poll();
    static constexpr int recheckIntervalMs = 500;

    // For the typed keys: the read (or write) and the generation it belongs to, taken
    // together under the file's lock.
    QVariant readForCache(const QString &key, const QVariant &defaultValue, bool writeDefault, quint32 *generation);
    bool writeForCache(const QString &key, const QVariant &value, quint32 *generation);

    QStringList allKeys() const;
    QString fileName() const { return m_path; }
    Kind kind() const { return m_kind; }
    bool directWrite() const { return m_directWrite; }
    // Tests run as one user and simulate the other one.
    void setDirectWriteForTesting(bool on) { m_directWrite = on; }

    static void setProtectedRoute(ProtectedWrite write, ProtectedSync sync, ProtectedRetry retry = nullptr);

private:
    struct Stamp
    {
        bool exists = false;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        qint64 size = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &o) const
        {
            return exists == o.exists && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs && size == o.size
                && inode == o.inode;
        }
    };
    Stamp stamp() const;
    void refreshLocked();
    bool setValueLocked(const QString &key, const QVariant &value);
    void bumpGeneration() { m_generation.fetch_add(1, std::memory_order_acq_rel); }
    void scheduleRetry();
    void retryProtected();

    Kind m_kind;
    QString m_path;
    std::unique_ptr<QSettings> m_settings;
    Stamp m_stamp;
    bool m_dirty = false;
    // Values handed to the security daemon that it has not been asked to sync yet; a
    // refresh does not clear this, unlike the dirty flag. Until the daemon has written
    // them, reads here are answered from m_pending, so that the program sees its own write.
    bool m_protectedDirty = false;
    QHash<QString, QVariant> m_pending;
    bool m_retryScheduled = false;
    std::atomic<quint32> m_generation{1};
    std::atomic<qint64> m_lastCheckMs{0};
    bool m_directWrite = false;
    mutable QRecursiveMutex m_mutex;
};

namespace Global {
CSettingsFile &settings();
CSettingsFile &generalSettings();
CSettingsFile &uiSettings();
} // namespace Global
