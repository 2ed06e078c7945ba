// The AMQP channel through one private RabbitMQ node, each figure beside the broker's own
// floor in the same run:
//   1. 20 stations exchange 2,000 messages with 64 KiB attachments, their transports as real
//      processes; in messages per second, beside plain librabbitmq publish-with-confirms and
//      consume-with-ack of bodies of the same size between the same broker users and queues.
//   2. One 200 MiB attachment from Пост-1 to Пост-2, in MB/s, beside the same bytes through
//      the broker in 4 MiB messages (four unconfirmed at a time) consumed into a file.
// Usage: bench_broker [--quick] [--stations N] [--per-station M] [--mib K]
//   (4 stations, 40 messages and 8 MiB with --quick)
#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "core/messagedirtype.h"
#include "formats/amqpchannelsettings.h"
#include "ipc/ctransportipc.h"
#include "messages/cattachstore.h"
#include "messages/cmessage.h"
#include "messages/ctransmitinfo.h"
#include "tests/support/brokerstations.h"
#include "tests/support/rabbitmqnode.h"
#include "tests/support/testinstallation.h"

#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Polls the condition every 20 ms or so, running the event loop in between so that queued signals
// and process events are delivered, and gives false once more than ms milliseconds have passed
// without it holding. The condition is checked before the first wait, so a condition that already
// holds returns at once.
bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// Pseudo-random bytes fixed by the seed: the same seed always gives the same content. It fills
// 32-bit words, so size / 4 words are written; every size passed here is a multiple of four.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray data(int(size), Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(data.data()), int(size / 4));
    return data;
}

// Wraps the array's bytes for librabbitmq without copying them, so the array must outlive the call
// that uses the result. The const_cast is there only because amqp_bytes_t holds a non-const
// pointer.
amqp_bytes_t bytes(const QByteArray &data)
{
    return amqp_bytes_t{size_t(data.size()), const_cast<char *>(data.constData())};
}

// --- The floor: plain librabbitmq ---------------------------------------------------------------

amqp_connection_state_t login(quint16 port, const QString &id)
{
    // Opens a TCP connection to the local node, logs in as the station with its broker password,
    // and opens channel 1. The login asks for no channel limit, a 1 MiB frame maximum and no
    // heartbeat. Any failure destroys the connection and gives null, which closeConnection
    // accepts.
    amqp_connection_state_t conn = amqp_new_connection();
    amqp_socket_t *socket = amqp_tcp_socket_new(conn);
    const QByteArray user = id.toUtf8();
    const QByteArray password = BrokerStations::passwordOf(id).toUtf8();
    if (!socket || amqp_socket_open(socket, "127.0.0.1", port) != AMQP_STATUS_OK
        || amqp_login(conn, "/", 0, 1024 * 1024, 0, AMQP_SASL_METHOD_PLAIN, user.constData(), password.constData()).reply_type
            != AMQP_RESPONSE_NORMAL
        || !amqp_channel_open(conn, 1) || amqp_get_rpc_reply(conn).reply_type != AMQP_RESPONSE_NORMAL) {
        amqp_destroy_connection(conn);
        return nullptr;
    }
    return conn;
}

void closeConnection(amqp_connection_state_t conn)
{
    if (!conn)
        return;
    amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn);
}

// Publishes bodies as the station to the stations' exchange, at most window unconfirmed.
bool publishAll(amqp_connection_state_t conn, const QString &id, const std::function<QString(int)> &target,
                const std::function<QByteArray(int)> &body, int count, int window)
{
    // Publisher confirms are switched on first, so from here on the broker numbers the messages of
    // this channel 1, 2, 3 and so on, and it acknowledges them by those tags.
    amqp_confirm_select(conn, 1);
    if (amqp_get_rpc_reply(conn).reply_type != AMQP_RESPONSE_NORMAL)
        return false;
    const QByteArray exchange = AmqpNames::exchangeName().toUtf8();
    const QByteArray user = id.toUtf8();
    int confirmed = 0;
    // The loop runs until every body has been sent and confirmed. It publishes while fewer than
    // window are unconfirmed; otherwise it blocks for the next frame. With window 4, after four
    // publishes i is 4 and confirmed is 0; an ack with multiple set and tag 3 makes confirmed 3,
    // and this lets one more publish go out.
    for (int i = 0; i < count || confirmed < count;) {
        if (i < count && i - confirmed < window) {
            amqp_basic_properties_t props{};
            // Delivery mode 2 makes the message persistent. The user id carries the login name,
            // which RabbitMQ checks against the user of the connection.
            props._flags = AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_USER_ID_FLAG;
            props.delivery_mode = 2;
            props.user_id = bytes(user);
            const QByteArray key = target(i).toUtf8();
            // The mandatory flag is set. The temporary returned by body(i) lives until the end of
            // this statement, so the wrapped bytes stay valid for the whole call.
            if (amqp_basic_publish(conn, 1, bytes(exchange), bytes(key), 1, 0, &props, bytes(body(i))) != AMQP_STATUS_OK)
                return false;
            ++i;
            continue;
        }
        amqp_frame_t frame;
        if (amqp_simple_wait_frame(conn, &frame) != AMQP_STATUS_OK)
            return false;
        // Only basic.ack frames move the count. Any other frame is read and then dropped.
        if (frame.frame_type == AMQP_FRAME_METHOD && frame.payload.method.id == AMQP_BASIC_ACK_METHOD) {
            const auto *ack = static_cast<const amqp_basic_ack_t *>(frame.payload.method.decoded);
            confirmed = ack->multiple ? int(ack->delivery_tag) : confirmed + 1;
        }
    }
    return true;
}

