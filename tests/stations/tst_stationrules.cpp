// What the station takes from a correspondent, decided without a second station: which
// statuses it keeps or carries on, whose messages it takes, and how much disk the
// receptions under way may claim.
#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "daemons/transport/cstationtransport.h"
#include "formats/ipchannelsettings.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctransmitinfo.h"
#include "tests/support/testinstallation.h"

#include <QtTest>
#include <limits>
#include <memory>

class TestStationRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusesOnlyForWhatWasSent_data();
    void statusesOnlyForWhatWasSent();
    void refusalsAreLoggedOncePerMinutePerPeer();
    void senderMustBeThePeerOrBehindIt_data();
    void senderMustBeThePeerOrBehindIt();
    void receptionsReserveTheirSpaceTogether();

private:
    // A message of level 0 in a tree, handed on to the stations of `done`.
    QString putMessage(const QString &tree, const QString &id, const QString &sender, const QStringList &done);
    int spooled() const;

    TestInstallation m_inst;
    std::unique_ptr<CStationTransport> m_station;
};

void TestStationRules::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    const auto ip = [](quint16 port) {
        IpChannelSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = port;
        CAbonentsModel::Channel channel;
        channel.id = IpChannelSettings::channelType;
        channel.enabled = true;
        channel.settings = settings.toBlob();
        return channel;
    };
    // Nothing listens on these ports: the station's own attempts to call them just fail.
    CAbonentsModel book;
    book.setOwnAbonentName(QStringLiteral("Пост-1"));
    book.addAbonent(QStringLiteral("Пост-2"), DirectConnection, QString(), {ip(TestInstallation::freePort())}, QString());
    book.addAbonent(QStringLiteral("Пост-3"), TransitConnection, QStringLiteral("Пост-2"), {}, QString());
    book.addAbonent(QStringLiteral("Пост-4"), DirectConnection, QString(), {ip(TestInstallation::freePort())}, QString());
    QCOMPARE(book.saveAbonents(), QString());
    QCOMPARE(book.saveGroups(), QString());
    m_station = std::make_unique<CStationTransport>(CStationTransport::Hooks{
        [](const CIpcPacket &) {}, [](int, const CTask &, const QString &) {}, [](const QString &, const QString &) {},
        [](const QString &, const QDateTime &, bool) {}});
    m_station->abonentsChanged();
    QCOMPARE(m_station->book().ownKey(), QStringLiteral("пост1"));

    putMessage(QStringLiteral("output"), QStringLiteral("own-1"), QStringLiteral("Пост-1"), {QStringLiteral("пост2")});
    putMessage(QStringLiteral("transit"), QStringLiteral("transit-1"), QStringLiteral("Пост-4"), {QStringLiteral("пост2")});
}

QString TestStationRules::putMessage(const QString &tree, const QString &id, const QString &sender, const QStringList &done)
{
    const QDir dir(m_inst.path(QStringLiteral("data/0/messages/%1/0000000%2").arg(tree).arg(done.size())));
    CNirtaMessage message;
    message.id = id;
    message.sender = MessageAbonent(sender);
    message.receivers = {MessageAbonent(QStringLiteral("Пост-2")), MessageAbonent(QStringLiteral("Пост-3"))};
    message.title = QStringLiteral("Проверка");
    if (!message.save(dir).isEmpty())
        return QString();
    message.id = id; // save gives an empty id a new one only
    CTransmitInfo transmit(message, QDateTime::currentDateTime());
    for (const QString &station : done)
        transmit.lines << station + QLatin1Char('>') + station;
    CMessageStatuses statuses;
    statuses.messageId = id;
    if (!transmit.save(dir).isEmpty() || !statuses.save(dir).isEmpty())
        return QString();
    return dir.absolutePath();
}

int TestStationRules::spooled() const
{
    return QDir(m_inst.path(QStringLiteral("data/0/tasks/toStations"))).entryList({QStringLiteral("*.task")}, QDir::Files).size();
}

void TestStationRules::statusesOnlyForWhatWasSent_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("abonent");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<QString>("refusal"); // empty: taken
    QTest::addColumn<int>("spooled");
    QTest::newRow("ours, to the peer") << "пост2" << "Пост-2" << "Пост-1" << "own-1" << "" << 0;
    QTest::newRow("ours, never handed to that station") << "пост2" << "Пост-3" << "Пост-1" << "own-1" << "не передавалось" << 0;
    QTest::newRow("about a station the peer does not stand for") << "пост4" << "Пост-2" << "Пост-1" << "own-1"
                                                                  << "не может сообщать" << 0;
    QTest::newRow("ours, unknown message") << "пост2" << "Пост-2" << "Пост-1" << "nosuch" << "не найдено среди исходящих" << 0;
    QTest::newRow("unknown sender, unknown message") << "пост2" << "Пост-2" << "Чужой" << "nosuch" << "не найдено среди транзитных"
                                                     << 0;
    QTest::newRow("forwarded, wrong sender") << "пост2" << "Пост-2" << "Пост-3" << "transit-1" << "отправитель" << 0;
    QTest::newRow("forwarded, never handed to that station") << "пост2" << "Пост-3" << "Пост-4" << "transit-1"
                                                             << "не передавалось" << 0;
    QTest::newRow("forwarded to the peer: carried back") << "пост2" << "Пост-2" << "Пост-4" << "transit-1" << "" << 1;
}

