// Starting the interface on an X display: the time from starting the program until its main
// window is mapped, in a fresh empty installation each time, beside a bare QMainWindow
// program started the same way in the same run. The display is a private Xvfb with no
// window manager, so a window is mapped the moment the program maps it.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSize>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

// Owns the private X server and one client connection to it; start() fills number, connection and
// root, which the other members then use.
struct XDisplay
{
    QProcess server;
    int number = -1;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;

    // Disconnects the client before stopping the server, then asks Xvfb to end and waits up to 5 s
    // before killing it, so no Xvfb outlives the benchmark.
    ~XDisplay()
    {
        if (connection)
            xcb_disconnect(connection);
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000))
                server.kill();
            server.waitForFinished(5000);
        }
    }

    // Starts Xvfb on the first free display from :70 on and listens for the maps of
    // top-level windows.
    QString start()
    {
        // Tries displays :70 to :129 in turn; a display whose lock file or socket already exists
        // is skipped without starting anything.
        for (int n = 70; n < 130; ++n) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
                || QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            server.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                                  QStringLiteral("1024x600x24"), QStringLiteral("-nolisten"),
                                                  QStringLiteral("tcp")});
            // A server that does not start at all ends the search with an error instead of trying
            // the next number.
            if (!server.waitForStarted(5000))
                return QStringLiteral("Xvfb could not be started: %1").arg(server.errorString());
            QElapsedTimer timer;
            timer.start();
            // Waits up to 10 s, in 10 ms steps, for the server's socket, stopping early if Xvfb
            // exits. If Xvfb is still running when the 10 s run out, the code goes on and relies
            // on the connect retries below.
            while (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) && timer.elapsed() < 10000
                   && server.state() == QProcess::Running)
                QThread::msleep(10);
            // Xvfb exiting here is taken to mean another server got the display between the check
            // above and the start, so the next number is tried.
            if (server.state() != QProcess::Running) {
                server.waitForFinished(1000);
                continue; // taken after all
            }
            number = n;
            const QByteArray name = QStringLiteral(":%1").arg(n).toLatin1();
            // Up to 100 attempts 20 ms apart, about 2 s in all. A failed xcb_connect still returns
            // a connection object, which has to be disconnected before the next try.
            for (int attempt = 0; attempt < 100; ++attempt) {
                connection = xcb_connect(name.constData(), nullptr);
                if (!xcb_connection_has_error(connection))
                    break;
                xcb_disconnect(connection);
                connection = nullptr;
                QThread::msleep(20);
            }
            if (!connection)
                return QStringLiteral("could not connect to display :%1").arg(n);
            // Uses the first screen's root, the only screen Xvfb was given.
            root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            // SubstructureNotify on the root delivers a MapNotify for each child of the root, that
            // is, for every top-level window, whichever client maps it.
            xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(connection);
            return QString();
        }
        return QStringLiteral("no free X display from :70 to :129");
    }

    // Throws away queued events, so a map left over from an earlier program is not taken for the
    // next program's window.
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
            std::free(event);
    }

    // Waits for a top-level window (not a pop-up that bypasses the window manager) to be
    // mapped; its size in *size. False after timeoutMs.
    bool waitForMap(int timeoutMs, QSize *size)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                // The top bit of response_type marks events sent with SendEvent; masking it lets
                // those count as map notifications too. Override-redirect windows such as menus
                // and tooltips are skipped.
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY
                                    && !reinterpret_cast<xcb_map_notify_event_t *>(event)->override_redirect;
                // The window id is read before the event is freed, since the event is not used
                // afterwards.
                const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t *>(event)->window : 0;
                std::free(event);
                if (mapped) {
                    xcb_get_geometry_reply_t *geometry =
                        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
                    // When the geometry request fails the call still reports the map, and *size
                    // keeps whatever it held before.
                    if (geometry) {
                        *size = QSize(geometry->width, geometry->height);
                        std::free(geometry);
                    }
                    return true;
                }
            }
            // With no matching event queued, the remaining time decides whether to wait again; a
            // broken connection ends the wait at once.
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0 || xcb_connection_has_error(connection))
                return false;
            // Sleeps on the connection's socket for at most 100 ms or the time left, then loops to
            // read whatever arrived.
            pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&fd, 1, int(qMin<qint64>(left, 100)));
        }
    }
};

