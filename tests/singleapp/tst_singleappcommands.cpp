// Relay frames against hand-built bytes laid out field by field, and the reader against
// partial, broken and hostile input.

#include "core/singleappcommands.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

using Command = CSingleApplicationCommand;
using CommandPtr = std::shared_ptr<CSingleApplicationCommand>;
// Registered so that any command can travel through a data column. A shared pointer lets QTest
// copy the rows.
Q_DECLARE_METATYPE(CommandPtr)

namespace {

// QByteArray::fromHex skips the spaces, so fixtures can be written field by field.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A frame around a payload given field by field.
QByteArray framed(const char *payloadHex)
{
    const QByteArray payload = QByteArray::fromHex(payloadHex);
    QByteArray length(4, 0);
    // The big-endian length counts only the payload, so framed("05 fffffffe fffffffe") starts with
    // 00000009.
    qToBigEndian<quint32>(quint32(payload.size()), length.data());
    return length + payload;
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

Command::Instance instance(const QString &user, const QString &sid, int secrecy, const QDateTime &start)
{
    Command::Instance i;
    i.user = user;
    i.sid = sid;
    i.secrecy = secrecy;
    i.startTime = start;
    return i;
}

// Offsets: 0 length L (4), 4 type (1), 5 source (4), 9 target (4), 13 body (L - 9).
const char *const versionFixture = "0000000d"
                                   "00"
                                   "00000000"
                                   "00000003"
                                   "00000001";

// The length 0x2e is 46, made up of a 9-byte header, 12 for the user (a 4-byte byte count plus
// four UTF-16 units), 8 for the sid, 4 for secrecy, 8 for the day, 4 for the milliseconds and 1
// for the spec.
const char *const helloFixture = "0000002e"
                                 "01"
                                 "fffffffe"
                                 "00000000"
                                 "00000008 0418 0432 0430 043d" // user "Иван"
                                 "00000004 0053 0031"           // sid "S1"
                                 "00000002"                     // secrecy
                                 "0000000000258a98"             // 2024-01-02 (Julian day)
                                 "00a8888e"                     // 03:04:05.006 (ms of the day)
                                 "01";                          // UTC

// The length 0x65 is 101: a 9-byte header and a 4-byte count, 55 bytes for the first entry (nine
// characters give 00000012, which is 18 bytes) and 33 for the second. A null sid is written as
// ffffffff, not as a zero length.
const char *const otherInstanceFixture =
    "00000065"
    "02"
    "fffffffe"
    "fffffffe"
    "00000002"
    // a copy whose Hello has not arrived
    "00000012 005b 0055 006e 006b 006e 006f 0077 006e 005d" // "[Unknown]"
    "0000000c 005b 004e 006f 006e 0065 005d"                // "[None]"
    "ffffffff"                                              // secrecy -1
    "8000000000000000 ffffffff 01"                          // null date-time
    // a known copy with an empty sid
    "00000008 0069 0076 0061 006e" // "ivan"
    "ffffffff"                     // null sid
    "00000000"                     // secrecy 0
    "0000000000258a96 05265bff 01"; // 2023-12-31 23:59:59.999 UTC

} // namespace

class TestSingleAppCommands : public QObject
{
    Q_OBJECT

private slots:
    void fixtureFrames_data();
    void fixtureFrames();
    void readsFieldsFromFixture();
    void waitsForWholeFrames();
    void hostileInput_data();
    void hostileInput();
    void badLengthStaysInDevice();
    void randomGarbageNeverHangs();
};

void TestSingleAppCommands::fixtureFrames_data()
{
    QTest::addColumn<CommandPtr>("command");
    QTest::addColumn<QByteArray>("frame");

    // The constructor arguments are source, target and version, matching the three fields of the
    // fixture.
    QTest::newRow("version") << CommandPtr(new CSACommandVersion(0, 3, 1)) << hex(versionFixture);
    QTest::newRow("hello") << CommandPtr(new CSACommandHello(-2, 0,
                                                             instance(QStringLiteral("Иван"), QStringLiteral("S1"), 2,
                                                                      utc(2024, 1, 2, 3, 4, 5, 6))))
                           << hex(helloFixture);
    // A local start time goes out in UTC.
    QTest::newRow("hello local time")
        << CommandPtr(new CSACommandHello(-2, 0,
                                          instance(QStringLiteral("Иван"), QStringLiteral("S1"), 2,
                                                   utc(2024, 1, 2, 3, 4, 5, 6).toOffsetFromUtc(3 * 3600))))
        << hex(helloFixture);
    QTest::newRow("other instances")
        << CommandPtr(new CSACommandOtherInstance(
               -2, -2,
               {instance(QStringLiteral("[Unknown]"), QStringLiteral("[None]"), -1, QDateTime()),
                instance(QStringLiteral("ivan"), QString(), 0, utc(2023, 12, 31, 23, 59, 59, 999))}))
        << hex(otherInstanceFixture);
    // An empty list still writes a zero count, giving 9 + 4 = 13 bytes.
    QTest::newRow("no other instances") << CommandPtr(new CSACommandOtherInstance(-2, -2))
                                        << hex("0000000d 02 fffffffe fffffffe 00000000");
    // Activate has no body, so the length is the 9-byte header alone.
    QTest::newRow("activate") << CommandPtr(new CSACommandActivate(-2, -2)) << hex("00000009 03 fffffffe fffffffe");
    QTest::newRow("close to all") << CommandPtr(new CSACommandClose(-2, -1)) << hex("00000009 04 fffffffe ffffffff");
    // 258 is 0x102, showing the target's byte order.
    QTest::newRow("close to one") << CommandPtr(new CSACommandClose(7, 258)) << hex("00000009 04 00000007 00000102");
}

void TestSingleAppCommands::fixtureFrames()
{
    QFETCH(CommandPtr, command);
    QFETCH(QByteArray, frame);

    // Comparing hex strings makes a failure print readable bytes.
    QCOMPARE(command->toFrame().toHex(), frame.toHex());

    QByteArray buffer = frame;
    std::unique_ptr<Command> read;
    QCOMPARE(Command::read(&buffer, &read), Command::Ready);
    // read consumed exactly one frame, neither less nor more.
    QVERIFY(buffer.isEmpty());
    QCOMPARE(read->type(), command->type());
    QCOMPARE(read->source(), command->source());
    QCOMPARE(read->target(), command->target());
    // Encoding the parsed command again covers the body fields that this test does not compare one
    // by one.
    QCOMPARE(read->toFrame().toHex(), frame.toHex());
}

void TestSingleAppCommands::readsFieldsFromFixture()
{
    std::unique_ptr<Command> command;
    QByteArray buffer = hex(helloFixture);
    QCOMPARE(Command::read(&buffer, &command), Command::Ready);
    QCOMPARE(command->type(), int(Command::Hello));
    // The cast relies on the type checked on the line above.
    const Command::Instance hello = static_cast<CSACommandHello &>(*command).instance();
    QCOMPARE(hello.user, QStringLiteral("Иван"));
    QCOMPARE(hello.sid, QStringLiteral("S1"));
    QCOMPARE(hello.secrecy, 2);
    QCOMPARE(hello.startTime, utc(2024, 1, 2, 3, 4, 5, 6));
    // QDateTime equality compares moments only, so the spec needs its own check.
    QCOMPARE(hello.startTime.timeSpec(), Qt::UTC);

    buffer = hex(otherInstanceFixture);
    QCOMPARE(Command::read(&buffer, &command), Command::Ready);
    const QList<Command::Instance> others = static_cast<CSACommandOtherInstance &>(*command).instances();
    QCOMPARE(others.size(), 2);
    QCOMPARE(others.at(0).user, QStringLiteral("[Unknown]"));
    QCOMPARE(others.at(0).sid, QStringLiteral("[None]"));
    QCOMPARE(others.at(0).secrecy, -1);
    // The minimum day value with a zero time reads back as a null date-time, not as a real moment.
    QVERIFY(others.at(0).startTime.isNull());
    QCOMPARE(others.at(1).user, QStringLiteral("ivan"));
    // A null sid on the wire reads back as a string for which isEmpty is true.
    QVERIFY(others.at(1).sid.isEmpty());
    QCOMPARE(others.at(1).startTime, utc(2023, 12, 31, 23, 59, 59, 999));

    buffer = hex(versionFixture);
    QCOMPARE(Command::read(&buffer, &command), Command::Ready);
    QCOMPARE(static_cast<CSACommandVersion &>(*command).version(), 1);
}

void TestSingleAppCommands::waitsForWholeFrames()
{
    // The stream is 17 + 50 + 105 = 172 bytes, and each fixture includes its own 4-byte length.
    const QByteArray stream = hex(versionFixture) + hex(helloFixture) + hex(otherInstanceFixture);
    const QList<int> expectedTypes = {Command::Version, Command::Hello, Command::OtherInstance};

    // Byte by byte through a buffer and through a device: a command comes out exactly when
    // its last byte is there, never earlier.
    QByteArray buffer;
    QBuffer device;
    device.open(QIODevice::ReadWrite);
    QList<int> fromBuffer;
    QList<int> fromDevice;
    QList<int> completedAt;
    for (int i = 0; i < stream.size(); ++i) {
        buffer.append(stream.at(i));
        // QBuffer shares one position for reading and writing. The code appends at the end and
        // then returns to where reading stopped.
        const qint64 readPos = device.pos();
        device.seek(device.size());
        device.write(stream.constData() + i, 1);
        device.seek(readPos);

        std::unique_ptr<Command> command;
        const Command::ReadResult r = Command::read(&buffer, &command);
        // Partway through a frame, anything other than NeedMore counts as a failure.
        QVERIFY(r == Command::NeedMore || r == Command::Ready);
        if (r == Command::Ready) {
            fromBuffer.append(command->type());
            completedAt.append(i + 1);
        }
        const Command::ReadResult d = Command::read(&device, &command);
        // At every step the device reader must return the same result as the buffer reader.
        QCOMPARE(d, r);
        if (d == Command::Ready)
            fromDevice.append(command->type());
    }
    QCOMPARE(fromBuffer, expectedTypes);
    QCOMPARE(fromDevice, expectedTypes);
    const int first = hex(versionFixture).size();
    const int second = first + hex(helloFixture).size();
    // The expected values are {17, 67, 172}.
    QCOMPARE(completedAt, QList<int>({first, second, int(stream.size())}));
}

void TestSingleAppCommands::hostileInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");

