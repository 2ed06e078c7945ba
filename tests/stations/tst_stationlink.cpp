// The station link's frames and routes, without a second station.
#include "daemons/transport/cstationbook.h"
#include "daemons/transport/stationprotocol.h"
#include "formats/ipchannelsettings.h"

#include <QtTest>

class TestStationLink : public QObject
{
    Q_OBJECT

private slots:
    void framesArriveWholeWhateverTheCuts();
    void badLengthsStopTheReader_data();
    void badLengthsStopTheReader();
    void bodiesRoundTripAndRefuseDamage();
    void names_data();
    void names();
    void routes_data();
    void routes();
};

void TestStationLink::framesArriveWholeWhateverTheCuts()
{
    Station::OfferBody offer;
    offer.messageId = QStringLiteral("0001");
    offer.targets = QStringList{QStringLiteral("пост2")};
    offer.files = {{QStringLiteral("message.info"), 10}, {QStringLiteral("files/a.bin"), 5}};
    const QByteArray stream = Station::encode(Station::Offer, offer.write()) + Station::encode(Station::Data, QByteArray(3000, 'x'))
        + Station::encode(Station::Accept, QByteArray());
    for (const int cut : {1, 2, 7, 100, 4096}) {
        Station::FrameReader reader;
        QList<Station::Frame> frames;
        for (int pos = 0; pos < stream.size(); pos += cut) {
            reader.append(stream.mid(pos, cut));
            Station::Frame f;
            while (reader.next(&f))
                frames << f;
        }
        QCOMPARE(reader.error(), QString());
        QCOMPARE(frames.size(), 3);
        QCOMPARE(int(frames.at(0).type), int(Station::Offer));
        Station::OfferBody read;
        QCOMPARE(read.read(frames.at(0).body), QString());
        QCOMPARE(read.files.size(), 2);
        QCOMPARE(read.totalSize(), qint64(15));
        QCOMPARE(frames.at(1).body, QByteArray(3000, 'x'));
        QCOMPARE(int(frames.at(2).type), int(Station::Accept));
    }
}

void TestStationLink::badLengthsStopTheReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("zero length") << QByteArray("\0\0\0\0", 4);
    QTest::newRow("over the limit") << QByteArray("\0\x20\0\0", 4);
    QTest::newRow("all ones") << QByteArray("\xff\xff\xff\xff", 4);
}

void TestStationLink::badLengthsStopTheReader()
{
    QFETCH(QByteArray, bytes);
    Station::FrameReader reader;
    reader.append(bytes + QByteArray(64, 'a'));
    Station::Frame f;
    QVERIFY(!reader.next(&f));
    QVERIFY(!reader.error().isEmpty());
    // Nothing after an error is taken, however whole it looks.
    reader.append(Station::encode(Station::Accept, QByteArray()));
    QVERIFY(!reader.next(&f));
}

void TestStationLink::bodiesRoundTripAndRefuseDamage()
{
    Station::StatusBody status;
    status.sequence = 42;
    status.level = 2;
    status.messageId = QStringLiteral("1234567890");
    status.abonent = QStringLiteral("Пост-2");
    status.sender = QStringLiteral("Пост-1");
    status.time = QDateTime(QDate(2026, 12, 13), QTime(10, 20, 30), Qt::UTC);
    status.status = 5;
    status.comment = QStringLiteral("прочитано");
    const QByteArray body = status.write();
    Station::StatusBody read;
    QCOMPARE(read.read(body), QString());
    QCOMPARE(read.write(), body);
    QCOMPARE(read.time, status.time);
    // Every cut short body and a body with bytes to spare are damaged.
    for (int size = 0; size < body.size(); ++size)
        QVERIFY2(!read.read(body.left(size)).isEmpty(), qPrintable(QString::number(size)));
    QVERIFY(!read.read(body + 'x').isEmpty());

    // A count the body cannot hold is refused before anything is reserved for it.
    QByteArray huge;
    QDataStream out(&huge, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_11);
    out << QStringLiteral("id") << qint32(0) << qint32(2000000000);
    Station::OfferBody offer;
    QVERIFY(!offer.read(huge).isEmpty());
}

