// Two stations, Пост-1 and Пост-2, each an installation with its own transport, reaching
// each other over the IP channel on this machine, over mutual TLS with the certificates
// their tool made and the fingerprints in each other's books. The test is Пост-1's
// interface (its link and its files); Пост-2's interface is played by writing the task its
// interface writes. Strangers are played by the test: a TLS client and server with a
// certificate of their own, and plain TCP clients.
#include "abonents/cabonentsmodel.h"
#include "abonents/cchannelenablesettings.h"
#include "core/access.h"
#include "core/global.h"
#include "journals/cjournalsmanager.h"
#include "formats/ipchannelsettings.h"
#include "ipc/ctransportipc.h"
#include "messages/cattachstore.h"
#include "messages/cmessagesmodel.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "messages/ctransmitinfo.h"
#include "core/messagedirtype.h"
#include "tests/integration/daemonprocess.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <sys/types.h>
#include <functional>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeRandomFile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(7);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const qint64 part = qMin<qint64>(left, block.size());
        if (f.write(block.constData(), part) != part)
            return false;
    }
    return true;
}

QByteArray md5Of(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (f.open(QIODevice::ReadOnly))
        hash.addData(&f);
    return hash.result().toHex();
}

// The entries of the IP channel in a channels state report: "name|status".
QStringList channelEntries(const QByteArray &data)
{
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_5_11);
    QStringList entries;
    qint32 channels = 0;
    in >> channels;
    for (qint32 c = 0; c < channels && in.status() == QDataStream::Ok; ++c) {
        qint32 id = 0;
        qint32 count = 0;
        QString name;
        QString status;
        in >> id >> name >> status >> count;
        entries << QStringLiteral("%1|%2").arg(name, status);
        for (qint32 e = 0; e < count && in.status() == QDataStream::Ok; ++e) {
            qint64 tx = 0;
            qint64 rx = 0;
            in >> name >> status >> tx >> rx;
            entries << QStringLiteral("%1|%2").arg(name, status);
        }
    }
    return entries;
}

// The journal rows of a message in one station's journal of level 0: "column|column".
QStringList journalRows(const QString &databasePath, const QString &table, const QString &messageId, const QString &columns)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("read_journal"));
        db.setDatabaseName(databasePath);
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE messageId = :id").arg(columns, table));
            q.bindValue(QStringLiteral(":id"), messageId);
            q.exec();
            while (q.next()) {
                QStringList fields;
                for (int i = 0; i < q.record().count(); ++i)
                    fields << q.value(i).toString();
                rows << fields.join(QLatin1Char('|'));
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("read_journal"));
    return rows;
}

// Station frames as the transports write them.
QByteArray stationFrame(quint8 type, const QByteArray &body)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out << quint32(body.size() + 1) << type;
    return frame + body;
}

QByteArray helloFrame(const QString &station)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_11);
    out << quint32(0x4e495354) << qint32(1) << station;
    return stationFrame(1, body);
}

// The working protocol lines a station's transport wrote for its operator.
QString protocolOf(const TestInstallation &inst)
{
    QString text;
    const QDir logs(inst.path(QStringLiteral("log")));
    for (const QString &name : logs.entryList({QStringLiteral("workingProtocol_*.log")}, QDir::Files))
        text += QString::fromUtf8(fileBytes(logs.absoluteFilePath(name)));
    return text;
}

// A TLS server with a certificate that is no correspondent's: it only records what reaches
// it through the encryption.
class StrangerServer : public QTcpServer
{
public:
    QSslConfiguration tls;
    QByteArray received;
    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setSslConfiguration(tls);
        ++connections;
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { received += socket->readAll(); });
        socket->startServerEncryption();
    }
};

} // namespace

class TestStations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void messageWithAttachmentArrives();
    void viewedStatusTravelsBack();
    void processedStatusTravelsBackWithTheName();
    void progressReachesTheListDuringTheTransfer();
    void messageDeliveredTwiceIsWrittenOnce();
    void disabledChannelHoldsMessages();
    void killedReceiverLosesNothing();
    void refusedConnections_data();
    void refusedConnections();
    void plainTextGetsNothing();
    void wrongCertificateOnOurSideIsLeft();
    void preHelloBounds_data();
    void preHelloBounds();
    void helloDeadlineCountsFromAccept();
    void transitStationForwards();
    void linkedAttachmentIsHeld();
    void directorySwappedDuringReceptionLeadsNowhere();

private:
    struct Station
    {
        TestInstallation inst;
        quint16 stationPort = 0;
        QString fingerprint;
        std::unique_ptr<DaemonProcess> transport;
        QString path(int level, const QString &tree) const
        {
            return inst.path(QStringLiteral("data/%1/messages/%2").arg(level).arg(tree));
        }
    };

    // The station's key and certificate, made by its tool; the fingerprint it prints.
    void makeIdentity(Station &station);
    // A station whose correspondents are given as "--peer"/"--transit" arguments of the
    // demo's book tool, with a correspondent whose IP settings are of the first version
    // (no fingerprint) added.
    void setUpStation(Station &station, const QString &own, const QStringList &book);
    void startStation(Station &station);
    // "NAME=FINGERPRINT@127.0.0.1:PORT"
    static QString peerOf(const char *name, const Station &station);
    // A TLS client of the stranger's identity, connected to Пост-2 and past the handshake.
    bool strangerConnects(QSslSocket *socket);
    // A new message directory name in Пост-1's output tree.
    QString nextDirName() { return QStringLiteral("%1").arg(++m_lastDir, 8, 10, QLatin1Char('0')); }
    // An output message of Пост-1 (level 0) to Пост-2, with one attachment of the given size.
    // beforeSend may change the message directory before the transport hears of it.
    QString sendMessage(const QString &dirName, qint64 attachSize, CNirtaMessage *message, const QString &title,
                        const QString &receiver = QStringLiteral("Пост-2"),
                        const std::function<void(const QDir &)> &beforeSend = {});
    // Пост-2's input messages by id.
    QMultiHash<QString, QString> inputOfB() const { return inputOf(m_b); }
    static QMultiHash<QString, QString> inputOf(const Station &station, const QString &tree = QStringLiteral("input"));
    bool deliveredAtA(const QString &path) const;

    Station m_a;
    Station m_b;
    Station m_c;
    // An identity no book names.
    TestInstallation m_strangerInst;
    QSslConfiguration m_stranger;
    StrangerServer m_strangerServer;
    std::unique_ptr<CTransportIpc> m_link;
    QStringList m_events;
    QList<QByteArray> m_channelStates;
    QString m_firstId;
    QString m_firstPath;
    int m_lastDir = 100;
};

