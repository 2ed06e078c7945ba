// The connection over real loopback sockets: frames in one read, split frames, unknown types,
// broken lengths and bodies, the idle tick, the end of a connection from either side, the
// writing of frames, and what an accepting side imposes until the handshake is done.

#include "core/rangedsetting.h"
#include "core/settingskeys.h"
#include "ipc/cipcprotocol.h"
#include "ipc/transportpackets.h"
#include "tests/ipc/ipctestsupport.h"
#include "tests/support/testinstallation.h"

#include <QtTest>
#include <thread>

using namespace IpcTest;

class TestIpcProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void framesOfOneReadShareTheCachedPacket();
    void unknownTypeEndsConnection_data();
    void unknownTypeEndsConnection();
    void nullLengthIsNoFrame();
    void badLengthEndsConnection_data();
    void badLengthEndsConnection();
    void largestLengthIsAwaited();
    void brokenBodyIsDroppedAlone();
    void splitFrameIsAwaited();
    void peerClosingMidFrameEndsConnection();
    void idleTickGivesNoPacket();
    void stopFromAnotherThreadThenRestart();

    void framesAreWrittenAndLogged();
    void writeToDisconnectedSocketIsRefused();
    void framesQueuedBeforeCloseAllLeaveInOrder();
    void maxWriteTimeSetting_data();
    void maxWriteTimeSetting();

    void frameLimitUntilHandshake_data();
    void frameLimitUntilHandshake();
    void readBufferBoundedUntilHandshake();
    void burstBeforeHandshakeIsReadWhole();

private:
    void setDebugIpcData(bool on);

    TestInstallation m_installation;
    std::unique_ptr<LoopbackLink> m_link;
};

void TestIpcProtocol::initTestCase()
{
    QVERIFY(m_installation.isValid());
    m_installation.useInProcess();
}

void TestIpcProtocol::init()
{
    m_link = std::make_unique<LoopbackLink>();
    QVERIFY(m_link->connect());
}

void TestIpcProtocol::cleanup()
{
    m_link.reset();
}

void TestIpcProtocol::setDebugIpcData(bool on)
{
    // A later write must look newer to the watched settings file.
    QTest::qWait(20);
    m_installation.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Debug/ipcData"), on}});
    QTest::qWait(20);
}

// Three frames go out in one write, so they arrive in one read. The protocol keeps one packet
// object per type, so both NewMessage frames land in the same object, and the speed packet gets
// its own.
void TestIpcProtocol::framesOfOneReadShareTheCachedPacket()
{
    RecordingProtocol &protocol = *m_link->protocol;
    const QByteArray first = serializePacket(newMessage(1, QStringLiteral("/in/00000001")));
    const QByteArray second = serializePacket(newMessage(4, QStringLiteral("/transit/00000002")));
    CPacketSpeed speed;
    speed.sended = 10;
    speed.received = 20;
    const QByteArray third = serializePacket(speed);
    // All three frames go in a single send so the reader has to split them out of one buffer, not
    // one frame per read.
    m_link->send(first + second + third);

    QTRY_COMPARE(protocol.received.size(), 3);
    QCOMPARE(protocol.received.at(0).frame, first);
    QCOMPARE(protocol.received.at(1).frame, second);
    QCOMPARE(protocol.received.at(2).frame, third);
    QCOMPARE(protocol.received.at(0).object, protocol.received.at(1).object);
    QVERIFY(protocol.received.at(2).object != protocol.received.at(0).object);
    // The second frame overwrote the first's fields once the first call had returned.
    QCOMPARE(static_cast<CPacketNewMessage *>(protocol.received.at(0).object)->path,
             QStringLiteral("/transit/00000002"));

    // A later frame of the same type reuses the object again.
    m_link->send(first);
    QTRY_COMPARE(protocol.received.size(), 4);
    QCOMPARE(protocol.received.at(3).object, protocol.received.at(0).object);
    QCOMPARE(protocol.received.at(3).frame, first);
    // Reusing the cached object must not end the connection, so no finished signal is expected.
    QCOMPARE(m_link->finished->count(), 0);
}

