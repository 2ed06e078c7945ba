// A message with a large attachment carried between two stations on this machine, their
// transports as real processes, beside a plain TCP copy of the same bytes in the same run.
// Usage: bench_stations [--quick] [--mib N]   (200 MiB by default, 8 with --quick)
#include "core/global.h"
#include "ipc/ctransportipc.h"
#include "messages/cattachstore.h"
#include "messages/cmessage.h"
#include "messages/ctransmitinfo.h"
#include "messages/messagedirtype.h"

#include <QCoreApplication>
#include <QDate>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstdio>

namespace {

// The build's own programs, beside this benchmark's directory.
QString buildBin()
{
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absolutePath();
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return true;
}

// A throw-away installation with its transport running as a station.
struct Station
{
    QTemporaryDir dir;
    quint16 port = freePort();
    QProcess transport;

    QString path(const QString &relative) const { return QDir(dir.path()).absoluteFilePath(relative); }
    QString log() const
    {
        QFile f(path(QStringLiteral("data/0/log/nirta-transportd_%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd")))));
        if (!f.exists()) {
            const QStringList names = QDir(path(QStringLiteral("data/0/log"))).entryList({QStringLiteral("nirta-transportd_*.log")});
            f.setFileName(path(QStringLiteral("data/0/log/") + names.value(0)));
        }
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    ~Station()
    {
        transport.terminate();
        transport.waitForFinished(10000);
    }
};

bool setUp(Station &station, const QString &own, const QString &peer, quint16 peerPort)
{
    QDir root(station.dir.path());
    for (const char *sub : {"bin", "settings", "tmp", "data/0", "data/1", "data/2", "data/3"})
        root.mkpath(QString::fromLatin1(sub));
    for (const QString &exe : {QStringLiteral("nirta-transportd"), QStringLiteral("nirta-demoabonents")}) {
        if (!QFile::copy(QDir(buildBin()).absoluteFilePath(exe), station.path(QStringLiteral("bin/") + exe)))
            return false;
    }
    {
        QSettings ini(station.path(QStringLiteral("settings/settings.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Ports/transportIpc"), freePort());
        ini.setValue(QStringLiteral("Ports/securityDaemonIpc"), freePort());
        ini.setValue(QStringLiteral("Ports/singleAppIpcPort"), freePort());
        ini.setValue(QStringLiteral("Ports/transportStation"), station.port);
        ini.setValue(QStringLiteral("Transport/stationAddress"), QStringLiteral("127.0.0.1"));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), station.path(QStringLiteral("tmp")));
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(station.path(QStringLiteral("bin/nirta-demoabonents")),
               {QStringLiteral("--own"), own, QStringLiteral("--peer"), QStringLiteral("%1=127.0.0.1:%2").arg(peer).arg(peerPort)});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return false;
    station.transport.setProcessEnvironment(env);
    station.transport.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.transport.start(station.path(QStringLiteral("bin/nirta-transportd")), QStringList());
    return station.transport.waitForStarted(5000)
        && waitFor([&] { return station.log().contains(QStringLiteral("слушает порт")); }, 10000);
}

bool writeSource(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(11);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (f.write(block.constData(), qMin<qint64>(left, block.size())) < 0)
            return false;
    }
    return true;
}