// Consumes the station's queue, acknowledging each, until done() says so.
bool consumeUntil(amqp_connection_state_t conn, const QString &id, const std::function<void(const amqp_bytes_t &)> &take,
                  const std::function<bool()> &done)
{
    // At most eight unacknowledged deliveries are in flight at once, and each message is
    // acknowledged by hand, because no_ack is 0 in the consume below.
    amqp_basic_qos(conn, 1, 0, 8, 0);
    const QByteArray queue = AmqpNames::queueName(id).toUtf8();
    amqp_basic_consume(conn, 1, bytes(queue), amqp_empty_bytes, 0, 0, 0, amqp_empty_table);
    if (amqp_get_rpc_reply(conn).reply_type != AMQP_RESPONSE_NORMAL)
        return false;
    while (!done()) {
        amqp_envelope_t envelope;
        // The 200 ms timeout bounds each wait, so done() is checked again even while the queue is
        // empty. A timeout is not counted as a failure.
        timeval wait{0, 200000};
        // Frees the memory that earlier deliveries left in the connection before the next read, so
        // a long run does not keep every body in memory.
        amqp_maybe_release_buffers(conn);
        const amqp_rpc_reply_t reply = amqp_consume_message(conn, &envelope, &wait, 0);
        if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && reply.library_error == AMQP_STATUS_TIMEOUT)
            continue;
        if (reply.reply_type != AMQP_RESPONSE_NORMAL)
            return false;
        // take runs before the ack, so a message counts as consumed only once it has been handled.
        take(envelope.message.body);
        amqp_basic_ack(conn, 1, envelope.delivery_tag, 0);
        amqp_destroy_envelope(&envelope);
    }
    return true;
}

// The k-th target of a station cycles over all the other stations and never over the station
// itself; it needs at least two ids. With four ids and station 2, k = 0, 1, 2, 3 give ids 3, 0, 1,
// 3.
QString targetOf(const QStringList &ids, int station, int k)
{
    const int n = ids.size();
    return ids.at((station + 1 + k % (n - 1)) % n);
}

