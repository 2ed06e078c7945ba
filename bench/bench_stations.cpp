// A message with a large attachment carried between two stations on this machine, their
// transports as real processes speaking TLS, beside a TLS copy of the same bytes between two
// plain QSslSockets with the stations' certificates (so with the same cipher, printed), and
// beside a plain TCP copy, all in the same run.
// Usage: bench_stations [--quick] [--mib N]   (200 MiB by default, 8 with --quick)
#include "core/global.h"
#include "ipc/ctransportipc.h"
#include "messages/cattachstore.h"
#include "messages/cmessage.h"
#include "messages/ctransmitinfo.h"
#include "core/messagedirtype.h"

#include <QCoreApplication>
#include <QDate>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstdio>

namespace {

// The build's own programs, beside this benchmark's directory.
QString buildBin()
{
    // Resolves the sibling bin directory of the benchmark executable into an absolute path without
    // following links.
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absolutePath();
}

// Port 0 lets the system choose; the server closes when it returns, leaving that port unbound for
// whoever takes it next.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Polls the condition, letting queued events run for up to 5 ms and then sleeping 5 ms between
// checks. The condition is always tested at least once, and the result is false only once more
// than ms milliseconds have passed.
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
    // dir is declared before transport, so members are destroyed in the reverse order, transport
    // first and then the directory. Because the destructor body stops the transport even earlier,
    // the installation is deleted only after its process has ended.
    QTemporaryDir dir;
    quint16 port = freePort();
    QProcess transport;

    QString path(const QString &relative) const { return QDir(dir.path()).absoluteFilePath(relative); }
    // Reads today's transport log, falling back to the first log file in the directory when the
    // date has changed or the name differs; returns an empty string when nothing can be read.
    QString log() const
    {
        QFile f(path(QStringLiteral("log/nirta-transportd_%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd")))));
        if (!f.exists()) {
            const QStringList names = QDir(path(QStringLiteral("log"))).entryList({QStringLiteral("nirta-transportd_*.log")});
            f.setFileName(path(QStringLiteral("log/") + names.value(0)));
        }
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    ~Station()
    {
        transport.terminate();
        transport.waitForFinished(10000);
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The installation with its programs and its station identity; the fingerprint it got.
QString install(Station &station)
{
    // Failures to create directories are ignored here; only a failed program copy or identity tool
    // fails the installation.
    QDir root(station.dir.path());
    for (const char *sub : {"bin", "settings", "tmp", "data/0", "data/1", "data/2", "data/3"})
        root.mkpath(QString::fromLatin1(sub));
    for (const QString &exe : {QStringLiteral("nirta-transportd"), QStringLiteral("nirta-demoabonents"), QStringLiteral("nirta-stationid")}) {
        if (!QFile::copy(QDir(buildBin()).absoluteFilePath(exe), station.path(QStringLiteral("bin/") + exe)))
            return QString();
    }
    {
        QSettings ini(station.path(QStringLiteral("settings/settings.ini")), QSettings::IniFormat);
        // Only the station port is kept in Station; the other three local ports are picked and
        // written once and used only by the processes themselves.
        ini.setValue(QStringLiteral("Ports/transportIpc"), freePort());
        ini.setValue(QStringLiteral("Ports/securityDaemonIpc"), freePort());
        ini.setValue(QStringLiteral("Ports/singleAppIpcPort"), freePort());
        ini.setValue(QStringLiteral("Ports/transportStation"), station.port);
        ini.setValue(QStringLiteral("Transport/stationAddress"), QStringLiteral("127.0.0.1"));
    }
    QProcess tool;
    tool.start(station.path(QStringLiteral("bin/nirta-stationid")), QStringList());
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        return QString();
    // The identity tool's trimmed standard output is taken as the fingerprint; an empty string
    // signals failure to the caller.
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

bool setUp(Station &station, const QString &own, const QString &peer, const QString &peerFingerprint, quint16 peerPort)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), station.path(QStringLiteral("tmp")));
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(station.path(QStringLiteral("bin/nirta-demoabonents")),
               {QStringLiteral("--own"), own, QStringLiteral("--peer"),
                QStringLiteral("%1=%2@127.0.0.1:%3").arg(peer, peerFingerprint).arg(peerPort)});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return false;
    station.transport.setProcessEnvironment(env);
    station.transport.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.transport.start(station.path(QStringLiteral("bin/nirta-transportd")), QStringList());
    return station.transport.waitForStarted(5000)
        && waitFor([&] { return station.log().contains(QStringLiteral("слушает порт")); }, 10000);
}