void TestStations::makeIdentity(Station &station)
{
    QProcess tool;
    tool.setProcessEnvironment(station.inst.environment());
    tool.start(station.inst.installExecutable(QStringLiteral("nirta-stationid")), QStringList());
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitCode(), 0);
    station.fingerprint = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    QCOMPARE(station.fingerprint.size(), 95);
}

QString TestStations::peerOf(const char *name, const Station &station)
{
    return QStringLiteral("%1=%2@127.0.0.1:%3").arg(QString::fromUtf8(name), station.fingerprint).arg(station.stationPort);
}

void TestStations::setUpStation(Station &station, const QString &own, const QStringList &book)
{
    station.inst.writeFreePorts();
    // Small bounds before the hello, so that the test can reach them.
    station.inst.writeIni(QStringLiteral("settings.ini"),
                          {{QStringLiteral("Ports/transportStation"), station.stationPort},
                           {QStringLiteral("Transport/stationAddress"), QStringLiteral("127.0.0.1")},
                           {QStringLiteral("Transport/retryMin"), 200},
                           {QStringLiteral("Transport/retryMax"), 1000},
                           {QStringLiteral("Transport/preHelloPerAddress"), 4},
                           {QStringLiteral("Transport/preHelloTotal"), 6},
                           {QStringLiteral("Transport/helloTimeout"), 4000}});
    // The book is written by the demo's own tool inside the installation: the path functions
    // of this process belong to Пост-1 alone.
    QProcess tool;
    tool.setProcessEnvironment(station.inst.environment());
    tool.start(station.inst.installExecutable(QStringLiteral("nirta-demoabonents")),
               QStringList{QStringLiteral("--own"), own} + book);
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 0);

    // Пост-9's settings come from before fingerprints: the first version of the blob.
    const QString file = station.inst.path(QStringLiteral("settings/abonents.conf"));
    CAbonentsModel model;
    QCOMPARE(model.loadAbonents(file), QString());
    QByteArray first;
    QDataStream out(&first, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_11);
    out << qint32(1) << QStringLiteral("127.0.0.1") << quint16(TestInstallation::freePort()) << QString();
    CAbonentsModel::Channel channel;
    channel.id = IpChannelSettings::channelType;
    channel.settings = first;
    QVERIFY(model.addAbonent(QStringLiteral("Пост-9"), DirectConnection, QString(), {channel}, QStringLiteral("IP (старые)")).isValid());
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(qCompress(model.abonentsPayload()));
}

void TestStations::startStation(Station &station)
{
    station.transport = std::make_unique<DaemonProcess>(station.inst, QStringLiteral("nirta-transportd"));
    QVERIFY(station.transport->start());
}

void TestStations::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("tst_stations"));
    // The test is Пост-1's interface: its path functions are Пост-1's from the first use on.
    m_a.inst.useInProcess();
    // Пост-1 reaches Пост-2 directly and Пост-3 through Пост-2; each knows the others by
    // their certificates.
    m_a.stationPort = TestInstallation::freePort();
    m_b.stationPort = TestInstallation::freePort();
    m_c.stationPort = TestInstallation::freePort();
    QCOMPARE(QSet<quint16>({m_a.stationPort, m_b.stationPort, m_c.stationPort}).size(), 3);
    for (Station *s : {&m_a, &m_b, &m_c})
        makeIdentity(*s);

    // The stranger: an identity of its own, and a server at an address Пост-1's book gives
    // to Пост-8 with Пост-2's fingerprint.
    {
        QProcess tool;
        tool.setProcessEnvironment(m_strangerInst.environment());
        tool.start(m_strangerInst.installExecutable(QStringLiteral("nirta-stationid")), QStringList());
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitCode(), 0);
        m_stranger = QSslConfiguration::defaultConfiguration();
        m_stranger.setPrivateKey(QSslKey(fileBytes(m_strangerInst.path(QStringLiteral("settings/station.key"))), QSsl::Ec));
        m_stranger.setLocalCertificate(QSslCertificate(fileBytes(m_strangerInst.path(QStringLiteral("settings/station.crt")))));
        QVERIFY(!m_stranger.privateKey().isNull() && !m_stranger.localCertificate().isNull());
        m_stranger.setPeerVerifyMode(QSslSocket::QueryPeer);
        m_strangerServer.tls = m_stranger;
        QVERIFY(m_strangerServer.listen(QHostAddress::LocalHost));
    }

    const QString peer = QStringLiteral("--peer");
    const QString transit = QStringLiteral("--transit");
    setUpStation(m_b, QStringLiteral("Пост-2"), {peer, peerOf("Пост-1", m_a), peer, peerOf("Пост-3", m_c)});
    setUpStation(m_c, QStringLiteral("Пост-3"), {peer, peerOf("Пост-2", m_b), transit, QStringLiteral("Пост-1=Пост-2")});
    setUpStation(m_a, QStringLiteral("Пост-1"),
                 {peer, peerOf("Пост-2", m_b), transit, QStringLiteral("Пост-3=Пост-2"), peer,
                  QStringLiteral("Пост-8=%1@127.0.0.1:%2").arg(m_b.fingerprint).arg(m_strangerServer.serverPort())});
    for (Station *s : {&m_b, &m_c, &m_a})
        startStation(*s);
    // Пост-1's journals.
    Access::set(0, true);
    QVERIFY(CJournalsManager::instance()->open());

    m_link = std::make_unique<CTransportIpc>();
    QSignalSpy connected(m_link.get(), &CTransportIpc::connected);
    connect(m_link.get(), &CTransportIpc::messageProgress, this,
            [this](const QString &id, const QStringList &keys, int progress, bool) {
                m_events << QStringLiteral("progress %1 %2 %3").arg(id, keys.join(QLatin1Char(','))).arg(progress);
            });
    connect(m_link.get(), &CTransportIpc::updateMessage, this,
            [this](const QString &id, bool) { m_events << QStringLiteral("update ") + id; });
    connect(m_link.get(), &CTransportIpc::channelsState, this, [this](const QByteArray &data) { m_channelStates << data; });
    m_link->start();
    QVERIFY(connected.wait(10000));
}