// Every station publishes its share to the others (one at a time, as a transport does with
// one message), while every station consumes its queue.
double floorExchange(quint16 port, const QStringList &ids, int perStation, qint64 bodySize)
{
    // Each station gets two threads, each with its own connection: one consumes its queue and one
    // publishes its share with a window of one. Every consumer stops once the shared count reaches
    // the total for all stations, or as soon as any thread fails. The time includes the logins.
    // The result is in seconds, or -1 on a failure.
    const QByteArray body = randomBytes(bodySize, 5);
    const int total = perStation * ids.size();
    std::atomic<int> consumed{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    QElapsedTimer clock;
    clock.start();
    for (int s = 0; s < ids.size(); ++s) {
        const QString id = ids.at(s);
        threads.emplace_back([&, id] {
            amqp_connection_state_t conn = login(port, id);
            if (!conn || !consumeUntil(conn, id, [&](const amqp_bytes_t &) { ++consumed; }, [&] { return consumed >= total || failed; }))
                failed = true;
            closeConnection(conn);
        });
        threads.emplace_back([&, id, s] {
            amqp_connection_state_t conn = login(port, id);
            if (!conn || !publishAll(conn, id, [&](int k) { return targetOf(ids, s, k); }, [&](int) { return body; }, perStation, 1))
                failed = true;
            closeConnection(conn);
        });
    }
    for (std::thread &t : threads)
        t.join();
    return failed ? -1 : clock.elapsed() / 1000.0;
}

// The same bytes as an attachment, in 4 MiB messages, into a file.
double floorLarge(quint16 port, const QString &from, const QString &to, const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    // The whole file is held in memory. count is rounded up: a 9 MiB file gives three pieces, the
    // last of them 1 MiB.
    const QByteArray all = in.readAll();
    const int piece = 4 * 1024 * 1024;
    const int count = int((all.size() + piece - 1) / piece);
    std::atomic<int> consumed{0};
    std::atomic<bool> failed{false};
    QElapsedTimer clock;
    clock.start();
    std::thread consumer([&] {
        QFile out(target);
        amqp_connection_state_t conn = login(port, to);
        if (!conn || !out.open(QIODevice::WriteOnly)
            || !consumeUntil(
                conn, to,
                [&](const amqp_bytes_t &b) {
                    // Each piece is flushed and synced to disk before it is counted, so the time
                    // of this floor includes the disk as well as the broker.
                    out.write(static_cast<const char *>(b.bytes), qint64(b.len));
                    out.flush();
                    ::fdatasync(out.handle());
                    ++consumed;
                },
                [&] { return consumed >= count || failed; }))
            failed = true;
        closeConnection(conn);
    });
    std::thread publisher([&] {
        amqp_connection_state_t conn = login(port, from);
        // Every piece is routed to the receiving station's own queue, with up to four pieces
        // unconfirmed at a time.
        if (!conn || !publishAll(conn, from, [&](int) { return to; }, [&](int i) { return all.mid(i * piece, piece); }, count, 4))
            failed = true;
        closeConnection(conn);
    });
    publisher.join();
    consumer.join();
    return failed ? -1 : clock.elapsed() / 1000.0;
}

// --- The stations -------------------------------------------------------------------------------

struct Station
{
    // Each station has an installation of its own. Its message trees live under data/0/messages.
    TestInstallation inst;
    QString id;
    QString name;
    std::unique_ptr<QProcess> transport;
    QString output(const QString &tree) const { return inst.path(QStringLiteral("data/0/messages/") + tree); }
    // Stops the station's transport if it was started, waiting up to ten seconds for it to end.
    ~Station()
    {
        if (transport) {
            transport->terminate();
            transport->waitForFinished(10000);
        }
    }
};

bool setUpStation(Station &station, const std::vector<std::unique_ptr<Station>> &all, quint16 port)
{
    // The order matters here. The demo-abonents tool first writes the station's own address book.
    // That book is then loaded, each other station is added to it with an AMQP channel carrying
    // that station's id, and the book is written back compressed.
    station.inst.writeFreePorts();
    QProcess tool;
    tool.setProcessEnvironment(station.inst.environment());
    tool.start(station.inst.installExecutable(QStringLiteral("nirta-demoabonents")), {QStringLiteral("--own"), station.name});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return false;
    station.inst.installExecutable(QStringLiteral("nirta-transportd"));
    const QString file = station.inst.path(QStringLiteral("settings/abonents.conf"));
    CAbonentsModel model;
    if (!model.loadAbonents(file).isEmpty())
        return false;
    for (const auto &peer : all) {
        if (peer.get() == &station)
            continue;
        CAbonentsModel::Channel channel;
        channel.id = AmqpAbonentSettings::channelType;
        AmqpAbonentSettings settings;
        settings.stationId = peer->id;
        channel.settings = settings.toBlob();
        if (!model.addAbonent(peer->name, DirectConnection, QString(), {channel}, QString()).isValid())
            return false;
    }
    QFile book(file);
    if (!book.open(QIODevice::WriteOnly | QIODevice::Truncate) || book.write(qCompress(model.abonentsPayload())) < 0)
        return false;
    // The channel settings point at the node's AMQP port. The broker password goes to a separate
    // secret file, which is flushed and restricted to mode 0600.
    AmqpChannelSettings settings;
    settings.urls = QStringList{QStringLiteral("amqp://127.0.0.1:%1").arg(port)};
    settings.stationId = station.id;
    QFile conf(station.inst.path(QStringLiteral("settings/") + AmqpChannelSettings::fileName()));
    QFile secret(station.inst.path(QStringLiteral("settings/") + AmqpChannelSettings::secretFileName()));
    return conf.open(QIODevice::WriteOnly) && conf.write(settings.toFile()) > 0 && secret.open(QIODevice::WriteOnly)
        && secret.write(BrokerStations::passwordOf(station.id).toUtf8()) > 0 && secret.flush()
        && ::chmod(QFile::encodeName(secret.fileName()).constData(), 0600) == 0;
}

bool startStation(Station &station)
{
    station.transport = std::make_unique<QProcess>();
    station.transport->setProcessEnvironment(station.inst.environment());
    // The transport's output is thrown away, so the pipes cannot fill up during a long run.
    station.transport->setStandardOutputFile(QProcess::nullDevice());
    station.transport->setStandardErrorFile(QProcess::nullDevice());
    station.transport->start(station.inst.path(QStringLiteral("bin/nirta-transportd")), QStringList());
    return station.transport->waitForStarted(5000);
}

// An output message of the station with one stored attachment of the source's bytes.
QString writeMessage(const Station &from, const Station &to, int number, const QString &source, qint64 *bytes = nullptr)
{
    // The message directory is named by the number padded to eight digits, so 90000 gives
    // 00090000.
    const QDir dir(QDir(from.output(QStringLiteral("output"))).absoluteFilePath(QStringLiteral("%1").arg(number, 8, 10, QLatin1Char('0'))));
    CNirtaMessage message;
    message.sender = MessageAbonent(from.name);
    message.receivers = {MessageAbonent(to.name)};
    message.title = QStringLiteral("Сводка %1").arg(number);
    MessageAttach attach;
    attach.fileName = QStringLiteral("data.bin");
    Global::makeDir(QDir(dir.absoluteFilePath(QStringLiteral("files"))));
    // The attachment is stored into the message's files directory before message.info is saved,
    // and the transmit info is saved last. An empty return means one of these steps failed.
    if (!CAttachStore::store(source, attach.storedPath(dir), &attach).isEmpty())
        return QString();
    message.attaches = {attach};
    if (!message.save(dir).isEmpty() || !CTransmitInfo(message, QDateTime()).save(dir).isEmpty())
        return QString();
    if (bytes)
        *bytes = attach.storedSize + QFileInfo(dir.absoluteFilePath(QStringLiteral("message.info"))).size();
    return dir.absolutePath();
}

int inputCount(const std::vector<std::unique_ptr<Station>> &stations)
{
    int n = 0;
    for (const auto &s : stations)
        n += QDir(s->output(QStringLiteral("input"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    return n;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_broker"));
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const QStringList args = app.arguments();
    // An option's value is the argument after its name. When that argument is missing, toInt gives
    // 0.
    const auto option = [&args](const char *name, int fallback) {
        const int at = args.indexOf(QString::fromLatin1(name));
        return at > 0 ? args.value(at + 1).toInt() : fallback;
    };
    // There are at least two stations, because targetOf needs another station to send to.
    const int stationCount = qMax(2, option("--stations", quick ? 4 : 20));
    const int perStation = option("--per-station", quick ? 10 : 100);
    const qint64 smallSize = 64 * 1024;
    const qint64 largeMib = option("--mib", quick ? 8 : 200);

    RabbitMqNode node;
    QString error = node.start();
    std::vector<std::unique_ptr<Station>> stations;
    QStringList ids;
    for (int i = 0; i < stationCount; ++i) {
        stations.push_back(std::make_unique<Station>());
        stations.back()->id = QStringLiteral("post%1").arg(i + 1);
        stations.back()->name = QStringLiteral("Пост-%1").arg(i + 1);
        ids << stations.back()->id;
    }
    // This process writes the messages and is Пост-1's interface.
    stations.front()->inst.useInProcess();
    // The stations are set up on the broker only if the node started. Both errors are reported by
    // the one check below.
    if (error.isEmpty())
        error = BrokerStations::setUp(node, ids);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "the broker did not start: %s\n", qPrintable(error));
        return 1;
    }
    for (const auto &s : stations) {
        if (!setUpStation(*s, stations, node.amqpPort())) {
            std::fprintf(stderr, "a station was not set up\n");
            return 1;
        }
    }

    // 1. Many small messages among many stations.
    const double floorSeconds = floorExchange(node.amqpPort(), ids, perStation, smallSize);
    const QString smallSource = stations.front()->inst.path(QStringLiteral("small.bin"));
    {
        QFile f(smallSource);
        if (!f.open(QIODevice::WriteOnly) || f.write(randomBytes(smallSize, 3)) != smallSize)
            return 1;
    }
    // All the messages are written before the transports start, and the clock starts only
    // afterwards, so the figure is transfer time alone. Each message goes to the station that
    // targetOf names, the same pattern the floor used.
    for (int s = 0; s < stationCount; ++s) {
        for (int k = 0; k < perStation; ++k) {
            const QString target = targetOf(ids, s, k);
            const Station &to = *stations.at(ids.indexOf(target));
            if (writeMessage(*stations.at(s), to, k + 1, smallSource).isEmpty()) {
                std::fprintf(stderr, "a message was not written\n");
                return 1;
            }
        }
    }
    const int total = stationCount * perStation;
    QElapsedTimer clock;
    clock.start();
    for (const auto &s : stations)
        startStation(*s);
    // Waits up to ten minutes for the input trees to hold every message.
    const bool allArrived = waitFor([&] { return inputCount(stations) >= total; }, 600000);
    const double stationSeconds = clock.elapsed() / 1000.0;
    std::printf("%d stations, %d messages of %lld KiB through one node\n", stationCount, total, static_cast<long long>(smallSize / 1024));
    if (!allArrived) {
        std::fprintf(stderr, "only %d of %d messages arrived\n", inputCount(stations), total);
        return 1;
    }
    std::printf("  stations (transports started to every message in its input tree): %8.2f s  %8.1f messages/s\n",
                stationSeconds, total / stationSeconds);
    if (floorSeconds > 0) {
        std::printf("  floor, plain publish-with-confirms and consume-with-ack:           %8.2f s  %8.1f messages/s\n",
                    floorSeconds, total / floorSeconds);
        // The ratio is floor time over station time, so 1.0 would mean the stations match plain
        // librabbitmq.
        std::printf("  ratio stations / floor: %.2f (goal at least 0.5)\n", floorSeconds / stationSeconds);
    }

    // 2. One large attachment.
    Station &a = *stations.at(0);
    Station &b = *stations.at(1);
    const QString largeSource = a.inst.path(QStringLiteral("large.bin"));
    {
        QFile f(largeSource);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 i = 0; i < largeMib; ++i)
            f.write(randomBytes(1024 * 1024, quint32(i)));
    }
    qint64 largeBytes = 0;
    // The number 90000 keeps this message apart from the small ones, which are numbered from 1.
    const QString path = writeMessage(a, b, 90000, largeSource, &largeBytes);
    if (path.isEmpty())
        return 1;
    // The link to Пост-1's transport must be connected before the new output message is announced
    // on it.
    CTransportIpc link;
    bool connected = false;
    QObject::connect(&link, &CTransportIpc::connected, [&connected] { connected = true; });
    link.start();
    if (!waitFor([&connected] { return connected; }, 10000)) {
        std::fprintf(stderr, "no link to Пост-1's transport\n");
        return 1;
    }
    clock.restart();
    emit _CTransportIpcProxy::instance()->newMessage(Output, path);
    // Delivery counts once the message's transmit info loads and is marked transmitted. The wait
    // is at most fifteen minutes.
    const bool delivered = waitFor(
        [&] {
            CTransmitInfo t;
            return t.load(QDir(path)).isEmpty() && t.transmitted;
        },
        900000);
    const double largeSeconds = clock.elapsed() / 1000.0;
    link.stop();
    if (!delivered) {
        std::fprintf(stderr, "the large message was not delivered\n");
        return 1;
    }
    // The floor has the queues to itself.
    for (const auto &s : stations) {
        s->transport->terminate();
        s->transport->waitForFinished(10000);
    }
    const QString stored = QDir(path).absoluteFilePath(QStringLiteral("files/data.bin"));
    // The floor sends the stored attachment file, so it carries the same bytes the station sent.
    const double floorLargeSeconds = floorLarge(node.amqpPort(), a.id, b.id, stored, b.inst.path(QStringLiteral("floor.bin")));
    // MB here are decimal megabytes over largeBytes, which also includes message.info, while the
    // size in the title is given in MiB.
    const double mb = largeBytes / 1e6;
    std::printf("one message of %lld bytes (attachment of %lld MiB), Пост-1 -> Пост-2 through the broker\n",
                static_cast<long long>(largeBytes), static_cast<long long>(largeMib));
    std::printf("  station transfer (chunks, confirms, disk, checks, into the input tree, answer): %8.2f s  %8.1f MB/s\n",
                largeSeconds, mb / largeSeconds);
    if (floorLargeSeconds > 0) {
        std::printf("  floor, the same bytes in 4 MiB messages consumed into a file:                  %8.2f s  %8.1f MB/s\n",
                    floorLargeSeconds, mb / floorLargeSeconds);
        std::printf("  ratio station / floor: %.2f (goal at least 0.7)\n", floorLargeSeconds / largeSeconds);
    }
    return 0;
}
