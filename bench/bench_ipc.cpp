// Small frames over loopback: frames per second and round-trip latency through
// CIpcProtocol (a 20 ms tick plus a tick on arriving data), beside a plain event-driven
// QTcpSocket loop measured in the same run. Then the interface's transport link flooded
// with progress reports while the GUI thread shows them: how long that thread is ever held.
#include "app/cgod.h"
#include "core/global.h"
#include "daemons/transport/ctransportdaemonprotocol.h"
#include "ipc/cipcprotocol.h"
#include "ipc/cipcprotocolserver.h"
#include "ipc/ctransportipc.h"
#include "ipc/transportpackets.h"
#include "messages/cmessage.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesmodel.h"
#include "messages/cmessagestatuses.h"
#include "messages/ctransmitinfo.h"
#include "ui/cmessageswidget.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTreeView>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// Sends every packet straight back.
class EchoProtocol : public CIpcProtocol
{
protected:
    // Echoes each decoded packet back as it came. The call can also arrive with no packet, as
    // BenchClient's handling shows; the echo then ignores it.
    void processPacket(CIpcPacket *packet) override
    {
        if (packet)
            sendPacket(*packet);
    }
    // The factory decides which frames can be decoded. CTransportIpcPacketsFactory is used so that
    // CPacketSpeed frames come back as packets to echo.
    CIpcPacketsFactory *createPacketsFactory() override { return new CTransportIpcPacketsFactory; }
};

// Drives one measured exchange against the echo server. In Throughput mode it sends every frame at
// once and times the batch until the last echo. In Latency mode it keeps one packet in flight and
// records each round trip. It emits done when m_received reaches m_count.
class BenchClient : public CIpcProtocol
{
    Q_OBJECT

public:
    enum Mode { Throughput, Latency };
    BenchClient(Mode mode, int count) : m_mode(mode), m_count(count) {}
    // Filled only in Latency mode, with one entry in nanoseconds for each echoed packet.
    std::vector<qint64> rtts;
    // Stays 0 unless all m_count echoes arrive. A run that runClient ends on its timeout therefore
    // reports this value.
    qint64 elapsedNs = 0;

signals:
    void done();

protected:
    void processPacket(CIpcPacket *packet) override
    {
        if (!packet) {
            // The m_sent == 0 guard makes the batch go out only on the first packetless call.
            if (m_mode == Throughput && m_sent == 0) {
                m_timer.start();
                CPacketSpeed p;
                QByteArray all;
                for (int i = 0; i < m_count; ++i) {
                    p.sended = i;
                    // All frames are joined so that one sendFrame call carries the whole batch.
                    // The echo side answers each decoded packet separately.
                    all += serializePacket(p);
                }
                // Marking all as sent keeps later packetless calls from starting the batch again.
                m_sent = m_count;
                sendFrame(all);
            } else if (m_mode == Latency && m_sent == m_received && m_sent < m_count) {
                sendOne();
            }
            return;
        }
        ++m_received;
        if (m_mode == Latency) {
            // sendOne restarted m_timer when this packet left, so the elapsed value is its round
            // trip.
            rtts.push_back(m_timer.nsecsElapsed());
            if (m_sent < m_count)
                sendOne();
        }
        if (m_received == m_count) {
            elapsedNs = m_timer.nsecsElapsed();
            emit done();
        }
    }
    CIpcPacketsFactory *createPacketsFactory() override { return new CTransportIpcPacketsFactory; }

private:
    // Numbers the packet by the running sent count and restarts the timer just before sending, so
    // the timer covers only this packet.
    void sendOne()
    {
        CPacketSpeed p;
        p.sended = m_sent++;
        m_timer.start();
        sendPacket(p);
    }
    Mode m_mode;
    int m_count;
    int m_sent = 0;
    int m_received = 0;
    QElapsedTimer m_timer;
};

// Rate = count * 1e9 / ns, with ns clamped to at least 1 to avoid dividing by zero. For example,
// 2000 frames in 50 ms gives 40000 frames/s.
void report(const char *what, int count, qint64 ns)
{
    std::printf("%-48s %10.0f frames/s  (%d frames in %.1f ms)\n", what, double(count) * 1e9 / double(qMax<qint64>(ns, 1)),
                count, double(ns) / 1e6);
}

// The vector is taken by value, so sorting leaves the caller's copy untouched. An empty set prints
// nothing.
void reportLatency(const char *what, std::vector<qint64> rtts)
{
    if (rtts.empty())
        return;
    std::sort(rtts.begin(), rtts.end());
    const double median = double(rtts[rtts.size() / 2]) / 1000.0;
    // The index is clamped to the last element. With 200 samples it is 198; with 20 samples,
    // 20*99/100 = 19, the last one.
    const double p99 = double(rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)]) / 1000.0;
    std::printf("%-48s median %9.1f us, 99%% %9.1f us  (%zu round trips)\n", what, median, p99, rtts.size());
}

