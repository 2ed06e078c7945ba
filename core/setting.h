#pragma once

#include "core/settingsfile.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <type_traits>

// What every typed key shares: its file, its name and what a read does when the key is absent.
class CSettingBase
{
public:
    // WriteDefault is the getter rule: an absent key is written with its default, so that
    // the file shows every switch there is. LeaveAbsent is for state the program saves
    // itself (window geometry and the like), which has no meaningful default to show.
    enum Absent { WriteDefault, LeaveAbsent };

    CSettingBase(CSettingsFile::Kind file, QString key, Absent absent)
        : m_file(file), m_key(std::move(key)), m_absent(absent)
    {
    }
    CSettingBase(const CSettingBase &) = delete;
    CSettingBase &operator=(const CSettingBase &) = delete;

    const QString &key() const { return m_key; }
    CSettingsFile::Kind fileKind() const { return m_file; }
    CSettingsFile &file() const { return CSettingsFile::instance(m_file); }

protected:
    QVariant read(const QVariant &defaultValue, quint32 *generation) const
    {
        return file().readForCache(m_key, defaultValue, m_absent == WriteDefault, generation);
    }
    bool write(const QVariant &value, quint32 *generation) const
    {
        return file().writeForCache(m_key, value, generation);
    }

private:
    CSettingsFile::Kind m_file;
    QString m_key;
    Absent m_absent;
};