void TestStations::cleanupTestCase()
{
    if (m_link)
        m_link->stop();
    m_link.reset();
    CJournalsManager::deleteInstance();
    for (Station *s : {&m_a, &m_b, &m_c}) {
        if (s->transport)
            s->transport->terminate();
    }
}

QString TestStations::sendMessage(const QString &dirName, qint64 attachSize, CNirtaMessage *message, const QString &title,
                                  const QString &receiver, const std::function<void(const QDir &)> &beforeSend)
{
    const QDir dir(Global::outputDir(0).absoluteFilePath(dirName));
    const QString source = m_a.inst.path(dirName + QStringLiteral(".bin"));
    if (!writeRandomFile(source, attachSize))
        return QString();
    message->sender = MessageAbonent(QStringLiteral("Пост-1"));
    message->receivers = {MessageAbonent(receiver)};
    message->title = title;
    message->text = QStringLiteral("Текст сообщения");
    MessageAttach attach;
    attach.fileName = QStringLiteral("отчет %1.bin").arg(dirName);
    Global::makeDir(QDir(dir.absoluteFilePath(QStringLiteral("files"))));
    if (!CAttachStore::store(source, attach.storedPath(dir), &attach).isEmpty())
        return QString();
    message->attaches = {attach};
    if (!message->save(dir).isEmpty())
        return QString();
    CTransmitInfo transmit(*message, QDateTime());
    CMessageStatuses statuses;
    statuses.messageId = message->id;
    statuses.addModel(Global::nameKey(receiver))->addStatus(message->created, CMessageStatusModel::Created);
    if (!transmit.save(dir).isEmpty() || !statuses.save(dir).isEmpty())
        return QString();
    CJournalsManager::instance()->addOutputMessage(*message);
    if (beforeSend)
        beforeSend(dir);
    emit _CTransportIpcProxy::instance()->newMessage(Output, dir.absolutePath());
    return dir.absolutePath();
}

QMultiHash<QString, QString> TestStations::inputOf(const Station &station, const QString &treeName)
{
    QMultiHash<QString, QString> ids;
    const QDir tree(station.path(0, treeName));
    for (const QString &name : tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        CNirtaMessage m;
        if (m.load(QDir(tree.absoluteFilePath(name))).isEmpty())
            ids.insert(m.id, tree.absoluteFilePath(name));
    }
    return ids;
}

bool TestStations::deliveredAtA(const QString &path) const
{
    CTransmitInfo transmit;
    return transmit.load(QDir(path)).isEmpty() && transmit.transmitted;
}