// These are types the transport factory makes no packet for, one of them negative.
void TestIpcProtocol::unknownTypeEndsConnection_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("9") << 9;
    QTest::newRow("28") << 28;
    QTest::newRow("-1") << -1;
}

void TestIpcProtocol::unknownTypeEndsConnection()
{
    QFETCH(int, type);
    const LogWatch log;
    RecordingProtocol &protocol = *m_link->protocol;
    // A valid StillAlive follows the unknown frame. It must never be delivered, because reading
    // stops at the first frame whose type cannot be built.
    m_link->send(rawFrame(type, QByteArray()) + serializePacket(CPacketStillAlive()));

    QTRY_COMPARE(m_link->finished->count(), 1);
    QTRY_VERIFY(m_link->peerDisconnected());
    QVERIFY(protocol.received.isEmpty());
    // Ending the connection also stops the protocol's timer.
    QVERIFY(!protocol.isTimerActive());
    QVERIFY(log.contains(
        QStringLiteral("Фабрика протоколов не смогла создать пакет для типа %1. Остановка.").arg(type)));
}

void TestIpcProtocol::nullLengthIsNoFrame()
{
    RecordingProtocol &protocol = *m_link->protocol;
    // A length field of all ones marks no frame. It is skipped, not rejected. One comes before the
    // NewMessage and two after it, and none of them may disturb the framing.
    m_link->send(hex("ffffffff") + serializePacket(newMessage(2, QStringLiteral("p"))) + hex("ffffffff ffffffff"));
    QTRY_COMPARE(protocol.received.size(), 1);
    QCOMPARE(protocol.received.at(0).type, qint32(TransportPacket::NewMessage));
    // A later frame is still delivered, which shows that the trailing all-ones fields left the
    // reader aligned on frame boundaries.
    m_link->send(serializePacket(CPacketStillAlive()));
    QTRY_COMPARE(protocol.received.size(), 2);
    QCOMPARE(m_link->finished->count(), 0);
    QCOMPARE(m_link->peer->state(), QAbstractSocket::ConnectedState);
}

void TestIpcProtocol::badLengthEndsConnection_data()
{
    // The length counts the four-byte type plus the body, but not the length field itself. So 0
    // and 3 leave no room for the type. 0xfffffffe is rejected, while 0xffffffff is the null
    // length skipped above.
    QTest::addColumn<quint32>("length");
    QTest::newRow("0") << 0u;
    QTest::newRow("3") << 3u;
    QTest::newRow("just above the limit") << quint32(maxIpcFrameLength) + 1;
    QTest::newRow("0x7fffffff") << 0x7fffffffu;
    QTest::newRow("0x80000000") << 0x80000000u;
    QTest::newRow("0xfffffffe") << 0xfffffffeu;
}

void TestIpcProtocol::badLengthEndsConnection()
{
    QFETCH(quint32, length);
    const LogWatch log;
    RecordingProtocol &protocol = *m_link->protocol;
    // Whatever follows is never read as a frame.
    m_link->send(be32(length) + serializePacket(CPacketStillAlive()) + serializePacket(CPacketStillAlive()));

    // The bad length alone ends the connection. The peer sees it close and nothing is delivered.
    QTRY_COMPARE(m_link->finished->count(), 1);
    QTRY_VERIFY(m_link->peerDisconnected());
    QVERIFY(protocol.received.isEmpty());
    QVERIFY(!protocol.isTimerActive());
    QVERIFY(log.contains(QStringLiteral("Недопустимая длина кадра %1. Разрыв соединения.").arg(length)));
}

void TestIpcProtocol::largestLengthIsAwaited()
{
    RecordingProtocol &protocol = *m_link->protocol;
    // The header announces the largest allowed frame, but only the type follows. The reader must
    // wait for the rest, and 200 ms of quiet shows it neither rejects the frame nor drops the
    // link.
    m_link->send(be32(quint32(maxIpcFrameLength)) + be32(TransportPacket::ChannelsState));
    QTest::qWait(200);
    QCOMPARE(m_link->finished->count(), 0);
    QVERIFY(protocol.received.isEmpty());
    QCOMPARE(m_link->peer->state(), QAbstractSocket::ConnectedState);
}