    // Lengths no command can have: nothing is waited for or allocated.
    QTest::newRow("length 0") << hex("00000000 0000") << int(Command::BadFrame);
    // Eight is one short of the 9-byte header.
    QTest::newRow("length below header") << hex("00000008 03 fffffffe fffffffe") << int(Command::BadFrame);
    QTest::newRow("null byte array") << hex("ffffffff") << int(Command::BadFrame);
    // A huge length is refused on the length alone, without waiting for the rest of the frame.
    QTest::newRow("2 GiB") << hex("7fffffff 03") << int(Command::BadFrame);
    // 0x00100001 is one byte past 1 MiB, so lengths are capped at 1 MiB.
    QTest::newRow("just over 1 MiB") << hex("00100001 03") << int(Command::BadFrame);

    // Complete frames whose content is wrong: consumed and dropped.
    QTest::newRow("unknown type") << framed("05 fffffffe fffffffe") << int(Command::Dropped);
    // The type byte ff is not a known type either.
    QTest::newRow("negative type") << framed("ff fffffffe fffffffe") << int(Command::Dropped);
    QTest::newRow("version without body") << framed("00 00000000 00000001") << int(Command::Dropped);
    // The string claims 0x100 bytes, but only 4 follow.
    QTest::newRow("hello string past end") << framed("01 fffffffe 00000000 00000100 0041 0042")
                                           << int(Command::Dropped);
    // Three bytes cannot hold whole UTF-16 units.
    QTest::newRow("hello odd string length")
        << framed("01 fffffffe 00000000 00000003 004100 ffffffff 00000001 0000000000258a98 00a8888e 01")
        << int(Command::Dropped);
    // With this spec byte, the frame is dropped even though more bytes follow.
    QTest::newRow("hello time zone spec")
        << framed("01 fffffffe 00000000 ffffffff ffffffff 00000001 0000000000258a98 00a8888e 03 00000000")
        << int(Command::Dropped);
    QTest::newRow("hello truncated time")
        << framed("01 fffffffe 00000000 ffffffff ffffffff 00000001 0000000000258a98") << int(Command::Dropped);
    // The count is far more than the frame can hold. Each of these rows drops the frame whether or
    // not an entry follows.
    QTest::newRow("count 2 billion") << framed("02 fffffffe fffffffe 7fffffff") << int(Command::Dropped);
    QTest::newRow("count 2 billion with a little body")
        << framed("02 fffffffe fffffffe 77359400 ffffffff ffffffff 00000001 0000000000258a98 00a8888e 01")
        << int(Command::Dropped);
    QTest::newRow("count negative") << framed("02 fffffffe fffffffe ffffffff") << int(Command::Dropped);
    // The count says 2, but only one entry is present.
    QTest::newRow("count beyond entries")
        << framed("02 fffffffe fffffffe 00000002 ffffffff ffffffff 00000001 0000000000258a98 00a8888e 01")
        << int(Command::Dropped);
}

