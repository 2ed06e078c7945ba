// The built-in pop-up blinking with three message lines, offscreen: what the process spends
// of a core while the window blinks, beside the same window shown still, over the same
// time. Goal: blinking costs under 1% of a core.
#include "core/global.h"
#include "notifications/cdefaultnotificationplugin.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Shows the built-in notification window offscreen with three messages and measures, over equal
// spans, the process's CPU share and paint rate twice: while the window blinks, and again after
// acknowledge() leaves it still. The difference between the two is the blinking's cost. cpuSeconds
// sums user and system time from getrusage. measure runs an event loop for the span while a
// PaintCounter filters the window and its children. settle lets the window come up, or calm down,
// before each measurement.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the paints of the window and of everything in it.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Only Paint events are counted. Returning false lets every event still reach its widget.
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Figures
{
    double cpuPercent;
    double paintsPerSecond;
};

Figures measure(QWidget *window, int milliseconds)
{
    PaintCounter counter;
    // findChildren searches recursively, and the list is taken once, so widgets created during the
    // span are not counted.
    const QList<QWidget *> widgets = window->findChildren<QWidget *>() << window;
    for (QWidget *w : widgets)
        w->installEventFilter(&counter);
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = cpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    // The filters are removed before counter goes out of scope at the end of measure.
    for (QWidget *w : widgets)
        w->removeEventFilter(&counter);
    // CPU time over wall time as a percentage; for example, 0.05 s of CPU over 10 s gives 0.5 %.
    return {100.0 * cpu / seconds, double(counter.paints) / seconds};
}

void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    // Each of the two measurements lasts 2 s in the quick run and 10 s in the full run.
    const int span = quick ? 2000 : 10000;

    QTemporaryDir base;
    for (const char *dir : {"bin", "settings", "data/0", "data/1", "data/2", "data/3"})
        QDir(base.path()).mkpath(QLatin1String(dir));
    Global::setAppDirForTesting(QDir(base.path()).absoluteFilePath(QStringLiteral("bin")));
    // Registers the compiled resource file named resources before the plugin builds its window.
    Q_INIT_RESOURCE(resources);

    CDefaultNotificationWindowPlugin plugin;
    // Three messages give the window its three lines. The last argument, i % 4, takes the values
    // 1, 2 and 3.
    for (int i = 1; i <= 3; ++i)
        plugin.displayMessage(nullptr, QStringLiteral("Получено новое сообщение"),
                              QStringLiteral("Получено новое сообщение секретностью 'Не секретно' от абонента "
                                             "'Пост-%1'\nЗаголовок: 'Донесение № %1'")
                                  .arg(i),
                              i % 4);
    CDefaultNotificationWindow *window = plugin.window();
    // Half a second lets the window appear and start blinking before the first measurement.
    settle(500);
    const Figures blinking = measure(window, span);
    // acknowledge() stops the blinking, and 200 ms pass before the still window is measured.
    window->acknowledge();
    settle(200);
    const Figures still = measure(window, span);

    std::printf("bench_notificationblink (%s): default pop-up, 3 lines, %.0f s each, offscreen\n",
                quick ? "quick" : "full", span / 1000.0);
    std::printf("%-40s %6.2f %% of a core  %6.1f paints/s\n", "blinking", blinking.cpuPercent, blinking.paintsPerSecond);
    std::printf("%-40s %6.2f %% of a core  %6.1f paints/s\n", "acknowledged (still)", still.cpuPercent,
                still.paintsPerSecond);
    // The still window's share is subtracted so that only the blinking's cost remains.
    std::printf("blinking costs %.2f %% of a core over the still window (goal: under 1 %%)\n",
                blinking.cpuPercent - still.cpuPercent);
    return 0;
}
