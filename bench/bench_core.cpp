// Cost of the calls every part of the program makes all the time: a log line whose debug
// kind is off, a log line that is written, a function trace, a ranged setting read after
// its first use and a cached bool setting read.
#include "core/global.h"
#include "core/log.h"
#include "core/rangedsetting.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

namespace {

void measure(const char *what, const char *unit, qint64 count, const std::function<void(qint64)> &body)
{
    body(count / 100 + 1); // warm up
    QElapsedTimer timer;
    timer.start();
    body(count);
    const qint64 ns = timer.nsecsElapsed();
    const double perSecond = double(count) * 1e9 / double(qMax<qint64>(ns, 1));
    std::printf("%-52s %12.0f %s/s  (%8.1f ns each, %lld runs)\n", what, perSecond, unit, double(ns) / double(count),
                static_cast<long long>(count));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const qint64 scale = quick ? 1 : 100;

    QTemporaryDir base;
    QDir(base.path()).mkpath(QStringLiteral("bin"));
    QDir(base.path()).mkpath(QStringLiteral("settings"));
    // The levels are laid out with the installation: the programs never make one.
    for (int level = 0; level < 4; ++level)
        QDir(base.path()).mkpath(QStringLiteral("data/%1").arg(level));
    Global::setAppDirForTesting(QDir(base.path()).absoluteFilePath(QStringLiteral("bin")));
    {
        QSettings ini(Global::settingsFile(), QSettings::IniFormat);
        ini.setValue(Keys::debugAll.key(), false);
        ini.setValue(Keys::debugKind(dkIpcData)->key(), false);
        ini.setValue(Keys::debugKind(dkIpcSecurityDaemon)->key(), true);
    }

    std::printf("bench_core (%s)\n", quick ? "quick" : "full");
    measure("Global::log, debug kind off", "lines", 200000 * scale, [](qint64 n) {
        for (qint64 i = 0; i < n; ++i)
            Global::log(QStringLiteral("Bench"), QStringLiteral("kind off"), dkIpcData, lfNoDebugOutput);
    });
    measure("Global::log, debug kind on (written to the file)", "lines", 200 * scale, [](qint64 n) {
        for (qint64 i = 0; i < n; ++i)
            Global::log(QStringLiteral("Bench"), QStringLiteral("kind on, line %1").arg(i), dkIpcSecurityDaemon,
                        lfNoDebugOutput);
    });
    measure("Global::log, kind 0 (always written)", "lines", 200 * scale, [](qint64 n) {
        for (qint64 i = 0; i < n; ++i)
            Global::log(QStringLiteral("Bench"), QStringLiteral("always"), dkAlways, lfNoDebugOutput);
    });
    measure("_CFunctionDebug with Debug/all off", "traces", 20000 * scale, [](qint64 n) {
        for (qint64 i = 0; i < n; ++i)
            _CFunctionDebug trace("void Bench::function(int)");
    });
    volatile int sink = 0;
    measure("ranged setting read after first use", "reads", 200000 * scale, [&sink](qint64 n) {
        for (qint64 i = 0; i < n; ++i)
            sink = sink + Keys::maxWritingTime.value();
    });
    measure("getter rule read of a bool (generalSettings.ini)", "reads", 200000 * scale, [&sink](qint64 n) {
        for (qint64 i = 0; i < n; ++i)
            sink = sink + int(Keys::checkFreeSpace.value());
    });
    // What a read costs when the file is looked at every time, as before the cache.
    measure("bool read with a refresh of the file", "reads", 2000 * scale, [&sink](qint64 n) {
        for (qint64 i = 0; i < n; ++i)
            sink = sink + int(Global::generalSettings().boolValue(Keys::checkFreeSpace.key(), true));
    });
    return 0;
}