void TestSingleAppCommands::hostileInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);

    // A good frame behind the bad one shows whether the reader stays in step.
    const QByteArray good = hex("00000009 03 fffffffe fffffffe");
    QByteArray buffer = bytes + good;
    std::unique_ptr<Command> command;
    QCOMPARE(int(Command::read(&buffer, &command)), result);
    QVERIFY(!command);
    if (result == Command::BadFrame) {
        // BadFrame on a buffer discards all of it, including the good frame behind.
        QVERIFY(buffer.isEmpty());
        return;
    }
    // Dropped consumes exactly the bad frame, so the good one is next.
    QCOMPARE(buffer.toHex(), good.toHex());
    QCOMPARE(Command::read(&buffer, &command), Command::Ready);
    QCOMPARE(command->type(), int(Command::Activate));
}

void TestSingleAppCommands::badLengthStaysInDevice()
{
    // The caller of a socket drops the connection; the reader must not have eaten a part of
    // the stream that a retry would then misread.
    QByteArray bytes = hex("ffffffff 03 fffffffe fffffffe");
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    std::unique_ptr<Command> command;
    QCOMPARE(Command::read(&device, &command), Command::BadFrame);
    QCOMPARE(Command::read(&device, &command), Command::BadFrame);
    // Both calls leave every byte in the device. The reader refused the frame after only peeking
    // at the length.
    QCOMPARE(device.bytesAvailable(), qint64(bytes.size()));
}