void TestStations::messageWithAttachmentArrives()
{
    m_events.clear();
    CNirtaMessage message;
    const QString path = sendMessage(QStringLiteral("00000001"), 3 * 1024 * 1024 + 17, &message, QStringLiteral("Первое"));
    QVERIFY(!path.isEmpty());
    QVERIFY(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 20000));
    m_firstId = message.id;
    m_firstPath = path;

    // Пост-2 has it in its input tree, every file byte for byte, and its interface is told.
    const QMultiHash<QString, QString> input = inputOfB();
    QCOMPARE(input.count(message.id), 1);
    const QDir received(input.value(message.id));
    const QString storedName = QStringLiteral("files/") + message.attaches.first().fileName;
    QCOMPARE(fileBytes(received.absoluteFilePath(QStringLiteral("message.info"))),
             fileBytes(QDir(path).absoluteFilePath(QStringLiteral("message.info"))));
    QCOMPARE(fileBytes(received.absoluteFilePath(storedName)), fileBytes(QDir(path).absoluteFilePath(storedName)));
    const QString restored = m_b.inst.path(QStringLiteral("restored.bin"));
    QCOMPARE(CAttachStore::restore(received.absoluteFilePath(storedName), restored, message.attaches.first().md5), QString());
    QCOMPARE(md5Of(restored), md5Of(m_a.inst.path(QStringLiteral("00000001.bin"))));
    QVERIFY(QDir(m_b.path(0, QStringLiteral("incomplete"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    const QDir tasksB(m_b.inst.path(QStringLiteral("data/0/tasks/toInterface")));
    bool told = false;
    for (const QString &name : tasksB.entryList({QStringLiteral("*.task")}, QDir::Files)) {
        QString error;
        std::unique_ptr<CTask> task(CTask::load(tasksB.absoluteFilePath(name), &error));
        if (auto *t = dynamic_cast<CTaskNewInputMessage *>(task.get()))
            told = told || (t->messageId == message.id && t->sender == QStringLiteral("Пост-1"));
    }
    QVERIFY(told);
    // Пост-2's journal records what it took in.
    QCOMPARE(journalRows(m_b.inst.path(QStringLiteral("data/0/journals_2.2.db")), QStringLiteral("inputMessages"), message.id,
                         QStringLiteral("title, sender, attachesCount")),
             QStringList{QStringLiteral("Первое|Пост-1|1")});

    // Пост-1's message: delivered in its history, progress up to 100, an update last.
    CMessageStatuses statuses;
    QCOMPARE(statuses.load(QDir(path)), QString());
    QVERIFY(statuses.model(QStringLiteral("пост2"))->contains(CMessageStatusModel::Delivered));
    QVERIFY(DaemonProcess::waitFor([&] { return m_events.contains(QStringLiteral("update ") + message.id); }, 5000));
    QVERIFY(m_events.contains(QStringLiteral("progress %1 пост2 100").arg(message.id)));

    // The channel shows the link to Пост-2.
    const QString entry = QStringLiteral("Пост-2 (127.0.0.1:%1)|Подключен").arg(m_b.stationPort);
    QVERIFY(DaemonProcess::waitFor([&] { return !m_channelStates.isEmpty() && channelEntries(m_channelStates.last()).contains(entry); }, 5000));
    QCOMPARE(channelEntries(m_channelStates.last()).first(), QStringLiteral("IP|Работает"));
}

void TestStations::viewedStatusTravelsBack()
{
    QVERIFY(!m_firstId.isEmpty());
    // What Пост-2's interface writes when its operator opens the message.
    CTaskMessageStatus viewed;
    viewed.messageId = m_firstId;
    viewed.secrecy = 0;
    viewed.abonent = QStringLiteral("Пост-2");
    viewed.sender = QStringLiteral("Пост-1");
    viewed.statusTime = QDateTime::currentDateTimeUtc();
    viewed.status = CMessageStatusModel::Viewed;
    const QDir toTransport(m_b.inst.path(QStringLiteral("data/0/tasks/toTransport")));
    QCOMPARE(viewed.save(toTransport.absoluteFilePath(QStringLiteral("00000001.task")), false), QString());

    QVERIFY(DaemonProcess::waitFor([&] {
        CMessageStatuses statuses;
        return statuses.load(QDir(m_firstPath)).isEmpty() && statuses.model(QStringLiteral("пост2"))
            && statuses.model(QStringLiteral("пост2"))->contains(CMessageStatusModel::Viewed);
    }, 20000));
    // Пост-1's interface gets the status as a task, and Пост-2 keeps nothing on the way.
    bool told = false;
    const QDir tasksA = Global::toInterfaceDir(0);
    for (const QString &name : tasksA.entryList({QStringLiteral("*.task")}, QDir::Files)) {
        QString error;
        std::unique_ptr<CTask> task(CTask::load(tasksA.absoluteFilePath(name), &error));
        if (auto *t = dynamic_cast<CTaskMessageStatus *>(task.get()))
            told = told || (t->messageId == m_firstId && t->status == CMessageStatusModel::Viewed && t->abonent == QStringLiteral("Пост-2"));
    }
    QVERIFY(told);
    // Пост-1's journal has both statuses on the receiver's row.
    QCOMPARE(journalRows(m_a.inst.path(QStringLiteral("data/0/journals_2.2.db")), QStringLiteral("outputMessages"), m_firstId,
                         QStringLiteral("statusesLast")),
             QStringList{QStringLiteral("Просмотрено")});
    QVERIFY(DaemonProcess::waitFor([&] {
        return QDir(m_b.inst.path(QStringLiteral("data/0/tasks/toStations"))).entryList(QDir::Files).isEmpty();
    }, 5000));
}

// Пост-2's operator processes the message under his name: Пост-1 sees who did, in the
// receiver's history and in its list.
void TestStations::processedStatusTravelsBackWithTheName()
{
    QVERIFY(!m_firstId.isEmpty());
    const QString name = QStringLiteral("Сидоров Семен Семенович");
    // What Пост-2's interface writes when its operator processes the message.
    CTaskMessageStatus processed;
    processed.messageId = m_firstId;
    processed.secrecy = 0;
    processed.abonent = QStringLiteral("Пост-2");
    processed.sender = QStringLiteral("Пост-1");
    processed.statusTime = QDateTime::currentDateTimeUtc();
    processed.status = CMessageStatusModel::Processed;
    processed.comment = name;
    const QDir toTransport(m_b.inst.path(QStringLiteral("data/0/tasks/toTransport")));
    QCOMPARE(processed.save(toTransport.absoluteFilePath(QStringLiteral("00000002.task")), false), QString());

    QVERIFY(DaemonProcess::waitFor([&] {
        CMessageStatuses statuses;
        return statuses.load(QDir(m_firstPath)).isEmpty() && statuses.model(QStringLiteral("пост2"))
            && statuses.model(QStringLiteral("пост2"))->contains(CMessageStatusModel::Processed);
    }, 20000));
    CMessagesModel model;
    model.load();
    QVERIFY(model.waitForLoaded());
    const CMessagesModel::MessageNode *node = model.find(m_firstId, false);
    QVERIFY(node);
    const QModelIndex row = model.indexOf(node);
    const QModelIndex receiver = model.index(0, CMessagesModel::StatusColumn, row);
    const QString shown = QStringLiteral("Обработано (%1)").arg(name);
    QCOMPARE(receiver.data().toString(), shown);
    QVERIFY2(model.index(row.row(), CMessagesModel::StatusColumn).data(Qt::ToolTipRole).toString().contains(shown),
             qPrintable(model.index(row.row(), CMessagesModel::StatusColumn).data(Qt::ToolTipRole).toString()));
}

// The sender's list shows the transfer while it runs, not only once it is over.
void TestStations::progressReachesTheListDuringTheTransfer()
{
    CMessagesModel model;
    model.load();
    QVERIFY(model.waitForLoaded());
    QMetaObject::Connection wire = connect(m_link.get(), &CTransportIpc::messageProgress, &model, &CMessagesModel::messageProgress);
    m_events.clear();
    CNirtaMessage message;
    const QString path = sendMessage(QStringLiteral("00000050"), 50 * 1024 * 1024, &message, QStringLiteral("Большое"));
    QVERIFY(!path.isEmpty());
    model.newMessage(Output, path);
    QStringList seen;
    const auto receiverProgress = [&] {
        const CMessagesModel::MessageNode *node = model.find(message.id, false);
        if (!node)
            return QString();
        const QModelIndex row = model.indexOf(node);
        const QModelIndex receiver = model.index(0, CMessagesModel::ProgressColumn, row);
        const QString text = QStringLiteral("%1/%2").arg(model.index(row.row(), CMessagesModel::ProgressColumn).data().toString(),
                                                       receiver.data().toString());
        if (seen.isEmpty() || seen.last() != text)
            seen << text;
        return text;
    };
    // The list says at once that the transfer has begun. Then the receiving station is held
    // still for a while, as a slow line would: the figure stays where the transfer is.
    QVERIFY(DaemonProcess::waitFor([&] { return receiverProgress().startsWith(QStringLiteral("Отправка")); }, 20000));
    const qint64 receiverPid = m_b.transport->process().processId();
    QCOMPARE(::kill(pid_t(receiverPid), SIGSTOP), 0);
    DaemonProcess::waitFor([&] { receiverProgress(); return false; }, 1500);
    QCOMPARE(::kill(pid_t(receiverPid), SIGCONT), 0);
    QVERIFY(DaemonProcess::waitFor([&] { receiverProgress(); return deliveredAtA(path); }, 60000));
    disconnect(wire);
    static const QRegularExpression underWay(QStringLiteral("^Отправка (\\d+)%/Отправка (\\d+)%$"));
    bool figureShown = false;
    for (const QString &text : qAsConst(seen)) {
        const QRegularExpressionMatch match = underWay.match(text);
        figureShown = figureShown || (match.hasMatch() && match.captured(2).toInt() > 0 && match.captured(2).toInt() < 100);
    }
    QVERIFY2(figureShown, qPrintable(seen.join(QStringLiteral(" | ")) + QStringLiteral(" events: ") + m_events.join(QLatin1Char(' '))));
}

void TestStations::messageDeliveredTwiceIsWrittenOnce()
{
    QVERIFY(!m_firstId.isEmpty());
    // As if Пост-1 had not heard the answer: the entry is not done, the message goes again.
    CTransmitInfo transmit;
    QCOMPARE(transmit.load(QDir(m_firstPath)), QString());
    transmit.entries[0].done = 0;
    transmit.lines.clear();
    transmit.updateTransmited();
    QCOMPARE(transmit.save(QDir(m_firstPath)), QString());
    emit _CTransportIpcProxy::instance()->newMessage(Output, m_firstPath);
    QVERIFY(DaemonProcess::waitFor([&] { return deliveredAtA(m_firstPath); }, 20000));
    QCOMPARE(inputOfB().count(m_firstId), 1);
}

void TestStations::disabledChannelHoldsMessages()
{
    CChannelEnableSettings channels;
    channels.setEnabled(IpChannelSettings::channelType, false);
    QCOMPARE(channels.save(), QString());
    emit _CTransportIpcProxy::instance()->channelsEnableSettingsChanged();
    QVERIFY(DaemonProcess::waitFor([&] {
        return !m_channelStates.isEmpty()
            && channelEntries(m_channelStates.last()).mid(0, 2)
                   == QStringList({QStringLiteral("IP|Выключен"), QStringLiteral("Пост-2 (127.0.0.1:%1)|Выключен").arg(m_b.stationPort)});
    }, 10000));

    CNirtaMessage message;
    const QString path = sendMessage(QStringLiteral("00000002"), 100 * 1024, &message, QStringLiteral("Ждет канала"));
    QVERIFY(!path.isEmpty());
    QTest::qWait(3000);
    QVERIFY(!deliveredAtA(path));
    QVERIFY(!inputOfB().contains(message.id));

    channels.setEnabled(IpChannelSettings::channelType, true);
    QCOMPARE(channels.save(), QString());
    emit _CTransportIpcProxy::instance()->channelsEnableSettingsChanged();
    QVERIFY(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 20000));
    QCOMPARE(inputOfB().count(message.id), 1);
}

void TestStations::killedReceiverLosesNothing()
{
    CNirtaMessage message;
    const QString path = sendMessage(QStringLiteral("00000003"), 120 * 1024 * 1024, &message, QStringLiteral("Большое"));
    QVERIFY(!path.isEmpty());
    // Пост-2's transport dies while the message is coming in.
    const QDir incomplete(m_b.path(0, QStringLiteral("incomplete")));
    QVERIFY(DaemonProcess::waitFor([&] { return !incomplete.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, 20000));
    m_b.transport->kill();
    QVERIFY(!deliveredAtA(path));
    QVERIFY(!inputOfB().contains(message.id));

    QVERIFY(m_b.transport->start());
    QVERIFY(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 60000));
    const QMultiHash<QString, QString> input = inputOfB();
    QCOMPARE(input.count(message.id), 1);
    const QString storedName = QStringLiteral("files/") + message.attaches.first().fileName;
    QCOMPARE(md5Of(QDir(input.value(message.id)).absoluteFilePath(storedName)), md5Of(QDir(path).absoluteFilePath(storedName)));
    QVERIFY(incomplete.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    // Пост-1's working protocol told the operator of the lost and the restored link, in
    // lines of three fields.
    const QString protocol = protocolOf(m_a.inst);
    QVERIFY(protocol.contains(QStringLiteral("\tпредупреждение\tНет связи с узлом 'Пост-2'\r\n")));
    QVERIFY(protocol.contains(QStringLiteral("\t  информация  \tСвязь с узлом 'Пост-2' восстановлена\r\n")));
}

bool TestStations::strangerConnects(QSslSocket *socket)
{
    socket->setSslConfiguration(m_stranger);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_b.stationPort);
    return socket->waitForEncrypted(10000);
}

void TestStations::refusedConnections_data()
{
    QTest::addColumn<QString>("claims");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("told"); // the operator's protocol line, empty for none

    QTest::newRow("certificate of another station")
        << QStringLiteral("Пост-1") << QStringLiteral("узел назвался абонентом 'Пост-1', но его сертификат")
        << QStringLiteral("\tпредупреждение\tСоединение с 127.0.0.1:");
    QTest::newRow("no fingerprint in the book (first-version settings)")
        << QStringLiteral("Пост-9") << QStringLiteral("у абонента 'Пост-9' не указан отпечаток сертификата")
        << QStringLiteral("\tпредупреждение\tУ абонента 'Пост-9' в настройках канала IP не указан отпечаток сертификата: "
                          "связь с ним не устанавливается и его соединения не принимаются\r\n");
    QTest::newRow("stranger") << QStringLiteral("Чужой") << QStringLiteral("узел 'Чужой' не является абонентом") << QString();
}

void TestStations::refusedConnections()
{
    QFETCH(QString, claims);
    QFETCH(QString, logged);
    QFETCH(QString, told);
    // The handshake itself passes: which certificate is right depends on whom it claims to be.
    QSslSocket stranger;
    QVERIFY2(strangerConnects(&stranger), qPrintable(stranger.errorString()));
    // Both sides speak TLS 1.3, so that is what they agree on.
    QCOMPARE(stranger.sessionProtocol(), QSsl::TlsV1_3);
    stranger.write(helloFrame(claims));
    QByteArray answer;
    QVERIFY(DaemonProcess::waitFor([&] {
        answer += stranger.readAll();
        return stranger.state() == QAbstractSocket::UnconnectedState;
    }, 10000));
    answer += stranger.readAll();
    QVERIFY(answer.size() > 5);
    QCOMPARE(int(answer.at(4)), 3); // a refusal, never a welcome
    QVERIFY(m_b.transport->waitForLog(logged));
    if (!told.isEmpty()) {
        QVERIFY(DaemonProcess::waitFor([&] { return protocolOf(m_b.inst).contains(told); }, 5000));
        if (claims == QStringLiteral("Пост-1"))
            QVERIFY(protocolOf(m_b.inst).contains(QStringLiteral("не совпадает с указанным в настройках абонента")));
        // Told once, however often it comes.
        const int lines = protocolOf(m_b.inst).count(told);
        QSslSocket again;
        QVERIFY(strangerConnects(&again));
        again.write(helloFrame(claims));
        QVERIFY(DaemonProcess::waitFor([&] { return again.state() == QAbstractSocket::UnconnectedState; }, 10000));
        QCOMPARE(protocolOf(m_b.inst).count(told), lines);
    }
}

void TestStations::plainTextGetsNothing()
{
    // The hello of the plain-text link, as a station before TLS sent it.
    QTcpSocket plain;
    plain.connectToHost(QStringLiteral("127.0.0.1"), m_b.stationPort);
    QVERIFY(plain.waitForConnected(5000));
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_11);
        out << quint32(0x4e495354) << qint32(1) << QStringLiteral("Пост-1");
    }
    plain.write(stationFrame(1, body));
    QByteArray answer;
    QVERIFY(DaemonProcess::waitFor([&] {
        answer += plain.readAll();
        return plain.state() == QAbstractSocket::UnconnectedState;
    }, 10000));
    answer += plain.readAll();
    // At most a TLS alert: no frame of the station link.
    QVERIFY2(answer.isEmpty() || answer.at(0) == 0x15, answer.toHex().constData());
    QVERIFY(m_b.transport->waitForLog(QStringLiteral("закрыто до приветствия")));

    // The station goes on serving.
    CNirtaMessage message;
    const QString path = sendMessage(QStringLiteral("00000004"), 10 * 1024, &message, QStringLiteral("После открытого текста"));
    QVERIFY(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 20000));
}