void TestIpcProtocol::brokenBodyIsDroppedAlone()
{
    const LogWatch log;
    RecordingProtocol &protocol = *m_link->protocol;
    // A list count of 2^31 - 1 in a frame of 23 bytes.
    const QByteArray broken = rawFrame(TransportPacket::MessageProgress,
                                       hex("00000002 0037 7fffffff 00000000 00000032 01"));
    const QByteArray good = serializePacket(newMessage(1, QStringLiteral("x")));
    m_link->send(broken + good);

    // Only the good frame is delivered. The broken one is dropped on its own, without ending the
    // connection.
    QTRY_COMPARE(protocol.received.size(), 1);
    QCOMPARE(protocol.received.at(0).frame, good);
    // The short wait gives a late disconnect time to show up before its absence is checked.
    QTest::qWait(60);
    QCOMPARE(m_link->finished->count(), 0);
    // The body is 19 bytes, and the type's four bytes bring the frame length to 23.
    QVERIFY(log.contains(QStringLiteral("Тело пакета типа 17 (19 байт) повреждено. Пакет пропущен.")));

    // The same type arrives whole later and is handled.
    CPacketMessageProgress progress;
    progress.messageId = QStringLiteral("7");
    progress.abonents = QStringList{QStringLiteral("a")};
    // A failed parse leaves the cached object of that type usable, so a whole frame of the same
    // type parses afterwards.
    m_link->send(serializePacket(progress));
    QTRY_COMPARE(protocol.received.size(), 2);
    QCOMPARE(protocol.received.at(1).frame, serializePacket(progress));
}

void TestIpcProtocol::splitFrameIsAwaited()
{
    RecordingProtocol &protocol = *m_link->protocol;
    const QByteArray frame = serializePacket(newMessage(2, QStringLiteral("split")));
    // Each byte goes in its own write. The pauses at bytes 1, 3, 4, 9 and the second-to-last let
    // ticks fall inside the length field, right after it, inside the type and inside the body.
    for (int i = 0; i < frame.size(); ++i) {
        m_link->send(frame.mid(i, 1));
        // Over several ticks, across the header and the body.
        if (i == 1 || i == 3 || i == 4 || i == 9 || i == frame.size() - 2)
            QTest::qWait(45);
        // Nothing may be delivered until the final byte has been sent.
        QVERIFY(protocol.received.isEmpty() || i == frame.size() - 1);
    }
    QTRY_COMPARE(protocol.received.size(), 1);
    QCOMPARE(protocol.received.at(0).frame, frame);
    QCOMPARE(m_link->finished->count(), 0);
}

void TestIpcProtocol::peerClosingMidFrameEndsConnection()
{
    RecordingProtocol &protocol = *m_link->protocol;
    // The count starts from the value left by connect, which already cleared once.
    const int clearsBefore = protocol.clears;
    const QByteArray frame = serializePacket(newMessage(2, QStringLiteral("half")));
    m_link->send(serializePacket(CPacketStillAlive()) + frame.left(frame.size() / 2));
    QTRY_COMPARE(protocol.received.size(), 1);
    // The peer closes while half a frame is still waiting in the reader.
    m_link->peer->disconnectFromHost();

    QTRY_COMPARE(m_link->finished->count(), 1);
    // A close from the peer is counted once and clears state once. The half frame is never
    // delivered.
    QCOMPARE(protocol.closes, 1);
    QCOMPARE(protocol.clears, clearsBefore + 1);
    QCOMPARE(protocol.received.size(), 1);
    QVERIFY(!protocol.isTimerActive());
}

void TestIpcProtocol::idleTickGivesNoPacket()
{
    RecordingProtocol &protocol = *m_link->protocol;
    // RecordingProtocol counts timer ticks that find no data. Three of them give no packet, and
    // the timer keeps running.
    QTRY_VERIFY(protocol.idleTicks >= 3);
    QVERIFY(protocol.received.isEmpty());
    QVERIFY(protocol.isTimerActive());

    // The link's periodic work may write: what it sends reaches the peer.
    protocol.onPacket = [&protocol](CIpcPacket *) { protocol.sendPacket(CPacketStillAlive()); };
    m_link->send(serializePacket(CPacketStopping()));
    // Eight bytes are read: the length and type of a StillAlive, which has no body.
    QCOMPARE(m_link->receive(8), serializePacket(CPacketStillAlive()));
}