// Returns false only when the connection fails within 3 s. A run that stalls is ended by the 120 s
// timer and still returns true, with whatever the client has recorded.
bool runClient(BenchClient &client, quint16 port)
{
    auto *socket = new QTcpSocket;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(3000))
        return false;
    client.setSocket(socket);
    QEventLoop loop;
    // The done connection is made before start, so a finished client always ends the loop.
    QObject::connect(&client, &BenchClient::done, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    client.start();
    loop.exec();
    client.stop();
    return true;
}

// The same exchange with a plain socket: 12-byte frames echoed by an event-driven server.
class PlainEchoServer : public QThread
{
public:
    // Written by run() on the server thread. main polls it until it is nonzero.
    quint16 port = 0;
    QTcpServer *server = nullptr;

protected:
    // The QTcpServer lives on this thread's stack and so exists only while exec() runs. Port 0
    // lets the system choose a free port. Each connected socket writes back everything it reads.
    void run() override
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        port = s.serverPort();
        server = &s;
        QObject::connect(&s, &QTcpServer::newConnection, [&s] {
            QTcpSocket *c = s.nextPendingConnection();
            QObject::connect(c, &QTcpSocket::readyRead, c, [c] { c->write(c->readAll()); });
        });
        exec();
    }
};

// --- The transport link flooded -----------------------------------------------------------

constexpr int floodReceivers = 3;

// Output messages with three receivers each, the way the interface shows them.
QStringList makeOutputMessages(int count)
{
    // Each message gets a directory named by its one-based index, padded to 8 digits (i = 0 gives
    // "00000001"). The directory holds message.info, transmit.info and message.states, each with a
    // Created status for all three receivers. A file that cannot be opened is skipped.
    QStringList ids;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        const QDir dir(CMessageDirsModel::dir(Output, 0).absoluteFilePath(QStringLiteral("%1").arg(i + 1, 8, 10, QLatin1Char('0'))));
        QDir().mkpath(dir.absolutePath());
        CNirtaMessage m;
        // The index is appended so ids made within the same instant stay distinct.
        m.id = CMessage::newId(now) + QString::number(i);
        m.created = now.addSecs(-i);
        m.createdUtc = m.created.toUTC();
        m.sender = MessageAbonent(QStringLiteral("Пост-1"));
        for (int r = 0; r < floodReceivers; ++r)
            m.receivers << MessageAbonent(QStringLiteral("Пост-%1").arg(r + 2));
        m.title = QStringLiteral("Сводка за смену %1").arg(i);
        CMessageStatuses statuses;
        statuses.messageId = m.id;
        for (const MessageAbonent &r : qAsConst(m.receivers))
            statuses.addStatus(r.nameKey, m.created, CMessageStatusModel::Created);
        const QList<QPair<QString, QByteArray>> files = {
            {QStringLiteral("message.info"), m.toFileData()},
            {QStringLiteral("transmit.info"), CTransmitInfo(m, QDateTime()).toFileData()},
            {QStringLiteral("message.states"), statuses.toFileData()}};
        for (const auto &file : files) {
            QFile f(dir.absoluteFilePath(file.first));
            if (f.open(QIODevice::WriteOnly))
                f.write(file.second);
        }
        ids << m.id;
    }
    return ids;
}

// Plays the transport daemon's side of the flood: from its own thread, like the daemon's
// main loop, it emits progress reports (and every tenth a speed report) at a steady rate.
class ReportSource : public QObject
{
    Q_OBJECT

public:
    // Stores the name keys of the three receivers, Пост-2 to Пост-4, once, so next() only picks
    // among them.
    ReportSource(const QStringList &ids, int perSecond, int seconds) : m_ids(ids), m_perSecond(perSecond), m_seconds(seconds)
    {
        for (int r = 0; r < floodReceivers; ++r)
            m_keys << MessageAbonent(QStringLiteral("Пост-%1").arg(r + 2)).nameKey;
    }
    // Counts reports emitted so far. Only the source's thread changes it.
    int sent = 0;

signals:
    void report(const QByteArray &frame);

public slots:
    // Must run on the source's thread, since the timer is made here as a child of this object.
    // Each 1 ms tick computes how many reports are due by now, capped at the total, and emits the
    // shortfall. A late tick catches up and so keeps the average rate. For example, at 10000/s,
    // after 250 ms, due = 2500.
    void begin()
    {
        m_clock.start();
        auto *timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(1);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            const qint64 due = qMin<qint64>(m_clock.elapsed() * m_perSecond / 1000, qint64(m_perSecond) * m_seconds);
            while (sent < due)
                emit report(next());
            if (sent >= qint64(m_perSecond) * m_seconds)
                timer->stop();
        });
        timer->start();
    }