void TestStations::wrongCertificateOnOurSideIsLeft()
{
    // Пост-1 polled Пост-8 at its start: the server there showed a certificate that is not
    // the one of Пост-8's settings, and got nothing.
    const QString told = QStringLiteral("\tпредупреждение\tУзел 127.0.0.1:%1 не является абонентом 'Пост-8': его сертификат")
                             .arg(m_strangerServer.serverPort());
    QVERIFY(DaemonProcess::waitFor([&] { return protocolOf(m_a.inst).contains(told); }, 10000));
    QVERIFY(m_strangerServer.connections > 0);
    QCOMPARE(m_strangerServer.received, QByteArray());
    // Пост-9 has no fingerprint in Пост-1's book: Пост-1 does not even try it.
    QVERIFY(protocolOf(m_a.inst).contains(
        QStringLiteral("\tУ абонента 'Пост-9' в настройках канала IP не указан отпечаток сертификата")));
    // Work for Пост-8 makes Пост-1 try again and again: the operator is told once.
    CNirtaMessage message;
    const QString path = sendMessage(nextDirName(), 1024, &message, QStringLiteral("Чужому узлу"), QStringLiteral("Пост-8"));
    const int before = m_strangerServer.connections;
    QVERIFY(DaemonProcess::waitFor([&] { return m_strangerServer.connections >= before + 3; }, 20000));
    QCOMPARE(protocolOf(m_a.inst).count(told), 1);
    QCOMPARE(m_strangerServer.received, QByteArray());
    QVERIFY(!deliveredAtA(path));
}