void TestIpcProtocol::stopFromAnotherThreadThenRestart()
{
    RecordingProtocol &protocol = *m_link->protocol;
    m_link->send(serializePacket(newMessage(1, QStringLiteral("a"))));
    QTRY_COMPARE(protocol.received.size(), 1);
    CIpcPacket *cached = protocol.received.at(0).object;

    // Stop is called from a foreign thread and joined before the checks. It ends the connection
    // without counting as a peer close, so closes stays 0.
    std::thread([&protocol] { protocol.stop(); }).join();
    QTRY_COMPARE(m_link->finished->count(), 1);
    QTRY_VERIFY(m_link->peerDisconnected());
    QCOMPARE(protocol.closes, 0);
    QVERIFY(!protocol.isTimerActive());

    // Reused for the next connection: clear and reset again, the reader starts afresh.
    const int clears = protocol.clears;
    const int resets = protocol.resets;
    // The same protocol object is connected again. Connecting clears and resets it once each, and
    // restarts its timer.
    QVERIFY(m_link->connect());
    QCOMPARE(protocol.clears, clears + 1);
    QCOMPARE(protocol.resets, resets + 1);
    QVERIFY(protocol.isTimerActive());
    m_link->send(serializePacket(newMessage(3, QStringLiteral("b"))));
    QTRY_COMPARE(protocol.received.size(), 2);
    // The per-type packet cache survives the reconnect, so the new NewMessage lands in the same
    // object.
    QCOMPARE(protocol.received.at(1).object, cached);
    // The finished count stays at 1 from the earlier stop.
    QCOMPARE(m_link->finished->count(), 1);
}

void TestIpcProtocol::framesAreWrittenAndLogged()
{
    // Logging is switched on before the LogWatch starts, so both dumps fall inside the watched
    // span.
    setDebugIpcData(true);
    const LogWatch log;
    RecordingProtocol &protocol = *m_link->protocol;
    const QByteArray outgoing = serializePacket(newMessage(2, QStringLiteral("out")));
    protocol.sendFrame(outgoing);
    QCOMPARE(m_link->receive(outgoing.size()), outgoing);

    const QByteArray incoming = serializePacket(newMessage(1, QStringLiteral("in")));
    m_link->send(incoming);
    QTRY_COMPARE(protocol.received.size(), 1);
    setDebugIpcData(false);

    // A written frame is dumped whole, with its length field. A read is dumped from after the
    // four-byte length, so only the mid(4) form may appear.
    QVERIFY(log.contains(QStringLiteral("Запись: %1").arg(QString::fromLatin1(outgoing.toHex()))));
    QVERIFY(log.contains(QStringLiteral("Чтение: %1").arg(QString::fromLatin1(incoming.mid(4).toHex()))));
    QVERIFY(!log.contains(QStringLiteral("Чтение: %1").arg(QString::fromLatin1(incoming.toHex()))));

    // Off again: frames are not dumped.
    const LogWatch quiet;
    protocol.sendFrame(outgoing);
    QCOMPARE(m_link->receive(outgoing.size()), outgoing);
    QVERIFY(!quiet.contains(QStringLiteral("Запись:")));
}

void TestIpcProtocol::framesQueuedBeforeCloseAllLeaveInOrder()
{
    // What a tick sends is written when the tick ends; closing the connection in the same
    // tick (a daemon's planned-stop notice, a refusal) must not lose any of it.
    RecordingProtocol &protocol = *m_link->protocol;
    QByteArray expected;
    // Each third frame, starting with the first, is a bodyless StillAlive and the rest carry
    // bodies. All 300 are queued before the close inside the same callback.
    protocol.onPacket = [&](CIpcPacket *) {
        for (int i = 0; i < 300; ++i) {
            CPacketMessageProgress progress;
            // Ids are zero-padded to eight digits, so 7 becomes "00000007".
            progress.messageId = QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
            progress.abonents = QStringList{QStringLiteral("пост%1").arg(i)};
            // The modulo keeps progress in 0 to 100.
            progress.progress = i % 101;
            const QByteArray frame = i % 3 ? serializePacket(progress) : serializePacket(CPacketStillAlive());
            expected += frame;
            protocol.sendFrame(frame);
        }
        protocol.disconnectFromHost();
    };
    m_link->send(serializePacket(CPacketStillAlive()));
    QTRY_COMPARE(protocol.received.size(), 1);
    // The peer must get every queued byte in order, and only then see the disconnect with nothing
    // left over.
    QCOMPARE(m_link->receive(expected.size()), expected);
    QTRY_VERIFY(m_link->peerDisconnected());
    QCOMPARE(m_link->peer->bytesAvailable(), qint64(0));
}

