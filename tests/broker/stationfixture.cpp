/*
 * Builds the on-disk state of a broker-channel station for the tests, and reads back what the
 * transports leave behind. setUp prepares an installation in a fixed order: settings.ini first,
 * then a fresh book from the nirta-demoabonents tool with the AMQP peers added, then the channel
 * settings and a password file that only the owner may read. writeMessage lays out an output
 * message directory with its attachment, message, transmit info and a Created status. sendMessage
 * also records that message in the journals and announces it over the interface link. inputOf,
 * delivered and sameMessage then inspect the receiving and sending trees to judge a transfer.
 */
#include "tests/broker/stationfixture.h"

#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "core/messagedirtype.h"
#include "formats/amqpchannelsettings.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "messages/cattachstore.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctransmitinfo.h"
#include "tests/support/brokerstations.h"
#include "tests/support/testinstallation.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <sys/stat.h>

namespace StationFixture {

namespace {

// A missing or unreadable file reads as empty, and sameMessage counts an empty received attachment
// as a mismatch.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes pseudo-random bytes one 1 MiB block at a time from seed, so the same seed and size always
// give the same content. For 3 MiB + 17 bytes the loop runs four times: three full blocks, then
// only the first 17 bytes of a fourth.
bool writeRandomFile(const QString &path, qint64 size, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(seed);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        // The whole block is refilled each round as quint32 words, block.size() / 4 of them, even
        // when the last round writes only part of it.
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const qint64 part = qMin<qint64>(left, block.size());
        // A short write fails the whole call, so a caller never goes on with a truncated
        // attachment.
        if (f.write(block.constData(), part) != part)
            return false;
    }
    return true;
}

} // namespace

QString setUp(const TestInstallation &inst, const QString &own, const QString &ownId, const QList<QPair<QString, QString>> &peers,
              const QStringList &brokerUrls)
{
    // Set up again, an installation keeps its ports: its interface may have read them.
    if (!inst.readIni(QStringLiteral("settings.ini"), QStringLiteral("Ports/transportIpc")).isValid())
        inst.writeFreePorts();
    // The transport's retry bounds are kept small, 200 and 1000, and the station address is
    // loopback.
    inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Transport/retryMin"), 200},
                                                   {QStringLiteral("Transport/retryMax"), 1000},
                                                   {QStringLiteral("Transport/stationAddress"), QStringLiteral("127.0.0.1")}});
    // A book of its own each time: the tool lays one out only where there is none.
    QFile::remove(inst.path(QStringLiteral("settings/abonents.conf")));
    QFile::remove(inst.path(QStringLiteral("settings/groups.conf")));
    QProcess tool;
    tool.setProcessEnvironment(inst.environment());
    // The tool runs with the installation's environment, and --own names the book's own abonent.
    tool.start(inst.installExecutable(QStringLiteral("nirta-demoabonents")), {QStringLiteral("--own"), own});
    // The tool gets ten seconds; a timeout or a non-zero exit code ends setUp with an error.
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return QStringLiteral("nirta-demoabonents failed");
    // Also places the transport daemon's executable in the installation; its returned path is not
    // needed here.
    inst.installExecutable(QStringLiteral("nirta-transportd"));
    const QString file = inst.path(QStringLiteral("settings/abonents.conf"));
    CAbonentsModel model;
    QString error = model.loadAbonents(file);
    if (!error.isEmpty())
        return error;
    // Each peer pair is (book name, broker station id). The peer becomes a direct-connection
    // abonent whose single channel is of the AMQP type and carries that station id.
    for (const auto &peer : peers) {
        CAbonentsModel::Channel channel;
        channel.id = AmqpAbonentSettings::channelType;
        AmqpAbonentSettings settings;
        settings.stationId = peer.second;
        channel.settings = settings.toBlob();
        if (!model.addAbonent(peer.first, DirectConnection, QString(), {channel}, QStringLiteral("через брокер")).isValid())
            return QStringLiteral("the abonent %1 was not added").arg(peer.first);
    }
    // The whole model, with the added peers, is written compressed with qCompress over the book
    // the tool laid out.
    QFile book(file);
    if (!book.open(QIODevice::WriteOnly | QIODevice::Truncate) || book.write(qCompress(model.abonentsPayload())) < 0)
        return QStringLiteral("the book was not written");
    AmqpChannelSettings settings;
    settings.urls = brokerUrls;
    settings.stationId = ownId;
    // The brokers are written in the order given, which is the order the station tries them;
    // tst_amqpstations puts an unreachable one first.
    QFile conf(inst.path(QStringLiteral("settings/") + AmqpChannelSettings::fileName()));
    QFile secret(inst.path(QStringLiteral("settings/") + AmqpChannelSettings::secretFileName()));
    // The password file holds the station's broker password plus a newline. It is flushed before
    // chmod 0600; tst_amqpstations checks that the transport refuses a file the group may read.
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate) || conf.write(settings.toFile()) < 0 || !secret.open(QIODevice::WriteOnly)
        || secret.write(BrokerStations::passwordOf(ownId).toUtf8() + "\n") < 0 || !secret.flush()
        || ::chmod(QFile::encodeName(secret.fileName()).constData(), 0600) != 0)
        return QStringLiteral("the channel's settings were not written");
    return QString();
}