void TestStations::preHelloBounds_data()
{
    QTest::addColumn<QList<int>>("sources"); // the last byte of 127.0.0.x each connection comes from
    QTest::addColumn<QList<bool>>("cut");
    // Пост-2 lets 4 connections per address and 6 in all wait for their hello.
    QTest::newRow("per address") << QList<int>{1, 1, 1, 1, 1, 1, 2} << QList<bool>{false, false, false, false, true, true, false};
    QTest::newRow("in all") << QList<int>{1, 1, 1, 1, 2, 2, 3} << QList<bool>{false, false, false, false, false, false, true};
}

void TestStations::preHelloBounds()
{
    QFETCH(QList<int>, sources);
    QFETCH(QList<bool>, cut);
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (const int source : sources) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(source))));
        socket->connectToHost(QStringLiteral("127.0.0.1"), m_b.stationPort);
        QVERIFY(socket->waitForConnected(5000));
        // Each is counted before the next comes.
        QTest::qWait(100);
        sockets.push_back(std::move(socket));
    }
    const auto closed = [&](size_t i) { return sockets[i]->state() == QAbstractSocket::UnconnectedState; };
    QVERIFY(DaemonProcess::waitFor([&] {
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (cut[int(i)] && !closed(i))
                return false;
        }
        return true;
    }, 3000));
    for (size_t i = 0; i < sockets.size(); ++i)
        QVERIFY2(closed(i) == cut[int(i)], qPrintable(QString::number(i)));
    const int last = cut.lastIndexOf(true);
    const QString line = QStringLiteral("Соединение с 127.0.0.%1 закрыто сразу").arg(sources.at(last));
    QVERIFY(m_b.transport->waitForLog(line));
    // Logged once a minute, not once a connection.
    QCOMPARE(m_b.transport->log().count(line), 1);
    sockets.clear();
    // The places are given back.
    CNirtaMessage message;
    const QString path = sendMessage(nextDirName(), 10 * 1024, &message, QStringLiteral("После наплыва"));
    QVERIFY(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 20000));
}