// The TLS configuration a station's transport uses, with that station's key and certificate.
QSslConfiguration stationTls(const Station &station)
{
    // Starts from Qt's defaults and requires TLS 1.2 or later. The key file is read as an
    // elliptic-curve key.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPrivateKey(QSslKey(fileBytes(station.path(QStringLiteral("settings/station.key"))), QSsl::Ec));
    tls.setLocalCertificate(QSslCertificate(fileBytes(station.path(QStringLiteral("settings/station.crt")))));
    // QueryPeer asks the peer for a certificate but does not fail the handshake over it, and the
    // empty CA list means no authority is trusted for verification.
    tls.setPeerVerifyMode(QSslSocket::QueryPeer);
    tls.setCaCertificates({});
    return tls;
}

// The fixed seed gives the same bytes in every run. Each 1 MiB block is filled whole and only the
// remainder is written last; for 8 MiB that is eight full writes.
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

// The floors: the stored file's bytes over a loopback connection into a file, read and
// written in the same 1 MiB pieces the transport sends, over plain TCP or over TLS between
// two QSslSockets (server and client configurations given; *cipher tells what they agreed).
class SslServer : public QTcpServer
{
public:
    QSslConfiguration tls; // none: plain TCP

protected:
    // Every accepted connection becomes a QSslSocket, even for plain TCP, which is what lets
    // copySeconds treat the pending connection as one. Encryption starts on the server side only
    // when a configuration was set.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        if (!tls.isNull()) {
            socket->setSslConfiguration(tls);
            socket->startServerEncryption();
        }
        addPendingConnection(socket);
    }
};