void TestStationLink::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("file");
    QTest::addColumn<bool>("id");
    QTest::newRow("plain") << QStringLiteral("отчет 1.bin") << true << false;
    QTest::newRow("interface id") << QStringLiteral("1234501020326121300000042") << true << true;
    QTest::newRow("parent") << QStringLiteral("..") << false << false;
    QTest::newRow("slash") << QStringLiteral("../etc/passwd") << false << false;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << false << false;
    QTest::newRow("line feed") << QStringLiteral("a\nb") << false << false;
    QTest::newRow("empty") << QString() << false << false;
    QTest::newRow("id too long") << QString(65, QLatin1Char('1')) << true << false;
}

void TestStationLink::names()
{
    QFETCH(QString, name);
    QFETCH(bool, file);
    QFETCH(bool, id);
    QCOMPARE(Station::isSafeFileName(name), file);
    QCOMPARE(Station::isValidMessageId(name), id);
}

void TestStationLink::routes_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("hop");
    QTest::addColumn<bool>("reachable");
    QTest::newRow("direct") << QStringLiteral("пост2") << QStringLiteral("пост2") << true;
    QTest::newRow("through a direct one") << QStringLiteral("пост4") << QStringLiteral("узелсевер") << true;
    QTest::newRow("channel switched off") << QStringLiteral("пост3") << QString() << false;
    QTest::newRow("through one without a channel") << QStringLiteral("пост5") << QString() << false;
    QTest::newRow("own station") << QStringLiteral("пост1") << QString() << false;
    QTest::newRow("unknown") << QStringLiteral("пост9") << QString() << false;
}

void TestStationLink::routes()
{
    QFETCH(QString, station);
    QFETCH(QString, hop);
    QFETCH(bool, reachable);
    const QByteArray fingerprint(IpChannelSettings::fingerprintSize, '\x2a');
    const auto ipChannel = [&](const QString &host, quint16 port, bool enabled) {
        IpChannelSettings ip;
        ip.host = host;
        ip.port = port;
        ip.fingerprint = host == QStringLiteral("sever") ? fingerprint : QByteArray();
        CAbonentsModel::Channel channel;
        channel.id = IpChannelSettings::channelType;
        channel.enabled = enabled;
        channel.settings = ip.toBlob();
        return channel;
    };
    CAbonentsModel model;
    model.setOwnAbonentName(QStringLiteral("Пост-1"));
    model.addAbonent(QStringLiteral("Пост-2"), DirectConnection, QString(), {ipChannel(QStringLiteral("10.0.0.2"), 18020, true)}, QString());
    model.addAbonent(QStringLiteral("Пост-3"), DirectConnection, QString(), {ipChannel(QStringLiteral("10.0.0.3"), 18020, false)}, QString());
    model.addAbonent(QStringLiteral("Узел Север"), DirectConnection, QString(),
                     {ipChannel(QString(), 1, true), ipChannel(QStringLiteral("sever"), 18021, true)}, QString());
    model.addAbonent(QStringLiteral("Пост-4"), TransitConnection, QStringLiteral("Узел Север"), {}, QString());
    model.addAbonent(QStringLiteral("Пост-5"), TransitConnection, QStringLiteral("Пост-3"), {}, QString());
    const QModelIndex group = model.addGroup();
    model.setData(group, QStringLiteral("Все"));
    model.addAbonentsToGroup(group, {QStringLiteral("Пост-1"), QStringLiteral("Пост-2"), QStringLiteral("Пост-4")});
    CStationBook book;
    book.setBook(model);

    const CStationBook::Route route = book.route(station);
    QCOMPARE(route.why.isEmpty(), reachable);
    QCOMPARE(route.hop, hop);
    if (hop == QStringLiteral("узелсевер")) {
        // The first channel without an address is passed over for the next one.
        QCOMPARE(route.host, QStringLiteral("sever"));
        QCOMPARE(route.port, quint16(18021));
    }
    // A link keeps its station's fingerprint; one without is still a link, only not trusted.
    QCOMPARE(book.link(QStringLiteral("узелсевер"))->fingerprint, fingerprint);
    QVERIFY(book.link(QStringLiteral("пост2"))->fingerprint.isEmpty());
    // A group stands for its members that are stations other than this one.
    QCOMPARE(book.stationsOf(QStringLiteral("все")), (QStringList{QStringLiteral("пост2"), QStringLiteral("пост4")}));
    QCOMPARE(book.links().size(), 2);
}

QTEST_GUILESS_MAIN(TestStationLink)
#include "tst_stationlink.moc"