void TestStations::helloDeadlineCountsFromAccept()
{
    // A TLS record that announces a long handshake, then one byte of it now and then: each
    // byte comes well within the silence limit, but the hello deadline runs from the accept.
    QTcpSocket drip;
    drip.connectToHost(QStringLiteral("127.0.0.1"), m_b.stationPort);
    QVERIFY(drip.waitForConnected(5000));
    drip.write(QByteArray::fromHex("1603010400"));
    QVERIFY(DaemonProcess::waitFor([&] {
        if (drip.state() == QAbstractSocket::ConnectedState)
            drip.write("\x01", 1);
        QTest::qWait(300);
        return drip.state() == QAbstractSocket::UnconnectedState;
    }, 20000));
    QVERIFY(m_b.transport->waitForLog(QStringLiteral("закрыто до приветствия: нет приветствия за 4 с")));
}

void TestStations::transitStationForwards()
{
    CNirtaMessage message;
    const QString path = sendMessage(QStringLiteral("00000005"), 500 * 1024, &message, QStringLiteral("Через узел"),
                                     QStringLiteral("Пост-3"));
    QVERIFY(!path.isEmpty());
    const auto statusesAtA = [&](int status) {
        CMessageStatuses statuses;
        return statuses.load(QDir(path)).isEmpty() && statuses.model(QStringLiteral("пост3"))
            && statuses.model(QStringLiteral("пост3"))->contains(status);
    };
    // Handed to Пост-2, which keeps a transit copy and forwards it; Пост-3 has it, and
    // Пост-1 learns both steps.
    QVERIFY(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 20000));
    // The record and the history are two files: the history may follow a moment later.
    QVERIFY(DaemonProcess::waitFor([&] { return statusesAtA(CMessageStatusModel::SentToTransit); }, 10000));
    QVERIFY(DaemonProcess::waitFor([&] { return inputOf(m_c).count(message.id) == 1; }, 20000));
    QCOMPARE(inputOf(m_b, QStringLiteral("transit")).count(message.id), 1);
    QVERIFY(!inputOfB().contains(message.id));
    QVERIFY2(DaemonProcess::waitFor([&] { return statusesAtA(CMessageStatusModel::Delivered); }, 20000),
             qPrintable(m_a.transport->log().right(3000) + m_b.transport->log().right(3000)));
    const QDir received(inputOf(m_c).value(message.id));
    const QString storedName = QStringLiteral("files/") + message.attaches.first().fileName;
    QCOMPARE(md5Of(received.absoluteFilePath(storedName)), md5Of(QDir(path).absoluteFilePath(storedName)));

    QCOMPARE(journalRows(m_b.inst.path(QStringLiteral("data/0/journals_2.2.db")), QStringLiteral("transitMessages"), message.id,
                         QStringLiteral("sender, receiver, receiverFiltered")),
             QStringList{QStringLiteral("Пост-1|Пост-3|пост3")});
    QVERIFY(journalRows(m_b.inst.path(QStringLiteral("data/0/journals_2.2.db")), QStringLiteral("inputMessages"), message.id,
                        QStringLiteral("title"))
                .isEmpty());

    // Пост-3's operator reads it: the status goes back the same way.
    CTaskMessageStatus viewed;
    viewed.messageId = message.id;
    viewed.abonent = QStringLiteral("Пост-3");
    viewed.sender = QStringLiteral("Пост-1");
    viewed.statusTime = QDateTime::currentDateTimeUtc();
    viewed.status = CMessageStatusModel::Viewed;
    QCOMPARE(viewed.save(m_c.inst.path(QStringLiteral("data/0/tasks/toTransport/00000001.task")), false), QString());
    QVERIFY(DaemonProcess::waitFor([&] { return statusesAtA(CMessageStatusModel::Viewed); }, 20000));
    // Пост-2's transit copy learned it on the way.
    CMessageStatuses atTransit;
    QCOMPARE(atTransit.load(QDir(inputOf(m_b, QStringLiteral("transit")).value(message.id))), QString());
    QVERIFY(atTransit.model(QStringLiteral("пост3"))->contains(CMessageStatusModel::Viewed));
}

