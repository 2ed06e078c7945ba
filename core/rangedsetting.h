#pragma once

#include "core/setting.h"

#include <QString>
#include <atomic>

// An integer key of settings.ini with a default and an inclusive range. The value is read
// once per process on first use: an absent, non-numeric or out-of-range value is replaced
// by the default, which is written back. Timeouts, ports and sizes the program sets up
// with; unlike CSetting<int>, a later change of the file takes effect at the next start.
class CRangedSetting : public CSettingBase
{
public:
    CRangedSetting(const char *key, int defaultValue, int min, int max);

    int value() const;
    // Reads, checks and writes back now, without the cached value.
    int readNow() const;
    operator int() const { return value(); }

    int defaultValue() const { return m_default; }
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }

    // Forget every cached value, so that a test can change the file and read again.
    static void resetAllForTesting();

private:
    int load() const;

    int m_default;
    int m_min;
    int m_max;
    mutable std::atomic<bool> m_ready{false};
    mutable std::atomic<int> m_value{0};
};