// The floor: the stored file's bytes over a loopback connection into a file, read and
// written in the same 256 KiB pieces the transport uses.
double plainCopySeconds(const QString &source, const QString &target)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return -1;
    const quint16 port = server.serverPort();
    const qint64 size = QFileInfo(source).size();
    QElapsedTimer clock;
    clock.start();
    QThread *sender = QThread::create([source, port] {
        QFile in(source);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!in.open(QIODevice::ReadOnly) || !socket.waitForConnected(5000))
            return;
        QByteArray chunk(256 * 1024, Qt::Uninitialized);
        qint64 read;
        while ((read = in.read(chunk.data(), chunk.size())) > 0) {
            socket.write(chunk.constData(), read);
            while (socket.bytesToWrite() > 4 * 1024 * 1024)
                socket.waitForBytesWritten(5000);
        }
        while (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(5000);
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(5000);
    });
    sender->start();
    if (!server.waitForNewConnection(5000))
        return -1;
    QTcpSocket *socket = server.nextPendingConnection();
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return -1;
    qint64 received = 0;
    while (received < size && socket->waitForReadyRead(5000)) {
        const QByteArray bytes = socket->readAll();
        out.write(bytes);
        received += bytes.size();
    }
    out.close();
    const double seconds = clock.elapsed() / 1000.0;
    sender->wait();
    delete sender;
    return received == size ? seconds : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_stations"));
    const QStringList args = app.arguments();
    qint64 mib = args.contains(QStringLiteral("--quick")) ? 8 : 200;
    if (args.indexOf(QStringLiteral("--mib")) > 0)
        mib = args.value(args.indexOf(QStringLiteral("--mib")) + 1).toLongLong();

    Station a;
    Station b;
    if (!setUp(b, QStringLiteral("Пост-2"), QStringLiteral("Пост-1"), a.port)
        || !setUp(a, QStringLiteral("Пост-1"), QStringLiteral("Пост-2"), b.port)) {
        std::fprintf(stderr, "the stations did not start\n");
        return 1;
    }
    Global::setAppDirForTesting(a.path(QStringLiteral("bin")));

    // The message as the compose dialog leaves it; storing is not what is measured here.
    const QString source = a.path(QStringLiteral("source.bin"));
    const QDir dir(Global::outputDir(0).absoluteFilePath(QStringLiteral("00000001")));
    CNirtaMessage message;
    message.sender = MessageAbonent(QStringLiteral("Пост-1"));
    message.receivers = {MessageAbonent(QStringLiteral("Пост-2"))};
    message.title = QStringLiteral("Большое вложение");
    MessageAttach attach;
    attach.fileName = QStringLiteral("big.bin");
    Global::makeDir(QDir(dir.absoluteFilePath(QStringLiteral("files"))));
    if (!writeSource(source, mib * 1024 * 1024) || !CAttachStore::store(source, attach.storedPath(dir), &attach).isEmpty()) {
        std::fprintf(stderr, "the attachment was not stored\n");
        return 1;
    }
    message.attaches = {attach};
    if (!message.save(dir).isEmpty() || !CTransmitInfo(message, QDateTime()).save(dir).isEmpty()) {
        std::fprintf(stderr, "the message was not written\n");
        return 1;
    }
    const qint64 bytes = attach.storedSize + QFileInfo(dir.absoluteFilePath(QStringLiteral("message.info"))).size();

    CTransportIpc link;
    bool connected = false;
    QObject::connect(&link, &CTransportIpc::connected, [&connected] { connected = true; });
    link.start();
    if (!waitFor([&connected] { return connected; }, 10000)) {
        std::fprintf(stderr, "no link to the transport\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    emit _CTransportIpcProxy::instance()->newMessage(Output, dir.absolutePath());
    const bool delivered = waitFor(
        [&] {
            CTransmitInfo t;
            return t.load(dir).isEmpty() && t.transmitted;
        },
        600000);
    const double stationSeconds = clock.elapsed() / 1000.0;
    link.stop();
    if (!delivered) {
        std::fprintf(stderr, "the message was not delivered\n");
        return 1;
    }

    // Where the time went, from the stations' own logs.
    for (const QString &line : (a.log() + b.log()).split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("Получено новое исходящее")) || line.contains(QStringLiteral("Начат прием"))
            || line.contains(QStringLiteral("Принято сообщение")) || line.contains(QStringLiteral("передано узлу")))
            std::printf("  %s\n", qPrintable(line.left(90)));
    }
    const double plainSeconds = plainCopySeconds(attach.storedPath(dir), b.path(QStringLiteral("plain.bin")));
    const double mb = bytes / 1e6;
    std::printf("message of %lld bytes (attachment of %lld MiB), Пост-1 -> Пост-2 over the IP channel\n",
                static_cast<long long>(bytes), static_cast<long long>(mib));
    std::printf("  station transfer (offer, data, checks, into the input tree, answer): %8.3f s  %8.1f MB/s\n", stationSeconds,
                mb / stationSeconds);
    if (plainSeconds > 0) {
        std::printf("  plain TCP copy of the same bytes into a file:                      %8.3f s  %8.1f MB/s\n", plainSeconds,
                    mb / plainSeconds);
        std::printf("  ratio station / plain: %.2f\n", plainSeconds / stationSeconds);
    }
    return 0;
}