void TestSingleAppCommands::randomGarbageNeverHangs()
{
    // Plausible lengths with random bodies: every frame is either read or dropped, and the
    // reader always makes progress.
    QRandomGenerator random(20240102);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 9 to 128, so byte 2 of the prefix stays 0 and byte 3 alone carries the
        // length.
        const int length = 9 + int(random.bounded(120));
        QByteArray frame = hex("00000000");
        frame[2] = char(length >> 8);
        frame[3] = char(length & 0xff);
        QByteArray body(length, Qt::Uninitialized);
        for (char &c : body)
            c = char(random.bounded(256));
        // The values 0 to 4 are known types and 5 is unknown, so most bodies reach the parser.
        body[0] = char(random.bounded(6)); // mostly known types, so bodies get parsed
        QByteArray buffer = frame + body;
        std::unique_ptr<Command> command;
        const Command::ReadResult r = Command::read(&buffer, &command);
        QVERIFY2(r == Command::Ready || r == Command::Dropped, qPrintable(QString::number(round)));
        // Whatever the body holds, each round consumes the whole frame.
        QVERIFY(buffer.isEmpty());
        QCOMPARE(bool(command), r == Command::Ready);
    }
}

QTEST_GUILESS_MAIN(TestSingleAppCommands)
#include "tst_singleappcommands.moc"