void TestStations::linkedAttachmentIsHeld()
{
    // The operator's own tree holds an attachment that is a link to a file only root may
    // read: the root transport must not send it.
    QTemporaryDir rootOnly;
    QVERIFY(rootOnly.isValid());
    QVERIFY(QFile::setPermissions(rootOnly.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString secret = rootOnly.filePath(QStringLiteral("secret"));
    QFile f(secret);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("root only");
    f.close();
    CNirtaMessage message;
    QString stored;
    const QString path = sendMessage(QStringLiteral("00000009"), 1024, &message, QStringLiteral("Ссылка"), QStringLiteral("Пост-2"),
                                     [&](const QDir &dir) {
                                         stored = message.attaches.first().storedPath(dir);
                                         QFile::remove(stored);
                                         QFile::link(secret, stored);
                                     });
    QVERIFY(!path.isEmpty());
    QVERIFY(QFileInfo(stored).isSymLink());
    QVERIFY2(DaemonProcess::waitFor(
                 [&] { return protocolOf(m_a.inst).contains(QStringLiteral("является символьной ссылкой")); }, 20000),
             qPrintable(protocolOf(m_a.inst).right(2000)));
    QVERIFY(protocolOf(m_a.inst).contains(message.attaches.first().fileName));
    QVERIFY(!deliveredAtA(path));
    QVERIFY(!inputOfB().contains(message.id));
    QVERIFY(QDir(m_b.path(0, QStringLiteral("incomplete"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    // Held, not lost: the message is still Пост-1's to send.
    QVERIFY(QFileInfo::exists(QDir(path).absoluteFilePath(QStringLiteral("message.info"))));
}

void TestStations::directorySwappedDuringReceptionLeadsNowhere()
{
    // An operator of Пост-2's level swaps the files directory of a message being received
    // for a link to a directory only root may write. The attachment after it must not be
    // created there; the message comes again and arrives whole.
    QTemporaryDir rootOnly;
    QVERIFY(rootOnly.isValid());
    CNirtaMessage message;
    const QString path = sendMessage(QStringLiteral("00000010"), 120 * 1024 * 1024, &message, QStringLiteral("Подмена"),
                                     QStringLiteral("Пост-2"), [&](const QDir &dir) {
                                         const QString source = m_a.inst.path(QStringLiteral("second.bin"));
                                         writeRandomFile(source, 4096);
                                         MessageAttach second;
                                         second.fileName = QStringLiteral("второе.bin");
                                         CAttachStore::store(source, second.storedPath(dir), &second);
                                         message.attaches << second;
                                         message.save(dir);
                                     });
    QVERIFY(!path.isEmpty());
    QCOMPARE(message.attaches.size(), 2);
    const QDir incomplete(m_b.path(0, QStringLiteral("incomplete")));
    QString files;
    QVERIFY(DaemonProcess::waitFor([&] {
        const QStringList dirs = incomplete.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        files = dirs.isEmpty() ? QString() : incomplete.absoluteFilePath(dirs.first() + QStringLiteral("/files"));
        return !files.isEmpty() && QFileInfo(files + QStringLiteral("/") + message.attaches.first().fileName).size() > 0;
    }, 20000));
    QVERIFY(QFile::rename(files, files + QStringLiteral(".moved")));
    QVERIFY(QFile::link(rootOnly.path(), files));
    QVERIFY(m_b.transport->waitForLog(QStringLiteral("Не удалось создать файл"), 30000));
    QVERIFY(DaemonProcess::waitFor([&] { return deliveredAtA(path); }, 60000));
    QCOMPARE(QDir(rootOnly.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());
    const QString arrived = inputOfB().value(message.id);
    QCOMPARE(inputOfB().count(message.id), 1);
    for (const MessageAttach &attach : qAsConst(message.attaches))
        QCOMPARE(md5Of(attach.storedPath(QDir(arrived))), md5Of(attach.storedPath(QDir(path))));
}

QTEST_GUILESS_MAIN(TestStations)
#include "tst_stations.moc"