void TestStationRules::statusesOnlyForWhatWasSent()
{
    QFETCH(QString, peer);
    QFETCH(QString, abonent);
    QFETCH(QString, sender);
    QFETCH(QString, messageId);
    QFETCH(QString, refusal);
    QFETCH(int, spooled);
    QDir(m_inst.path(QStringLiteral("data/0/tasks/toStations"))).removeRecursively();
    Station::StatusBody status;
    status.level = 0;
    status.messageId = messageId;
    status.abonent = abonent;
    status.sender = sender;
    status.time = QDateTime::currentDateTimeUtc();
    status.status = CMessageStatusModel::Viewed;
    const QString result = m_station->statusFromPeer(status, peer);
    if (refusal.isEmpty())
        QCOMPARE(result, QString());
    else
        QVERIFY2(result.contains(refusal), qPrintable(result));
    QCOMPARE(this->spooled(), spooled);
    if (refusal.isEmpty() && sender == QLatin1String("Пост-1")) {
        CMessageStatuses statuses;
        QCOMPARE(statuses.load(QDir(m_inst.path(QStringLiteral("data/0/messages/output/00000001")))), QString());
        QVERIFY(statuses.model(Global::nameKey(abonent))->contains(CMessageStatusModel::Viewed));
    }
}

void TestStationRules::refusalsAreLoggedOncePerMinutePerPeer()
{
    Station::StatusBody status;
    status.messageId = QStringLiteral("nosuch");
    status.abonent = QStringLiteral("Пост-2");
    status.sender = QStringLiteral("Чужой");
    status.time = QDateTime::currentDateTimeUtc();
    status.status = CMessageStatusModel::Viewed;
    bool quiet = true;
    QVERIFY(!m_station->statusFromPeer(status, QStringLiteral("пост2"), &quiet).isEmpty());
    QVERIFY(!quiet);
    QVERIFY(!m_station->statusFromPeer(status, QStringLiteral("пост2"), &quiet).isEmpty());
    QVERIFY(quiet);
    status.abonent = QStringLiteral("Пост-4");
    QVERIFY(!m_station->statusFromPeer(status, QStringLiteral("пост4"), &quiet).isEmpty());
    QVERIFY(!quiet);
}

void TestStationRules::senderMustBeThePeerOrBehindIt_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("taken");
    QTest::newRow("the peer itself") << "Пост-2" << true;
    QTest::newRow("a station behind the peer") << "Пост-3" << true;
    QTest::newRow("another correspondent") << "Пост-4" << false;
    QTest::newRow("this station") << "Пост-1" << false;
    QTest::newRow("a stranger") << "Чужой" << false;
}

void TestStationRules::senderMustBeThePeerOrBehindIt()
{
    QFETCH(QString, sender);
    QFETCH(bool, taken);
    static int serial = 0;
    const QString id = QStringLiteral("in-%1").arg(++serial);
    const QDir dir(m_inst.path(QStringLiteral("data/0/messages/incomplete/0000%1").arg(serial, 4, 10, QLatin1Char('0'))));
    QVERIFY(QDir().mkpath(dir.absoluteFilePath(QStringLiteral("files"))));
    CNirtaMessage message;
    message.id = id;
    message.sender = MessageAbonent(sender);
    message.receivers = {MessageAbonent(QStringLiteral("Пост-1"))};
    message.title = QStringLiteral("Входящее");
    message.created = QDateTime::currentDateTime();
    const QByteArray info = message.toFileData();
    QFile part(dir.absoluteFilePath(QStringLiteral("message.info.part")));
    QVERIFY(part.open(QIODevice::WriteOnly));
    part.write(info);
    part.close();
    Station::OfferBody offer;
    offer.messageId = id;
    offer.level = 0;
    offer.targets = QStringList{QStringLiteral("пост1")};
    offer.files = {Station::OfferedFile{QStringLiteral("message.info"), info.size()}};
    Station::ResultBody result;
    const QString error = m_station->completeReception(dir.absolutePath(), offer, QStringLiteral("пост2"), &result);
    if (taken) {
        QCOMPARE(error, QString());
        QVERIFY(!dir.exists());
    } else {
        QVERIFY2(error.contains(QStringLiteral("отправитель сообщения")), qPrintable(error));
    }
}

void TestStationRules::receptionsReserveTheirSpaceTogether()
{
    const QDir tree(m_inst.path(QStringLiteral("data/0/messages/incomplete")));
    const qint64 free = Global::freeSpace(tree);
    if (free < 0)
        QSKIP("the free space of the disk is unknown");
    // A declared size near the 64-bit limit does not wrap round to a small one.
    QCOMPARE(m_station->beginReceiving(QStringLiteral("huge"), std::numeric_limits<qint64>::max() - 10, tree),
             QStringLiteral("недостаточно места на диске"));
    QCOMPARE(m_station->beginReceiving(QStringLiteral("first"), free / 2, tree), QString());
    QCOMPARE(m_station->beginReceiving(QStringLiteral("first"), 1, tree), QStringLiteral("сообщение уже принимается"));
    // Each would fit alone; together they would fill the disk.
    QCOMPARE(m_station->beginReceiving(QStringLiteral("second"), free / 2, tree), QStringLiteral("недостаточно места на диске"));
    m_station->endReceiving(QStringLiteral("first"));
    QCOMPARE(m_station->beginReceiving(QStringLiteral("second"), free / 2, tree), QString());
    m_station->endReceiving(QStringLiteral("second"));
}

QTEST_GUILESS_MAIN(TestStationRules)
#include "tst_stationrules.moc"