namespace SettingValue {

// The stored text is whatever a hand-edited file holds: only the spellings QSettings itself
// writes count, anything else is the default.
bool toBool(const QVariant &v, bool defaultValue);
// QSettings splits an unquoted value at its commas; a text setting is the text as written.
QString toText(const QVariant &v);

template <class T> T convert(const QVariant &v, const T &defaultValue);
template <> inline bool convert(const QVariant &v, const bool &defaultValue) { return toBool(v, defaultValue); }
template <> inline QString convert(const QVariant &v, const QString &) { return toText(v); }
template <> inline QByteArray convert(const QVariant &v, const QByteArray &) { return v.toByteArray(); }
template <> inline QStringList convert(const QVariant &v, const QStringList &) { return v.toStringList(); }
template <> inline QVariant convert(const QVariant &v, const QVariant &) { return v; }
template <> inline int convert(const QVariant &v, const int &defaultValue)
{
    bool ok = false;
    const int value = v.toInt(&ok);
    return ok ? value : defaultValue;
}

// bool and int fit beside their generation in one atomic word, so that a read after the
// first is a single load. Other types are shared (implicitly shared Qt values) under a
// mutex; they are read rarely (window state, colours) and a lock costs little there.
template <class T> constexpr bool packs = std::is_same<T, bool>::value || std::is_same<T, int>::value;

template <class T, bool Packed = packs<T>> class Cache;

template <class T> class Cache<T, true>
{
public:
    bool get(quint32 generation, T *out) const
    {
        const quint64 word = m_word.load(std::memory_order_acquire);
        if (quint32(word >> 32) != generation)
            return false;
        *out = T(qint32(quint32(word)));
        return true;
    }
    // A value read at an older generation never replaces one of a newer: a reader that
    // raced with a write through the program must not bring the old value back.
    void put(quint32 generation, T value)
    {
        const quint64 word = (quint64(generation) << 32) | quint32(qint32(value));
        quint64 current = m_word.load(std::memory_order_relaxed);
        while (quint32(current >> 32) < generation
               && !m_word.compare_exchange_weak(current, word, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }
    void clear() { m_word.store(0, std::memory_order_release); }

private:
    // Generation 0 is never current: an empty cache.
    std::atomic<quint64> m_word{0};
};

template <class T> class Cache<T, false>
{
public:
    bool get(quint32 generation, T *out) const
    {
        QMutexLocker lock(&m_mutex);
        if (m_generation != generation)
            return false;
        *out = m_value;
        return true;
    }
    void put(quint32 generation, const T &value)
    {
        QMutexLocker lock(&m_mutex);
        if (m_generation >= generation)
            return;
        m_generation = generation;
        m_value = value;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_generation = 0;
    }

private:
    mutable QMutex m_mutex;
    quint32 m_generation = 0;
    T m_value{};
};

} // namespace SettingValue

// One key of one of the settings files, with its default (and, for integers, an inclusive
// range: a value outside it reads as the default). The value is kept in the process and
// read from the file again only when the file has changed (see CSettingsFile::generation).
template <class T> class CSetting : public CSettingBase
{
public:
    CSetting(CSettingsFile::Kind file, const char *key, T defaultValue, Absent absent = WriteDefault)
        : CSetting(file, QString::fromLatin1(key), std::move(defaultValue), absent)
    {
    }
    CSetting(CSettingsFile::Kind file, QString key, T defaultValue, Absent absent = WriteDefault)
        : CSettingBase(file, std::move(key), absent), m_default(std::move(defaultValue))
    {
    }
    template <class U = T, class = std::enable_if_t<std::is_same<U, int>::value>>
    CSetting(CSettingsFile::Kind file, const char *key, int defaultValue, int min, int max, Absent absent = WriteDefault)
        : CSettingBase(file, QString::fromLatin1(key), absent), m_default(defaultValue), m_min(min), m_max(max)
    {
    }

    T value() const
    {
        CSettingsFile &f = file();
        f.poll();
        T cached{};
        if (m_cache.get(f.generation(), &cached))
            return cached;
        quint32 generation = 0;
        const T fresh = checked(SettingValue::convert<T>(read(m_default, &generation), m_default));
        m_cache.put(generation, fresh);
        return fresh;
    }
    operator T() const { return value(); }

    // Written at once when this user may write the file, otherwise handed to the protected
    // route; either way the next read here sees the value. Returns false when the write was
    // dropped (settings.ini and a user who may not write it).
    bool set(const T &newValue)
    {
        quint32 generation = 0;
        if (!write(QVariant::fromValue(newValue), &generation))
            return false;
        m_cache.put(generation, newValue);
        return true;
    }

    const T &defaultValue() const { return m_default; }

private:
    template <class U = T> std::enable_if_t<std::is_same<U, int>::value, U> checked(U v) const
    {
        return v < m_min || v > m_max ? m_default : v;
    }
    template <class U = T> std::enable_if_t<!std::is_same<U, int>::value, const U &> checked(const U &v) const
    {
        return v;
    }

    T m_default;
    int m_min = INT_MIN;
    int m_max = INT_MAX;
    mutable SettingValue::Cache<T> m_cache;
};

// Keys whose name is made at run time from a fixed pattern (a window's object name, a debug
// kind): one CSetting per name, made on first use and kept, so that it caches like the rest.
template <class T> class CSettingFamily
{
public:
    CSettingFamily(CSettingsFile::Kind file, const char *prefix, const char *suffix, T defaultValue,
                   CSettingBase::Absent absent = CSettingBase::WriteDefault)
        : m_file(file), m_prefix(prefix), m_suffix(suffix), m_default(std::move(defaultValue)), m_absent(absent)
    {
    }
    CSettingFamily(const CSettingFamily &) = delete;
    CSettingFamily &operator=(const CSettingFamily &) = delete;

    CSetting<T> &operator()(const QString &name) const
    {
        const QString key = QLatin1String(m_prefix) + name + QLatin1String(m_suffix);
        QMutexLocker lock(&m_mutex);
        std::unique_ptr<CSetting<T>> &slot = m_members[key];
        if (!slot)
            slot.reset(new CSetting<T>(m_file, key, m_default, m_absent));
        return *slot;
    }

private:
    CSettingsFile::Kind m_file;
    const char *m_prefix;
    const char *m_suffix;
    T m_default;
    CSettingBase::Absent m_absent;
    mutable QMutex m_mutex;
    mutable std::map<QString, std::unique_ptr<CSetting<T>>> m_members;
};