void TestIpcProtocol::writeToDisconnectedSocketIsRefused()
{
    RecordingProtocol &protocol = *m_link->protocol;
    m_link->peer->disconnectFromHost();
    QTRY_COMPARE(m_link->finished->count(), 1);
    // The protocol's own socket must have left the connected state before the refused write is
    // tried.
    QTRY_VERIFY(protocol.socket()->state() != QAbstractSocket::ConnectedState);

    const LogWatch log;
    protocol.sendFrame(serializePacket(CPacketStillAlive()));
    QVERIFY(log.contains(QStringLiteral("Попытка записать данные в несоединенный сокет")));

    // A protocol that never had a socket refuses the same way.
    RecordingProtocol lonely;
    const LogWatch log2;
    lonely.sendPacket(CPacketStillAlive());
    QVERIFY(log2.contains(QStringLiteral("Попытка записать данные в несоединенный сокет")));
}

void TestIpcProtocol::maxWriteTimeSetting_data()
{
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("expected");
    // Out-of-range values (50, 6000) and a non-number all fall back to 1000, while 2500 is kept.
    // The last check shows the value in force is also written back to the file.
    QTest::newRow("50") << 50 << 1000;
    QTest::newRow("6000") << 6000 << 1000;
    QTest::newRow("not a number") << -1 << 1000;
    QTest::newRow("2500 is kept") << 2500 << 2500;
}

void TestIpcProtocol::maxWriteTimeSetting()
{
    QFETCH(int, written);
    QFETCH(int, expected);
    const QString key = QStringLiteral("Details/ipcSocketMaxWriteTime");
    QTest::qWait(20);
    m_installation.writeIni(QStringLiteral("settings.ini"),
                            {{key, written < 0 ? QVariant(QStringLiteral("soon")) : QVariant(written)}});
    QTest::qWait(20);
    // Cached setting values are dropped so the next read comes from the file just written.
    CRangedSetting::resetAllForTesting();

    const QByteArray frame = serializePacket(CPacketStillAlive());
    m_link->protocol->sendFrame(frame);
    // A frame still reaches the peer whatever value was written.
    QCOMPARE(m_link->receive(frame.size()), frame);
    QCOMPARE(Keys::ipcSocketMaxWriteTime.value(), expected);
    QCOMPARE(m_installation.readIni(QStringLiteral("settings.ini"), key).toInt(), expected);
}

namespace {

// This is the frame length allowed before the handshake in these tests, far below
// maxIpcFrameLength.
constexpr qint32 smallLimit = 1024;

} // namespace

void TestIpcProtocol::frameLimitUntilHandshake_data()
{
    QTest::addColumn<bool>("handshakeDone");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("before, the small limit") << false << quint32(smallLimit) << false;
    QTest::newRow("before, just above it") << false << quint32(smallLimit) + 1 << true;
    QTest::newRow("before, the largest frame") << false << quint32(maxIpcFrameLength) << true;
    QTest::newRow("after, above the small limit") << true << quint32(smallLimit) + 1 << false;
    QTest::newRow("after, the largest frame") << true << quint32(maxIpcFrameLength) << false;
}