private:
    QByteArray next()
    {
        const int n = sent++;
        // One report in ten (n % 10 == 9) is a speed report; the rest are progress reports.
        if (n % 10 == 9) {
            CPacketSpeed speed;
            speed.sended = n;
            speed.received = n / 2;
            return serializePacket(speed);
        }
        CPacketMessageProgress progress;
        progress.messageId = m_ids.at(n % m_ids.size());
        progress.abonents = QStringList{m_keys.at(n % floodReceivers)};
        // Message ids and receivers cycle with n. Progress rises by one each full pass over the
        // ids. With 200 ids, n = 450 gives message 50, receiver 0, progress 2.
        progress.progress = (n / m_ids.size()) % 100;
        return serializePacket(progress);
    }
    QStringList m_ids;
    QStringList m_keys;
    int m_perSecond;
    int m_seconds;
    QElapsedTimer m_clock;
};

// The longest gap between the ticks of a 1 ms timer on the GUI thread.
class StallMeter : public QObject
{
public:
    // Each tick records the time since the previous tick and keeps the longest. A GUI thread held
    // busy delays the tick, and that delay shows up as a long gap.
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = qMax(m_longest, m_clock.nsecsElapsed());
            m_clock.start();
        });
    }
    void start()
    {
        // Resetting both clocks makes each measurement start fresh. The first gap runs from
        // start() to the first tick.
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Waits by running a nested event loop, so timers, sockets and queued calls on this thread keep
// being served meanwhile.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns false when the link could not be set up.
bool floodTransportLink(const QDir &base, int perSecond, int seconds)
{
    // The daemon's protocol of the one connection; made and run on the server's worker thread.
    std::atomic<CTransportDaemonProtocol *> protocol{nullptr};
    // Set from the server's worker thread when the daemon's handshake finishes, and polled here,
    // hence atomic.
    std::atomic<bool> working{false};
    CIpcProtocolServer daemon([&protocol, &working] {
        auto *made = new CTransportDaemonProtocol;
        QObject::connect(made, &CTransportDaemonProtocol::handshakeDone, [&working] { working = true; });
        protocol = made;
        return made;
    });
    if (!daemon.listen(QHostAddress::LocalHost, 0))
        return false;
    {
        QSettings ini(base.absoluteFilePath(QStringLiteral("settings/settings.ini")), QSettings::IniFormat);
        // Stores the port the system gave the daemon before the controller and its link are first
        // made in this function.
        ini.setValue(QStringLiteral("Ports/transportIpc"), daemon.serverPort());
    }
    // The messages are written before the model loads, so the model finds them on disk.
    const QStringList ids = makeOutputMessages(200);
    // The interface as the operator has it: the controller's messages model and link, and
    // the messages panel showing the output tree with every receiver row open.
    CGod *god = CGod::instance();
    god->writeDefaultSecrecyLevels();
    CMessagesModel *model = god->messagesModel();
    model->load();
    // Gives up after 60 s if loading does not finish.
    if (!model->waitForLoaded(60000))
        return false;
    auto *panel = new CMessagesWidget(god->windowContext());
    panel->resize(1000, 560);
    panel->show();
    panel->selectMessage(ids.first());
    // Opens every receiver row, so progress reports land on visible rows.
    if (auto *view = panel->findChild<QTreeView *>(QStringLiteral("tvMessages")))
        view->expandAll();

    CTransportIpc &link = *god->transportIpc();
    int progressReports = 0;
    int speedReports = 0;
    // These counters are bumped in handlers on the GUI thread, so they count reports that thread
    // actually handled.
    QObject::connect(&link, &CTransportIpc::messageProgress, [&progressReports] { ++progressReports; });
    QObject::connect(&link, &CTransportIpc::speed, [&speedReports] { ++speedReports; });
    QEventLoop waitConnected;
    QObject::connect(&link, &CTransportIpc::connected, &waitConnected, &QEventLoop::quit);
    QTimer::singleShot(10000, &waitConnected, &QEventLoop::quit);
    link.start();
    // Ends when the link connects or after 10 s. The handshake wait below decides whether to go
    // on.
    waitConnected.exec();

    // Allows the daemon up to 500 × 10 ms = 5 s to finish its handshake.
    for (int i = 0; i < 500 && !working; ++i)
        spin(10);
    if (!working)
        return false;

    StallMeter meter;
    meter.start();
    spin(1000);
    // A one-second idle baseline to compare with the stall under flood.
    const double idle = meter.stopMs();

    QThread sourceThread;
    ReportSource source(ids, perSecond, seconds);
    source.moveToThread(&sourceThread);
    // The source emits on its own thread and the protocol lives on the server's worker thread, so
    // the connection is queued. Each report is sent from the daemon protocol's thread.
    QObject::connect(&source, &ReportSource::report, protocol.load(), &CTransportDaemonProtocol::sendReport);
    sourceThread.start();
    QElapsedTimer clock;
    clock.start();
    meter.start();
    // Queued, so begin() runs on sourceThread and its timer is made there.
    QMetaObject::invokeMethod(&source, &ReportSource::begin, Qt::QueuedConnection);
    const int expected = perSecond * seconds;
    // Waits for every report, or for the flood's length plus 20 s.
    while (progressReports + speedReports < expected && clock.elapsed() < qint64(seconds) * 1000 + 20000)
        spin(10);
    const double flooded = meter.stopMs();
    const double took = double(clock.nsecsElapsed()) / 1e9;
    // The source thread is stopped first so no report is emitted into a link being torn down.
    sourceThread.quit();
    sourceThread.wait();
    link.stop();
    daemon.close();
    delete panel;
    CGod::deleteInstance();

    std::printf("transport link flood: %d reports/s for %d s, %d of %d shown in %.2f s\n", perSecond, seconds,
                progressReports + speedReports, expected, took);
    std::printf("%-48s %9.1f ms\n", "GUI thread's longest stall, idle", idle);
    std::printf("%-48s %9.1f ms\n", "GUI thread's longest stall, flooded", flooded);
    // Success needs the exact count. In quick mode that is 1000 reports: 100 speed and 900
    // progress.
    return progressReports + speedReports == expected;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int frames = quick ? 2000 : 200000;
    const int trips = quick ? 20 : 200;

    QTemporaryDir base;
    QDir(base.path()).mkpath(QStringLiteral("bin"));
    QDir(base.path()).mkpath(QStringLiteral("settings"));
    // The levels are laid out with the installation: the programs never make one.
    for (int level = 0; level < 4; ++level)
        QDir(base.path()).mkpath(QStringLiteral("data/%1").arg(level));
    Global::setAppDirForTesting(QDir(base.path()).absoluteFilePath(QStringLiteral("bin")));

    CIpcProtocolServer server([] { return new EchoProtocol; });
    server.listen(QHostAddress::LocalHost, 0);
    std::printf("bench_ipc (%s), CPacketSpeed frames of 16 bytes\n", quick ? "quick" : "full");

    BenchClient throughput(BenchClient::Throughput, frames);
    if (!runClient(throughput, server.serverPort()))
        return 1;
    report("CIpcProtocol echo, throughput", frames, throughput.elapsedNs);
    const double protocolRate = double(frames) * 1e9 / double(qMax<qint64>(throughput.elapsedNs, 1));
    BenchClient latency(BenchClient::Latency, trips);
    if (!runClient(latency, server.serverPort()))
        return 1;
    reportLatency("CIpcProtocol echo, round trip", latency.rtts);
    server.close();

    PlainEchoServer plain;
    plain.start();
    // Busy-waits until run() has published the chosen port.
    while (!plain.port)
        QThread::msleep(1);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, plain.port);
    if (!socket.waitForConnected(3000))
        return 1;
    const QByteArray frame(16, 'x');
    QElapsedTimer timer;
    timer.start();
    // All frames go out as one write of frames × 16 bytes. The clock stops when that many bytes
    // are back, or after 5 s with no data.
    socket.write(QByteArray(frame).repeated(frames));
    qint64 received = 0;
    while (received < qint64(frames) * frame.size() && socket.waitForReadyRead(5000))
        received += socket.readAll().size();
    const qint64 plainNs = timer.nsecsElapsed();
    report("plain QTcpSocket echo, throughput", frames, plainNs);
    std::printf("%-48s %10.4f  (%.0f frames/s, goal at least 100000)\n", "throughput ratio, CIpcProtocol to plain socket",
                protocolRate / (double(frames) * 1e9 / double(qMax<qint64>(plainNs, 1))), protocolRate);
    std::vector<qint64> rtts;
    // Ten times as many plain round trips as protocol ones: 200 in quick mode, 2000 in full.
    for (int i = 0; i < trips * 10; ++i) {
        timer.start();
        socket.write(frame);
        qint64 got = 0;
        while (got < frame.size() && socket.waitForReadyRead(5000))
            got += socket.readAll().size();
        rtts.push_back(timer.nsecsElapsed());
    }
    reportLatency("plain QTcpSocket echo, round trip", rtts);
    socket.disconnectFromHost();
    plain.quit();
    plain.wait();

    // A quick run floods 1000 reports/s for 1 s; a full run, 10000/s for 10 s.
    if (!floodTransportLink(QDir(base.path()), quick ? 1000 : 10000, quick ? 1 : 10)) {
        std::printf("the flooded transport link did not deliver every report\n");
        return 1;
    }
    return 0;
}

#include "bench_ipc.moc"