// The directory is named by number padded to eight digits, so 7 gives
// data/0/messages/output/00000007. The random source file sits at the installation's root under
// that name plus .bin and is removed once stored. Every failure returns an empty string.
QString writeMessage(const TestInstallation &inst, int number, qint64 attachSize, const QString &from, const QString &to,
                     CNirtaMessage *message, const QString &title, int priority)
{
    const QString dirName = QStringLiteral("%1").arg(number, 8, 10, QLatin1Char('0'));
    const QDir dir(inst.path(QStringLiteral("data/0/messages/output/") + dirName));
    const QString source = inst.path(dirName + QStringLiteral(".bin"));
    if (!writeRandomFile(source, attachSize, quint32(number)))
        return QString();
    message->sender = MessageAbonent(from);
    message->receivers = {MessageAbonent(to)};
    // An empty title becomes a numbered one, so messages built with default titles stay distinct.
    message->title = title.isEmpty() ? QStringLiteral("Сообщение %1").arg(number) : title;
    message->priority = priority;
    message->text = QStringLiteral("Текст сообщения");
    MessageAttach attach;
    attach.fileName = QStringLiteral("отчет %1.bin").arg(dirName);
    Global::makeDir(QDir(dir.absoluteFilePath(QStringLiteral("files"))));
    // store answers with an error text; the code goes on only when that text is empty.
    const QString stored = CAttachStore::store(source, attach.storedPath(dir), &attach);
    QFile::remove(source);
    if (!stored.isEmpty())
        return QString();
    message->attaches = {attach};
    if (!message->save(dir).isEmpty())
        return QString();
    // Transmit info and a status list with one Created entry for the receiver complete the
    // directory; delivered later reads the transmitted flag from this same transmit info.
    CTransmitInfo transmit(*message, QDateTime());
    CMessageStatuses statuses;
    statuses.messageId = message->id;
    statuses.addModel(Global::nameKey(to))->addStatus(message->created, CMessageStatusModel::Created);
    if (!transmit.save(dir).isEmpty() || !statuses.save(dir).isEmpty())
        return QString();
    return dir.absolutePath();
}

// Needs the journals opened and the interface link started, because the announcement travels as a
// signal of _CTransportIpcProxy.
QString sendMessage(const TestInstallation &inst, int number, qint64 attachSize, const QString &from, const QString &to,
                    CNirtaMessage *message, const QString &title, int priority)
{
    const QString path = writeMessage(inst, number, attachSize, from, to, message, title, priority);
    if (path.isEmpty())
        return path;
    CJournalsManager::instance()->addOutputMessage(*message);
    emit _CTransportIpcProxy::instance()->newMessage(Output, path);
    return path;
}

// Keys each message by id in a multi-hash, so a message received twice counts 2, and the tests
// compare that count with 1. Directories whose message fails to load are left out.
QMultiHash<QString, QString> inputOf(const TestInstallation &inst)
{
    QMultiHash<QString, QString> ids;
    const QDir tree(inst.path(QStringLiteral("data/0/messages/input")));
    for (const QString &name : tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        CNirtaMessage m;
        if (m.load(QDir(tree.absoluteFilePath(name))).isEmpty())
            ids.insert(m.id, tree.absoluteFilePath(name));
    }
    return ids;
}

bool delivered(const QString &path)
{
    CTransmitInfo transmit;
    // Answers false both when the transmit info cannot be loaded and when it is not yet marked
    // transmitted.
    return transmit.load(QDir(path)).isEmpty() && transmit.transmitted;
}

bool sameMessage(const QString &sentPath, const QString &receivedPath, const CNirtaMessage &message)
{
    const QDir received(receivedPath);
    const QDir sent(sentPath);
    // Each attachment is compared at files/<fileName> on both sides, and an empty received file
    // counts as different. After that, message.info must match byte for byte.
    for (const MessageAttach &attach : message.attaches) {
        const QString stored = QStringLiteral("files/") + attach.fileName;
        const QByteArray got = fileBytes(received.absoluteFilePath(stored));
        if (got.isEmpty() || got != fileBytes(sent.absoluteFilePath(stored)))
            return false;
    }
    return fileBytes(received.absoluteFilePath(QStringLiteral("message.info"))) == fileBytes(sent.absoluteFilePath(QStringLiteral("message.info")));
}

} // namespace StationFixture
