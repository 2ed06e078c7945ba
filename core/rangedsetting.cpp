/*
 * Loads a ranged key from the technical settings file once per instance and caches it in atomics;
 * each instance registers itself for the test reset, and one mutex serialises registration, loads
 * and resets.
 */
#include "core/rangedsetting.h"

#include "core/settingsfile.h"

#include <QMutex>
#include <QVector>

namespace {

QMutex &loadMutex()
{
    static QMutex mutex;
    return mutex;
}

QVector<const CRangedSetting *> &registry()
{
    static QVector<const CRangedSetting *> all;
    return all;
}

} // namespace

CRangedSetting::CRangedSetting(const char *key, int defaultValue, int min, int max)
    : CSettingBase(CSettingsFile::Technical, QString::fromLatin1(key), WriteDefault), m_default(defaultValue),
      m_min(min), m_max(max)
{
    QMutexLocker lock(&loadMutex());
    registry().append(this);
}

int CRangedSetting::value() const
{
    // Double-checked load: this acquire pairs with the release below, so a true flag guarantees
    // the stored value is visible without the lock.
    if (m_ready.load(std::memory_order_acquire))
        return m_value.load(std::memory_order_relaxed);
    QMutexLocker lock(&loadMutex());
    if (!m_ready.load(std::memory_order_relaxed)) {
        m_value.store(load(), std::memory_order_relaxed);
        m_ready.store(true, std::memory_order_release);
    }
    return m_value.load(std::memory_order_relaxed);
}

int CRangedSetting::readNow() const
{
    QMutexLocker lock(&loadMutex());
    return load();
}

int CRangedSetting::load() const
{
    CSettingsFile &file = this->file();
    file.refresh();
    const QString &key = this->key();
    if (!file.contains(key)) {
        file.setValue(key, m_default);
        file.sync();
        return m_default;
    }
    bool ok = false;
    int v = file.value(key).toInt(&ok);
    // Non-numeric text counts as 0: kept if 0 is in range, else replaced; e.g. range 1..65535 and
    // "abc" write the default back.
    if (!ok)
        v = 0;
    if (v < m_min || v > m_max) {
        file.setValue(key, m_default);
        file.sync();
        return m_default;
    }
    return v;
}

void CRangedSetting::resetAllForTesting()
{
    QMutexLocker lock(&loadMutex());
    for (const CRangedSetting *s : registry())
        s->m_ready.store(false);
}