// Returns the seconds from start to the last byte received, or -1 on any failure. A null client
// configuration means plain TCP, and the server one is then normally null too.
double copySeconds(const QString &source, const QString &target, const QSslConfiguration *server = nullptr,
                   const QSslConfiguration *client = nullptr, QString *cipher = nullptr)
{
    SslServer listener;
    if (server)
        listener.tls = *server;
    if (!listener.listen(QHostAddress::LocalHost))
        return -1;
    const quint16 port = listener.serverPort();
    const qint64 size = QFileInfo(source).size();
    const QSslConfiguration clientTls = client ? *client : QSslConfiguration();
    const bool secure = client != nullptr;
    QElapsedTimer clock;
    clock.start();
    // The sender runs on its own thread with blocking calls, while this thread receives, so
    // neither side waits on the other's event loop.
    QThread *sender = QThread::create([source, port, clientTls, secure] {
        QFile in(source);
        QSslSocket socket;
        if (secure) {
            socket.setSslConfiguration(clientTls);
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        } else {
            socket.connectToHost(QHostAddress::LocalHost, port);
        }
        if (!in.open(QIODevice::ReadOnly) || !(secure ? socket.waitForEncrypted(5000) : socket.waitForConnected(5000)))
            return;
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        qint64 read;
        // Counts bytes queued both before and after encryption, so the backlog limit covers what
        // TLS has not yet flushed.
        const auto pending = [&socket] { return socket.bytesToWrite() + socket.encryptedBytesToWrite(); };
        while ((read = in.read(chunk.data(), chunk.size())) > 0) {
            socket.write(chunk.constData(), read);
            // Stops reading the file while more than 4 MiB is waiting to be sent, which bounds
            // memory at about four chunks.
            while (pending() > 4 * 1024 * 1024)
                socket.waitForBytesWritten(5000);
        }
        while (pending() > 0)
            socket.waitForBytesWritten(5000);
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(5000);
    });
    sender->start();
    if (!listener.waitForNewConnection(5000))
        return -1;
    auto *socket = static_cast<QSslSocket *>(listener.nextPendingConnection());
    // The server side may already have finished its handshake by now; otherwise it waits up to 5 s
    // for it.
    if (secure && !socket->isEncrypted() && !socket->waitForEncrypted(5000))
        return -1;
    // The text is built as "protocol, cipher name" so it can be compared with the string taken
    // from the station log below; TLS 1.3 sessions are labelled by the session protocol.
    if (cipher)
        *cipher = QStringLiteral("%1, %2").arg(socket->sessionProtocol() == QSsl::TlsV1_3 ? QStringLiteral("TLS 1.3")
                                                                                            : socket->sessionCipher().protocolString(),
                                               socket->sessionCipher().name());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return -1;
    qint64 received = 0;
    // Stops when every byte has arrived or no data comes for 5 s; a short count then makes the
    // result -1.
    while (received < size && (socket->bytesAvailable() > 0 || socket->waitForReadyRead(5000))) {
        const QByteArray bytes = socket->readAll();
        out.write(bytes);
        received += bytes.size();
    }
    out.close();
    // The clock stops before waiting for the sender thread, so its shutdown is not counted.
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
    // The attachment defaults to 200 MiB, or 8 with --quick; --mib N overrides both wherever it
    // appears, and a value that is not a number gives 0. Index 0 is the program itself, hence > 0.
    qint64 mib = args.contains(QStringLiteral("--quick")) ? 8 : 200;
    if (args.indexOf(QStringLiteral("--mib")) > 0)
        mib = args.value(args.indexOf(QStringLiteral("--mib")) + 1).toLongLong();

    Station a;
    Station b;
    const QString fingerprintA = install(a);
    const QString fingerprintB = install(b);
    // b is set up before a, each naming the other as its peer with the other's fingerprint and
    // station port.
    if (fingerprintA.isEmpty() || fingerprintB.isEmpty() || !setUp(b, QStringLiteral("Пост-2"), QStringLiteral("Пост-1"), fingerprintA, a.port)
        || !setUp(a, QStringLiteral("Пост-1"), QStringLiteral("Пост-2"), fingerprintB, b.port)) {
        std::fprintf(stderr, "the stations did not start\n");
        return 1;
    }
    // Points Global at station a's bin directory before outputDir(0) is used below.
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
    // The byte count used for throughput is the stored attachment plus the message description
    // file, in decimal megabytes below; 200 MiB is about 209.7 MB.
    const qint64 bytes = attach.storedSize + QFileInfo(dir.absoluteFilePath(QStringLiteral("message.info"))).size();

    // The benchmark connects to station a's transport as a client and waits up to 10 s for the
    // connected signal before handing it the message.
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
    // Timing starts at the announcement of the new outgoing message and ends when its transmit
    // info reads back as transmitted, polled every few milliseconds for up to 600 s.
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
    // What the stations agreed on, from Пост-2's log of the connection it took.
    QString stationCipher;
    // The capture is the text after the acceptance phrase for Пост-1; if several lines match, the
    // last one wins.
    const QRegularExpression accepted(QStringLiteral("Узел 'Пост-1' \\([^)]*\\) принят: (.*)"));
    for (const QString &line : b.log().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = accepted.match(line);
        if (match.hasMatch())
            stationCipher = match.captured(1).trimmed();
    }
    // b's settings act as server and a's as client, mirroring the Пост-1 to Пост-2 direction of
    // the station transfer.
    const QSslConfiguration serverTls = stationTls(b);
    const QSslConfiguration clientTls = stationTls(a);
    QString copyCipher;
    const double tlsSeconds = copySeconds(attach.storedPath(dir), b.path(QStringLiteral("tls.bin")), &serverTls, &clientTls, &copyCipher);
    const double plainSeconds = copySeconds(attach.storedPath(dir), b.path(QStringLiteral("plain.bin")));
    const double mb = bytes / 1e6;
    std::printf("message of %lld bytes (attachment of %lld MiB), Пост-1 -> Пост-2 over the IP channel\n",
                static_cast<long long>(bytes), static_cast<long long>(mib));
    std::printf("  cipher of the stations: %s; of the TLS copy: %s%s\n", qPrintable(stationCipher.isEmpty() ? QStringLiteral("?") : stationCipher),
                qPrintable(copyCipher), stationCipher == copyCipher ? "" : "  (NOT THE SAME)");
    std::printf("  station transfer over TLS (offer, data, checks, into the input tree, answer): %8.3f s  %8.1f MB/s\n",
                stationSeconds, mb / stationSeconds);
    // A copy that failed returns -1 and its line is left out.
    if (tlsSeconds > 0)
        std::printf("  TLS copy of the same bytes, QSslSocket to QSslSocket, into a file:            %8.3f s  %8.1f MB/s\n",
                    tlsSeconds, mb / tlsSeconds);
    if (plainSeconds > 0)
        std::printf("  plain TCP copy of the same bytes into a file:                                  %8.3f s  %8.1f MB/s\n",
                    plainSeconds, mb / plainSeconds);
    if (tlsSeconds > 0)
        std::printf("  ratio station / TLS copy: %.2f\n", tlsSeconds / stationSeconds);
    if (plainSeconds > 0)
        std::printf("  ratio station / plain TCP: %.2f\n", plainSeconds / stationSeconds);
    if (tlsSeconds > 0 && plainSeconds > 0)
        std::printf("  ratio TLS copy / plain TCP: %.2f\n", plainSeconds / tlsSeconds);
    return 0;
}