void TestIpcProtocol::frameLimitUntilHandshake()
{
    QFETCH(bool, handshakeDone);
    QFETCH(quint32, length);
    QFETCH(bool, dropped);
    RecordingProtocol &protocol = *m_link->protocol;
    QSignalSpy completed(&protocol, &CIpcProtocol::handshakeCompleted);
    // A 60 s deadline never fires during the test. Only the 1024-byte frame limit is in play.
    protocol.enforceHandshake(60000, smallLimit);
    if (handshakeDone) {
        protocol.declareHandshakeDone();
        // Declaring the handshake done twice emits handshakeCompleted only once.
        protocol.declareHandshakeDone();
        QCOMPARE(completed.count(), 1);
    }
    const LogWatch log;
    // Only 512 body bytes follow the type, fewer than any length in the rows, so no frame
    // completes and nothing is delivered in any row.
    m_link->send(be32(length) + be32(TransportPacket::ChannelsState) + QByteArray(512, '\0'));

    if (dropped) {
        QTRY_COMPARE(m_link->finished->count(), 1);
        QTRY_VERIFY(m_link->peerDisconnected());
        QVERIFY(log.contains(QStringLiteral("Недопустимая длина кадра %1. Разрыв соединения.").arg(length)));
    } else {
        // Rows that are not dropped wait 200 ms to show the incomplete frame is awaited rather
        // than rejected.
        QTest::qWait(200);
        QCOMPARE(m_link->finished->count(), 0);
        QCOMPARE(m_link->peer->state(), QAbstractSocket::ConnectedState);
    }
    QVERIFY(protocol.received.isEmpty());
    QCOMPARE(protocol.isHandshakeDone(), handshakeDone);
}

void TestIpcProtocol::readBufferBoundedUntilHandshake()
{
    RecordingProtocol &protocol = *m_link->protocol;
    protocol.enforceHandshake(60000, smallLimit);
    // A frame, then null lengths: the reader takes one of those per tick, so whatever else
    // arrives stays with the socket for as long as the socket is willing to hold it.
    m_link->send(serializePacket(CPacketStillAlive()) + QByteArray(1 << 20, '\xff'));
    QTRY_COMPARE(protocol.received.size(), 1);
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(20);
        // Before the handshake the socket holds at most 4 + smallLimit bytes, room for one header
        // plus the largest frame allowed.
        QVERIFY2(protocol.socket()->bytesAvailable() <= 4 + smallLimit,
                 qPrintable(QString::number(protocol.socket()->bytesAvailable())));
    }
    QCOMPARE(m_link->finished->count(), 0);

    // Once the peer is known the socket takes in what there is.
    protocol.declareHandshakeDone();
    // Once the handshake is declared done the bound is lifted, and the socket soon buffers more
    // than 64 KiB.
    QTRY_VERIFY(protocol.socket()->bytesAvailable() > 64 * 1024);
    QCOMPARE(m_link->finished->count(), 0);
}

void TestIpcProtocol::burstBeforeHandshakeIsReadWhole()
{
    RecordingProtocol &protocol = *m_link->protocol;
    protocol.enforceHandshake(60000, smallLimit);
    // Frames whose size does not divide the bounded buffer: a full buffer is left holding
    // the start of a frame once the whole ones before it are taken out.
    const QByteArray frame = serializePacket(newMessage(1, QStringLiteral("x")));
    // If the frame size divided 1028, a full buffer would end exactly on a frame boundary, and the
    // partly filled frame this test needs would never occur.
    QVERIFY((4 + smallLimit) % frame.size() != 0);
    const int count = 300;
    m_link->send(frame.repeated(count));
    // Two read notifications before the protocol's thread gets to a tick (a busy worker):
    // the first fills the buffer, the second finds it full and the socket stops reading.
    QTcpSocket &socket = *protocol.socket();
    // The test drives the protocol's socket directly, up to 500 waits of 10 ms, until the bounded
    // buffer is exactly full.
    for (int i = 0; i < 500 && socket.bytesAvailable() < 4 + smallLimit; ++i)
        socket.waitForReadyRead(10);
    QCOMPARE(socket.bytesAvailable(), 4 + qint64(smallLimit));
    // The second notification finds the buffer full, so the socket stops reading.
    socket.waitForReadyRead(50);
    // Reading resumes as the buffer drains, and all 300 frames still arrive, the last one whole.
    QTRY_COMPARE(protocol.received.size(), count);
    QCOMPARE(protocol.received.last().frame, frame);
    QCOMPARE(m_link->finished->count(), 0);
}

QTEST_GUILESS_MAIN(TestIpcProtocol)
#include "tst_ipcprotocol.moc"