// A fresh installation with nothing in it but the program and its plug-ins.
bool makeInstallation(const QString &root, const QString &buildBin)
{
    // Builds the directory tree the program expects under root; any directory that cannot be made
    // fails the whole installation.
    const QDir dir(root);
    for (const char *sub : {"bin/channelSettingsPlugins", "settings", "tmp", "data/0", "data/1", "data/2", "data/3"})
        if (!dir.mkpath(QLatin1String(sub)))
            return false;
    const QStringList files = {QStringLiteral("nirta"), QStringLiteral("nirtasound.so"), QStringLiteral("help.qhc"), QStringLiteral("nirta.qch"),
                               QStringLiteral("channelSettingsPlugins/ipchannel.so")};
    // Each build file is hard-linked, and copied only if linking fails. A file missing from the
    // build is skipped, so the installation can lack it without failing.
    for (const QString &file : files) {
        const QString from = QDir(buildBin).absoluteFilePath(file);
        const QString to = dir.absoluteFilePath(QStringLiteral("bin/") + file);
        if (QFileInfo::exists(from) && ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0
            && !QFile::copy(from, to))
            return false;
    }
    // Ports nobody listens on: no daemon runs, the links give up at once and retry later.
    QTcpServer a, b, c, d;
    // All four servers stay listening until the function returns, which makes the four ports the
    // system picks distinct. Once they close, the ports are written to the settings with nothing
    // listening on them.
    for (QTcpServer *server : {&a, &b, &c, &d})
        server->listen(QHostAddress::LocalHost, 0);
    QSettings ini(dir.absoluteFilePath(QStringLiteral("settings/settings.ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Ports/singleAppIpcPort"), a.serverPort());
    ini.setValue(QStringLiteral("Ports/securityDaemonIpc"), b.serverPort());
    ini.setValue(QStringLiteral("Ports/transportIpc"), c.serverPort());
    ini.setValue(QStringLiteral("Ports/transportStation"), d.serverPort());
    ini.sync();
    // sync() writes the file now, so the program sees the ports when it starts; a write error
    // shows in status().
    return ini.status() == QSettings::NoError;
}

// Milliseconds from the start of the program until its window is mapped; -1 on failure.
double timeToWindow(XDisplay &display, const QString &program, const QString &tmpDir, bool tell, bool noGl = false)
{
    // Passes the parent environment on, with the display, the xcb platform and a temporary
    // directory inside the installation set. Any inherited GL integration setting is removed, so
    // only noGl chooses one.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display.number));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TMPDIR"), tmpDir);
    env.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    if (noGl)
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    process.setProcessEnvironment(env);
    // The program's errors still reach the terminal, while its standard output is discarded.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    // Drained before the clock starts, so only a map that happens after the start is timed.
    display.drain();
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    QSize size;
    // Allows 10 s for the process to start and 30 s for a window. The time is taken right after
    // the first top-level map, before the program is killed.
    const bool mapped = process.waitForStarted(10000) && display.waitForMap(30000, &size);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // The program is killed once its window appears, since only its start is measured; waiting
    // keeps the process from lingering into the next run.
    process.kill();
    process.waitForFinished(10000);
    if (!mapped) {
        std::printf("%s: no window mapped\n", qPrintable(program));
        return -1;
    }
    if (tell)
        std::printf("%s: a window of %dx%d\n", qPrintable(QFileInfo(program).fileName()), size.width(), size.height());
    return ms;
}

// Sorts a copy and takes the element at size/2: the fifth of nine runs, the only one with --quick,
// the upper middle for an even count, and 0 when there are no values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // With --quick one timed run is made, otherwise nine.
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int runs = quick ? 1 : 9;

    XDisplay display;
    const QString error = display.start();
    if (!error.isEmpty()) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    // Both paths come from build definitions: the directory of the built program, and the bare
    // comparison program.
    const QString buildBin = QStringLiteral(NIRTA_BUILD_BIN);
    const QString bare = QStringLiteral(BARE_PROGRAM);
    std::printf("bench_startup (%s): start until the main window is mapped, Xvfb :%d 1024x600, median of %d\n",
                quick ? "quick" : "full", display.number, runs);

    std::vector<double> interface;
    std::vector<double> floor;
    std::vector<double> floorNoGl;
    // One of each first, untimed: the page cache then holds both programs and Qt.
    for (int i = -1; i < runs; ++i) {
        // Each iteration gets a new temporary installation, removed when base goes out of scope at
        // the end of the iteration, so no run sees files left by the one before.
        QTemporaryDir base;
        if (!makeInstallation(base.path(), buildBin)) {
            std::printf("could not make an installation in %s\n", qPrintable(base.path()));
            return 1;
        }
        // The bare program runs before the interface in each iteration. Only the untimed first
        // round (i < 0) prints window sizes.
        const double bareMs = timeToWindow(display, bare, QDir(base.path()).absoluteFilePath(QStringLiteral("tmp")), i < 0);
        const double interfaceMs =
            timeToWindow(display, QDir(base.path()).absoluteFilePath(QStringLiteral("bin/nirta")),
                         QDir(base.path()).absoluteFilePath(QStringLiteral("tmp")), i < 0);
        // The interface leaves the display's OpenGL libraries unloaded; so much of the
        // difference is that alone.
        const double bareNoGlMs =
            timeToWindow(display, bare, QDir(base.path()).absoluteFilePath(QStringLiteral("tmp")), false, true);
        // Any run that fails aborts the whole benchmark with exit code 2, including a failure in
        // the warm-up round.
        if (bareMs < 0 || interfaceMs < 0 || bareNoGlMs < 0)
            return 2;
        // The warm-up round's times are dropped; with nine runs the loop makes ten rounds.
        if (i < 0)
            continue;
        floor.push_back(bareMs);
        floorNoGl.push_back(bareNoGlMs);
        interface.push_back(interfaceMs);
    }
    const double interfaceMs = median(interface);
    const double floorMs = median(floor);
    std::printf("%-48s %9.1f ms\n", "interface, empty installation", interfaceMs);
    std::printf("%-48s %9.1f ms\n", "bare QMainWindow program", floorMs);
    // Medians are taken per series, so the ratio compares typical starts rather than matched
    // pairs.
    std::printf("%-48s %9.2f  (goal at most 1.3)\n", "ratio", interfaceMs / floorMs);
    const double noGlMs = median(floorNoGl);
    std::printf("%-48s %9.1f ms\n", "bare program without OpenGL integration", noGlMs);
    std::printf("%-48s %9.2f\n", "ratio to that", interfaceMs / noGlMs);
    return 0;
}
