// Packets of both links: every packet round-trips, the bytes match hand-made fixtures, the
// factories know exactly the catalogue, hostile bodies fail cleanly, and the handshake
// digest matches an independent computation.

#include "core/settingsfile.h"
#include "ipc/cipcframereader.h"
#include "ipc/cipcprotocol.h"
#include "formats/ipcstream.h"
#include "ipc/securitypackets.h"
#include "ipc/transportpackets.h"
#include "tests/ipc/ipctestsupport.h"
#include "tests/support/testinstallation.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QPoint>
#include <QRandomGenerator>
#include <QRect>
#include <QSize>
#include <QTimeZone>
#include <QtTest>
#include <functional>
#include <memory>
#include <typeinfo>

using namespace IpcTest;

namespace {

// The built-in handshake secret. With no secret in the settings, packetDigest must agree with
// expectedDigest over this value, and ipcHandshakeSecret must return it unchanged.
const QByteArray defaultSecret = "Qm4v+Tz8/Kp2r-Lx6*Wb9h:Dq3 Yc7}Nf1{Gs5&Hj0%Ue8#Rk2Vo4-Ma6+Zi9/Pt3*Cw7xEy1Lb";

// One catalogue entry. The name becomes a data row tag, and the flag picks the factory that must
// read the packet back.
struct Sample
{
    const char *name;
    // True for the security daemon catalogue, false for the transport one, as chosen through
    // factory().
    bool security;
    // Each call returns a new heap packet that the caller owns; every caller wraps it in a
    // unique_ptr at once.
    std::function<CIpcPacket *()> make;
};

// Maker for a packet left at its defaults. It is used for types without fields, whose frame is
// then only length and type.
template<typename T>
std::function<CIpcPacket *()> plain()
{
    return [] { return new T; };
}

// The fill function is copied into the lambda and applied to each new packet, so every call gives
// an equal but separate object.
template<typename T>
std::function<CIpcPacket *()> filled(std::function<void(T &)> fill)
{
    return [fill] {
        T *packet = new T;
        fill(*packet);
        return packet;
    };
}

// A leap day just before midnight with a nonzero millisecond, in UTC, so a lost day, second or
// millisecond changes the written bytes.
const QDateTime someUtc(QDate(2024, 2, 29), QTime(23, 59, 58, 7), Qt::UTC);

// Every packet of both catalogues with every field away from its default.
const QList<Sample> &samples()
{
    // Built once on first use and never changed, so the indexes stored by roundTrip_data stay
    // valid in roundTrip. Any id a factory knows must have an entry here on the same side, or
    // tableCoversBothFactories fails.
    static const QList<Sample> all = {
        {"TransportVersion", false, filled<CPacketTransportVersion>([](auto &p) { p.version = 18; })},
        {"TransportHello", false, filled<CPacketTransportHello>([](auto &p) {
             // Non-ASCII text checks that strings come back unchanged and not only ASCII survives.
             p.userName = QStringLiteral("оператор");
             p.workingDir = QStringLiteral("/opt/nirta/bin");
         })},
        {"StillAlive", false, plain<CPacketStillAlive>()},
        {"Stopping", false, plain<CPacketStopping>()},
        {"AbonentsFileChanged", false, plain<CPacketAbonentsFileChanged>()},
        {"SecrecyFileChanged", false, plain<CPacketSecrecyFileChanged>()},
        {"GeneralSettingsChanged", false, plain<CPacketGeneralSettingsChanged>()},
        {"ChannelSettingsChanged", false, plain<CPacketChannelSettingsChanged>()},
        {"ChannelEnableSettingsChanged", false, plain<CPacketChannelEnableSettingsChanged>()},
        {"Notification", false, plain<CPacketNotification>()},
        {"StopTransport", false, plain<CPacketStopTransport>()},
        {"AbonentLastQuery", false, filled<CPacketAbonentLastQuery>([](auto &p) {
             p.filteredName = QStringLiteral("узел1");
             p.lastQuery = someUtc;
         })},
        {"AbonentLastAnswer", false, filled<CPacketAbonentLastAnswer>([](auto &p) {
             p.filteredName = QStringLiteral("узел2");
             p.lastAnswer = someUtc.addSecs(-3600);
         })},
        {"NewMessage", false, filled<CPacketNewMessage>([](auto &p) {
             p.dirType = 4;
             p.path = QStringLiteral("/data/0/messages/transit/00000042");
         })},
        {"UpdateMessage", false, filled<CPacketUpdateMessage>([](auto &p) {
             p.messageId = QStringLiteral("00000042");
             p.transit = true;
         })},
        {"TransmitInfoChanged", false, filled<CPacketTransmitInfoChanged>([](auto &p) { p.messageId = "7"; })},
        {"MessageProgress", false, filled<CPacketMessageProgress>([](auto &p) {
             p.messageId = QStringLiteral("00000042");
             // A null entry between two filled ones. A null string and an empty one are written
             // differently, so turning null into empty would change the re-serialized frame.
             p.abonents = QStringList{QStringLiteral("узел1"), QString(), QStringLiteral("b")};
             p.progress = 73;
             p.transit = true;
         })},
        {"Speed", false, filled<CPacketSpeed>([](auto &p) {
             p.sended = 123456;
             // A negative count checks that the field keeps its sign.
             p.received = -1;
         })},
        {"NewTask", false, filled<CPacketNewTask>([](auto &p) { p.path = QStringLiteral("/t/1.task"); })},
        {"ChannelsState", false, filled<CPacketChannelsState>([](auto &p) { p.data = QByteArray("\0\1\2\377", 4); })},
        {"MessageDeleted", false, filled<CPacketMessageDeleted>([](auto &p) {
             p.dirType = 2;
             p.messageId = QStringLiteral("00000001");
         })},
        {"AutoDeletionSettingsChanged", false, plain<CPacketAutoDeletionSettingsChanged>()},
        {"AutoDeletionRequest", false, filled<CPacketAutoDeletionRequest>([](auto &p) { p.messageId = "9"; })},
        {"AutoDeletionResponse", false, filled<CPacketAutoDeletionResponse>([](auto &p) {
             p.messageId = QStringLiteral("9");
             p.canDelete = true;
         })},
        {"TransportProtectRequest", false,
         filled<CPacketTransportProtectRequest>([](auto &p) { p.data = QByteArray(32, '\x5a'); })},
        {"TransportProtectResponse", false,
         filled<CPacketTransportProtectResponse>([](auto &p) { p.data = QByteArray(64, '\xa5'); })},
        {"ChannelsStateRequest", false, plain<CPacketChannelsStateRequest>()},

        {"IpcSecurityVersion", true, filled<CPacketIpcSecurityVersion>([](auto &p) { p.version = 7; })},
        {"IpcSecurityHello", true, filled<CPacketIpcSecurityHello>([](auto &p) {
             p.userName = QStringLiteral("user");
             p.workingDir = QStringLiteral("/opt/nirta/bin");
         })},
        {"Result", true, filled<CPacketResult>([](auto &p) { p.result = QStringLiteral("Ошибка"); })},
        {"SetSetting", true, filled<CPacketSetSetting>([](auto &p) {
             p.uiFile = true;
             p.key = QStringLiteral("MainWindow/size");
             p.value = QSize(800, 600);
         })},
        {"Sync", true, filled<CPacketSync>([](auto &p) { p.uiFile = true; })},
        {"File", true, filled<CPacketFile>([](auto &p) {
             p.path = QStringLiteral("/opt/nirta/settings/abonents.conf");
             // A body of several thousand bytes, far longer than any other sample's.
             p.data = QByteArray(3000, 'x');
         })},
        {"RemoveFile", true, filled<CPacketRemoveFile>([](auto &p) { p.path = QStringLiteral("/a/b"); })},
        {"RemoveDir", true, filled<CPacketRemoveDir>([](auto &p) { p.path = QStringLiteral("/a/c"); })},
        {"DaemonControl", true, filled<CPacketDaemonControl>([](auto &p) {
             p.name = QStringLiteral("nirtaTransport");
             p.start = true;
         })},
        {"JournalMessageStatus", true, filled<CPacketJournalMessageStatus>([](auto &p) {
             p.table = QStringLiteral("inputMessages");
             p.secrecy = 2;
             p.messageId = QStringLiteral("00000003");
             p.status = QStringLiteral("Просмотрено");
             p.details = QStringLiteral("d");
         })},
        {"JournalOutputMessageStatus", true, filled<CPacketJournalOutputMessageStatus>([](auto &p) {
             p.secrecy = 3;
             p.messageId = QStringLiteral("00000004");
             p.receiver = QStringLiteral("узел3");
             p.status = QStringLiteral("Доставлено");
             p.details = QStringLiteral("e");
         })},
        {"ExportLogs", true, filled<CPacketExportLogs>([](auto &p) { p.path = QStringLiteral("/tmp/logs.zip"); })},
        {"SecurityProtectRequest", true,
         filled<CPacketSecurityProtectRequest>([](auto &p) { p.data = QByteArray(16, '\x01'); })},
        {"SecurityProtectResponse", true,
         filled<CPacketSecurityProtectResponse>([](auto &p) { p.data = QByteArray(64, '\x02'); })},
    };
    return all;
}

// Both factories are function-local statics that live for the whole run, so the references
// returned stay valid. True selects the security daemon catalogue.
const CIpcPacketsFactory &factory(bool security)
{
    static const CTransportIpcPacketsFactory transport;
    static const CSecurityDaemonPacketsFactory securityFactory;
    if (security)
        return securityFactory;
    return transport;
}

// Reads one frame through the reader the connection uses.
std::unique_ptr<CIpcPacket> readFrame(const QByteArray &bytes, bool security, bool *bodyOk)
{
    // The buffer stands in for the socket, so the frame reader works on exactly the given bytes.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    CIpcFrameReader reader(&buffer);
    QByteArray frame;
    // Anything other than a whole frame, such as a short buffer, gives null and leaves bodyOk
    // untouched.
    if (reader.read(&frame) != CIpcFrameReader::Frame)
        return nullptr;
    // The class is chosen by the frame's own type field; an unknown type gives null and no body is
    // read.
    std::unique_ptr<CIpcPacket> packet(factory(security).createPacket(CIpcFrameReader::frameType(frame)));
    if (packet)
        *bodyOk = CIpcFrameReader::readBody(frame, packet.get());
    return packet;
}

const char *className(const CIpcPacket &packet)
{
    // typeid on a reference to a polymorphic base gives the dynamic class. Two packets therefore
    // compare equal only when both are the same concrete type.
    return typeid(packet).name();
}

// The body of a packet, without length and type.
QByteArray bodyOf(const CIpcPacket &packet)
{
    // Drops the four-byte length and the four-byte type that serializePacket puts first, as
    // roundTrip checks for every sample.
    return serializePacket(packet).mid(8);
}

// Reads a body into a fresh packet; returns the stream status and whether all bytes were used.
QDataStream::Status readInto(CIpcPacket *packet, const QByteArray &body, bool *atEnd = nullptr)
{
    QDataStream stream(body);
    // The same setup variantBytes applies before writing, so bytes read here and bytes written
    // there share one stream configuration.
    Global::pinStream(stream);
    packet->readBody(stream);
    // A body with unread trailing bytes can still finish with status Ok. atEnd is the only way to
    // see that every byte was consumed.
    if (atEnd)
        *atEnd = stream.atEnd();
    // Any failed read leaves a status other than Ok; hostileBodiesFail requires exactly that.
    return stream.status();
}

// Computes the handshake digest apart from CIpcProtocol. It joins the challenge and the secret,
// XORs each byte with 0x13 and hashes the result with SHA3-512, giving 64 bytes. An empty
// challenge hashes the altered secret alone.
QByteArray expectedDigest(const QByteArray &challenge, const QByteArray &secret)
{
    QByteArray mixed = challenge + secret;
    for (int i = 0; i < mixed.size(); ++i)
        mixed[i] = char(mixed.at(i) ^ 0x13);
    return QCryptographicHash::hash(mixed, QCryptographicHash::RealSha3_512);
}

// QDataStream's own QVariant operator writes the type id, a null flag and then the value.
// settingValuesRoundTrip requires each SetSetting frame to end with exactly these bytes.
QByteArray variantBytes(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    Global::pinStream(stream);
    stream << value;
    return bytes;
}

} // namespace

// Qt Test calls initTestCase first, then each slot in declaration order, once per row its _data
// slot adds. The installation member lasts across all of them, so settings changed by one slot are
// seen by every later one.
class TestIpcPackets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void roundTrip_data();
    void roundTrip();
    void tableCoversBothFactories();
    void unknownIdsGiveNothing_data();
    void unknownIdsGiveNothing();
    void fixtures_data();
    void fixtures();
    void nullAndEmptyStringsStayApart();

    void hostileBodiesFail_data();
    void hostileBodiesFail();
    void settingValuesRoundTrip_data();
    void settingValuesRoundTrip();

    void digestMatchesIndependentComputation_data();
    void digestMatchesIndependentComputation();
    void digestKnownAnswer();
    void secretSettingChangesDigest();

private:
    // Replaces the whole settings.ini with a single Security section and makes the program read
    // its settings again.
    void setSecretIni(const QByteArray &securitySection);

    // Gives the tests their own installation directory, which holds the settings.ini that
    // setSecretIni rewrites and from which the handshake secret is read.
    TestInstallation m_installation;
};

void TestIpcPackets::initTestCase()
{
    // Every later slot depends on this installation, so the run stops here if it could not be set
    // up.
    QVERIFY(m_installation.isValid());
    m_installation.useInProcess();
}

void TestIpcPackets::roundTrip_data()
{
    // Each row holds only an index into samples() and is named after the sample.
    QTest::addColumn<int>("index");
    for (int i = 0; i < samples().size(); ++i)
        QTest::newRow(samples().at(i).name) << i;
}

void TestIpcPackets::roundTrip()
{
    QFETCH(int, index);
    const Sample &sample = samples().at(index);
    const std::unique_ptr<CIpcPacket> original(sample.make());
    const QByteArray frame = serializePacket(*original);

    // The length field counts type and body but not itself. A bodiless packet therefore has length
    // 4 in an 8-byte frame.
    QCOMPARE(qFromBigEndian<quint32>(frame.constData()), quint32(frame.size() - 4));
    // The type follows at offset 4, also big-endian, and must be the packet's own id.
    QCOMPARE(qFromBigEndian<qint32>(frame.constData() + 4), original->type);

    bool bodyOk = false;
    // Reads back through the same factory and frame reader the connection uses.
    const std::unique_ptr<CIpcPacket> copy = readFrame(frame, sample.security, &bodyOk);
    QVERIFY(copy);
    QVERIFY(bodyOk);
    QCOMPARE(copy->type, original->type);
    // The same type id is not enough; the factory must build the same concrete class.
    QCOMPARE(className(*copy), className(*original));
    // Writing the copy again must give the very same bytes, so every field survived the read.
    QCOMPARE(serializePacket(*copy), frame);

    // Every byte of the body belongs to a field.
    bool atEnd = false;
    // A second read goes straight from the body, without the frame reader. A field left unread
    // would then show as atEnd being false.
    const std::unique_ptr<CIpcPacket> again(factory(sample.security).createPacket(original->type));
    QCOMPARE(readInto(again.get(), bodyOf(*original), &atEnd), QDataStream::Ok);
    QVERIFY(atEnd);

    // The sample really leaves the defaults, or the round trip proves nothing.
    const std::unique_ptr<CIpcPacket> empty(factory(sample.security).createPacket(original->type));
    // A bodiless type has nothing that could differ from its defaults, so for it only the 8-byte
    // frame is checked.
    if (!bodyOf(*original).isEmpty())
        QVERIFY(serializePacket(*empty) != frame);
    else
        QCOMPARE(frame.size(), 8);
}

void TestIpcPackets::tableCoversBothFactories()
{
    for (bool security : {false, true}) {
        int known = 0;
        // Scans ids -2 to 63. Each id a factory knows must report that id as its type and match a
        // sample of the same class on the same side.
        for (int id = -2; id < 64; ++id) {
            const std::unique_ptr<CIpcPacket> packet(factory(security).createPacket(id));
            if (!packet)
                continue;
            ++known;
            QCOMPARE(packet->type, id);
            bool found = false;
            for (const Sample &sample : samples()) {
                const std::unique_ptr<CIpcPacket> made(sample.make());
                // Matching on both side and type keeps a transport packet and a security packet
                // with the same number apart.
                if (sample.security == security && made->type == id) {
                    QCOMPARE(className(*packet), className(*made));
                    found = true;
                }
            }
            QVERIFY2(found, qPrintable(QStringLiteral("id %1 has no sample").arg(id)));
        }
        // These counts equal the number of transport and security samples. Adding a packet to a
        // factory or to samples() without the other changes a count or leaves an id without a
        // sample.
        QCOMPARE(known, security ? 14 : 27);
    }
}

void TestIpcPackets::unknownIdsGiveNothing_data()
{
    QTest::addColumn<bool>("security");
    QTest::addColumn<int>("id");
    // 9 and 28 are transport ids the factory does not know, 14 is one the security factory does
    // not know, and -1 is unknown to both. createPacket must return null for each of them.
    QTest::newRow("transport 9") << false << 9;
    QTest::newRow("transport 28") << false << 28;
    QTest::newRow("transport -1") << false << -1;
    QTest::newRow("security 14") << true << 14;
    QTest::newRow("security -1") << true << -1;
}

void TestIpcPackets::unknownIdsGiveNothing()
{
    QFETCH(bool, security);
    QFETCH(int, id);
    QVERIFY(!factory(security).createPacket(id));
}

void TestIpcPackets::fixtures_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QByteArray>("expected");

    // Each row pairs a case number in fixtures() with the exact frame that case must write. The
    // leading length counts type and body, so a bodiless frame has length 4.
    QTest::newRow("bodiless StillAlive") << 0 << hex("00000004 00000002");
    QTest::newRow("bodiless ChannelsStateRequest") << 1 << hex("00000004 0000001b");
    QTest::newRow("NewMessage") << 2 << hex("00000010 0000000e 00000002 00000004 00610062");
    QTest::newRow("MessageProgress, no abonents")
        << 3 << hex("00000013 00000011 00000002 0037 00000000 00000032 01");
    QTest::newRow("MessageProgress, two abonents")
        << 4 << hex("00000021 00000011 00000002 0037 00000002 00000002 0061 00000004 00620063 00000032 00");
    QTest::newRow("SetSetting int") << 5 << hex("00000014 00000003 01 00000002 006b 00000002 00 00000005");
    QTest::newRow("SetSetting string")
        << 6 << hex("00000018 00000003 00 00000002 006b 0000000a 00 00000004 00610062");
    QTest::newRow("SetSetting null") << 7 << hex("00000010 00000003 00 00000002 006b 00000000 01");
    QTest::newRow("TransportVersion") << 8 << hex("00000008 00000000 00000012");
}

void TestIpcPackets::fixtures()
{
    QFETCH(int, which);
    QFETCH(QByteArray, expected);

    std::unique_ptr<CIpcPacket> packet;
    bool security = false;
    // Case numbers follow the rows above. Cases 3 and 4 differ in abonents and transit; cases 5 to
    // 7 differ in uiFile and value, and case 7 leaves the value as a null QVariant.
    switch (which) {
    case 0:
        packet.reset(new CPacketStillAlive);
        break;
    case 1:
        packet.reset(new CPacketChannelsStateRequest);
        break;
    case 2:
        packet.reset(new CPacketNewMessage(newMessage(2, QStringLiteral("ab"))));
        break;
    case 3:
    case 4: {
        auto *progress = new CPacketMessageProgress;
        progress->messageId = QStringLiteral("7");
        if (which == 4)
            progress->abonents = QStringList{QStringLiteral("a"), QStringLiteral("bc")};
        progress->progress = 50;
        progress->transit = which == 3;
        packet.reset(progress);
        break;
    }
    case 5:
    case 6:
    case 7: {
        auto *set = new CPacketSetSetting;
        set->uiFile = which == 5;
        set->key = QStringLiteral("k");
        if (which == 5)
            set->value = 5;
        else if (which == 6)
            set->value = QStringLiteral("ab");
        packet.reset(set);
        // SetSetting belongs to the security catalogue, so the read-back must use that factory.
        security = true;
        break;
    }
    case 8: {
        auto *version = new CPacketTransportVersion;
        version->version = 18;
        packet.reset(version);
        break;
    }
    }
    QCOMPARE(serializePacket(*packet).toHex(' '), expected.toHex(' '));

    // And the same bytes read back into a packet that writes them again.
    bool bodyOk = false;
    // Reading the hand-written fixture, not the packet's own output, tests the reader against
    // bytes made apart from the writer.
    const std::unique_ptr<CIpcPacket> copy = readFrame(expected, security, &bodyOk);
    QVERIFY(copy && bodyOk);
    QCOMPARE(serializePacket(*copy).toHex(' '), expected.toHex(' '));
}

void TestIpcPackets::nullAndEmptyStringsStayApart()
{
    CPacketTransmitInfoChanged nullId;
    CPacketTransmitInfoChanged emptyId;
    // QLatin1String("") gives an empty but non-null string, unlike the default-constructed field
    // of nullId.
    emptyId.messageId = QLatin1String("");
    QVERIFY(nullId.messageId.isNull());
    QVERIFY(!emptyId.messageId.isNull());
    // QDataStream writes a null QString with the all-ones length and an empty one with length
    // zero. The two stay apart on the wire.
    QCOMPARE(serializePacket(nullId), hex("00000008 00000010 ffffffff"));
    QCOMPARE(serializePacket(emptyId), hex("00000008 00000010 00000000"));

    CPacketTransmitInfoChanged read;
    // Preset to text, so a read that left the field alone would show up as a failure.
    read.messageId = QStringLiteral("old");
    QCOMPARE(readInto(&read, hex("ffffffff")), QDataStream::Ok);
    QVERIFY(read.messageId.isNull());
    QCOMPARE(readInto(&read, hex("00000000")), QDataStream::Ok);
    QVERIFY(read.messageId.isEmpty());
    QVERIFY(!read.messageId.isNull());
}

void TestIpcPackets::hostileBodiesFail_data()
{
    QTest::addColumn<bool>("security");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("body");

    // id "7", then the list.
    const QByteArray id = hex("00000002 0037");
    // Counts far larger than the body could hold must make the read fail.
    QTest::newRow("list count 2^31-1") << false << int(TransportPacket::MessageProgress)
                                       << id + hex("7fffffff 00000000 00000000 00000000");
    QTest::newRow("list count 2^32-1") << false << int(TransportPacket::MessageProgress)
                                       << id + hex("ffffffff 00000002 0061");
    QTest::newRow("list count above the bytes") << false << int(TransportPacket::MessageProgress)
                                                << id + hex("00000004 00000000 00000000 00000032 01");
    QTest::newRow("list entry cut short") << false << int(TransportPacket::MessageProgress)
                                          << id + hex("00000001 00000010 0061");
    // QDataStream stores a string as UTF-16, so an odd byte count cannot be valid and must be
    // refused.
    QTest::newRow("string of odd size") << false << int(TransportPacket::NewTask) << hex("00000003 006100");
    QTest::newRow("string longer than the body") << false << int(TransportPacket::NewTask) << hex("7ffffffe 0061");
    QTest::newRow("bytes longer than the body") << false << int(TransportPacket::ChannelsState) << hex("fffffffe 01");
    QTest::newRow("truncated qint32") << false << int(TransportPacket::Speed) << hex("00000001 0000");

    // A UTC date-time is 8 + 4 + 1 bytes; a zone is refused whatever it names.
    QTest::newRow("date-time with a zone") << false << int(TransportPacket::AbonentLastQuery)
                                           << hex("00000000") + hex("00000000002576a5 00000000 03")
                                                  + hex("00000006 002e002e002f");
    QTest::newRow("date-time with an unknown spec") << false << int(TransportPacket::AbonentLastQuery)
                                                    << hex("00000000 00000000002576a5 00000000 07");
    QTest::newRow("date-time with a huge offset") << false << int(TransportPacket::AbonentLastQuery)
                                                  << hex("00000000 00000000002576a5 00000000 02 7fffffff");

    // bool, key "k", then the variant: type id and null flag.
    const QByteArray head = hex("00 00000002 006b");
    // These variant types must fail even when bytes follow them, unlike the types
    // settingValuesRoundTrip carries.
    QTest::newRow("variant map") << true << int(SecurityPacket::SetSetting) << head + hex("00000008 00 00000000");
    QTest::newRow("variant list") << true << int(SecurityPacket::SetSetting) << head + hex("00000009 00 7fffffff");
    QTest::newRow("variant char") << true << int(SecurityPacket::SetSetting) << head + hex("00000007 00 0041");
    QTest::newRow("variant url") << true << int(SecurityPacket::SetSetting) << head + hex("00000011 00 00000000");
    QTest::newRow("variant user type") << true << int(SecurityPacket::SetSetting)
                                       << head + hex("00000400 00 00000004 51506f6900");
    QTest::newRow("variant color") << true << int(SecurityPacket::SetSetting)
                                   << head + hex("00000043 00 01 ffff 0000 0000 ffff 0000");
    QTest::newRow("variant string list count 2^31-1")
        << true << int(SecurityPacket::SetSetting) << head + hex("0000000b 00 7fffffff 00000000");
    QTest::newRow("variant cut short") << true << int(SecurityPacket::SetSetting) << head + hex("00000004 00 0000");
}

void TestIpcPackets::hostileBodiesFail()
{
    QFETCH(bool, security);
    QFETCH(int, type);
    QFETCH(QByteArray, body);

    const std::unique_ptr<CIpcPacket> packet(factory(security).createPacket(type));
    QVERIFY(packet);
    // First the body alone, through the packet's own readBody.
    QVERIFY(readInto(packet.get(), body) != QDataStream::Ok);

    // And through a whole frame, as the connection reads it.
    bool bodyOk = true;
    // rawFrame sets the length to match the body, so the frame reader delivers the whole frame and
    // only the body read can fail.
    const std::unique_ptr<CIpcPacket> framed = readFrame(rawFrame(type, body), security, &bodyOk);
    QVERIFY(framed);
    QVERIFY(!bodyOk);
    // A list read that fails must not leave partial entries behind in the packet.
    if (auto *progress = dynamic_cast<CPacketMessageProgress *>(framed.get()))
        QVERIFY(progress->abonents.isEmpty());
}

void TestIpcPackets::settingValuesRoundTrip_data()
{
    // Values a setting must carry exactly: null, numeric extremes, text, bytes, geometry, an
    // invalid and a valid date, and date-times in each spec.
    QTest::addColumn<QVariant>("value");
    QTest::newRow("null") << QVariant();
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("int") << QVariant(-5);
    QTest::newRow("uint") << QVariant(4000000000u);
    QTest::newRow("longlong") << QVariant(Q_INT64_C(-9000000000));
    QTest::newRow("ulonglong") << QVariant(Q_UINT64_C(18000000000000000000));
    QTest::newRow("double") << QVariant(2.5);
    QTest::newRow("string") << QVariant(QStringLiteral("строка"));
    QTest::newRow("null string") << QVariant(QString());
    QTest::newRow("bytes") << QVariant(QByteArray("\0\1", 2));
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QString(), QStringLiteral("в")});
    QTest::newRow("point") << QVariant(QPoint(-3, 4));
    QTest::newRow("size") << QVariant(QSize(800, 600));
    QTest::newRow("rect") << QVariant(QRect(1, 2, 30, 40));
    QTest::newRow("date") << QVariant(QDate(2023, 12, 31));
    QTest::newRow("invalid date") << QVariant(QDate());
    QTest::newRow("time") << QVariant(QTime(13, 14, 15, 16));
    QTest::newRow("utc date-time") << QVariant(someUtc);
    QTest::newRow("local date-time") << QVariant(QDateTime(QDate(2024, 7, 1), QTime(10, 0), Qt::LocalTime));
    QTest::newRow("offset date-time")
        << QVariant(QDateTime(QDate(2024, 7, 1), QTime(10, 0), Qt::OffsetFromUTC, 3 * 3600));
    QTest::newRow("invalid date-time") << QVariant(QDateTime());
}

void TestIpcPackets::settingValuesRoundTrip()
{
    QFETCH(QVariant, value);
    CPacketSetSetting sent;
    sent.key = QStringLiteral("Group/key");
    sent.value = value;
    const QByteArray frame = serializePacket(sent);
    // Written by QDataStream's own operator: the daemons read it with theirs.
    QVERIFY(frame.endsWith(variantBytes(value)));

    bool bodyOk = false;
    const std::unique_ptr<CIpcPacket> packet = readFrame(frame, true, &bodyOk);
    QVERIFY(packet && bodyOk);
    const auto *read = static_cast<CPacketSetSetting *>(packet.get());
    // The type is checked before equality, because QVariant comparison can succeed across types,
    // for example int 5 against double 5.0.
    QCOMPARE(read->value.userType(), value.userType());
    QCOMPARE(read->value, value);
    QCOMPARE(serializePacket(*read), frame);
    // QDateTime equality compares instants, so a local value read back as UTC could still compare
    // equal. The spec is therefore checked on its own.
    if (value.userType() == QMetaType::QDateTime)
        QCOMPARE(read->value.toDateTime().timeSpec(), value.toDateTime().timeSpec());
}

void TestIpcPackets::digestMatchesIndependentComputation_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one zero byte") << QByteArray(1, '\0');
    // The random bytes change from run to run. Both sides compute from the same challenge, so the
    // comparison must hold for any value.
    QByteArray random(64, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = char(QRandomGenerator::global()->bounded(256));
    QTest::newRow("random 64 bytes") << random;
}

void TestIpcPackets::digestMatchesIndependentComputation()
{
    QFETCH(QByteArray, challenge);
    // This slot runs before secretSettingChangesDigest, so the settings still give the built-in
    // secret here.
    const QByteArray digest = CIpcProtocol::packetDigest(challenge);
    QCOMPARE(digest.size(), 64);
    QCOMPARE(digest.toHex(), expectedDigest(challenge, defaultSecret).toHex());
    // Confirms the built-in secret is in force, so the match above is against that secret and not
    // a changed one.
    QCOMPARE(ipcHandshakeSecret(), defaultSecret);
}

void TestIpcPackets::digestKnownAnswer()
{
    // sha3_512 of (bytes 0..31 + the secret), every byte XOR 0x13, computed outside Qt.
    QByteArray challenge;
    for (int i = 0; i < 32; ++i)
        challenge.append(char(i));
    // A fixed expected hash, so a change to the secret, the XOR step or the hash algorithm fails
    // here, even if expectedDigest were changed in the same way.
    QCOMPARE(CIpcProtocol::packetDigest(challenge).toHex(),
             QByteArray("fba30c39f78871e7eb2283ed5aa529d437d7ada02742e3bbe1087255f3bb4741"
                        "fe3020517a0d426d3366a773eac0e7ad7086458e20f3946467e18f6761bf8352"));
}

void TestIpcPackets::setSecretIni(const QByteArray &securitySection)
{
    // A later write must look newer to the watched settings file.
    QTest::qWait(20);
    // The file is truncated, so every other key in it is lost for the rest of the run.
    QFile file(m_installation.path(QStringLiteral("settings/settings.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Security]\n" + securitySection);
    file.close();
    // Written behind the program's back: it reads its settings again only when told to.
    CSettingsFile::reloadAll();
}

void TestIpcPackets::secretSettingChangesDigest()
{
    const QByteArray challenge("challenge-bytes");
    const QByteArray withDefault = CIpcProtocol::packetDigest(challenge);

    const QString secret = QStringLiteral("другой секрет");
    // Stored through the installation's own writer. The pause after it matches the one in
    // setSecretIni before the secret is read back.
    m_installation.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Security/handshakeSecret"), secret}});
    QTest::qWait(20);
    // The secret used is the UTF-8 form of the stored text.
    QCOMPARE(ipcHandshakeSecret(), secret.toUtf8());
    QCOMPARE(CIpcProtocol::packetDigest(challenge).toHex(), expectedDigest(challenge, secret.toUtf8()).toHex());
    QVERIFY(CIpcProtocol::packetDigest(challenge) != withDefault);

    // Written by hand, unquoted, with commas: still the text as written.
    setSecretIni("handshakeSecret=ab,cd\n");
    QCOMPARE(ipcHandshakeSecret(), QByteArray("ab,cd"));

    // An empty value falls back to the built-in secret, just as a missing key does.
    setSecretIni("handshakeSecret=\n");
    QCOMPARE(CIpcProtocol::packetDigest(challenge), withDefault);

    // Absent: the built-in secret, and nothing is written into the file.
    setSecretIni("");
    QCOMPARE(CIpcProtocol::packetDigest(challenge), withDefault);
    QVERIFY(!m_installation.readIni(QStringLiteral("settings.ini"), QStringLiteral("Security/handshakeSecret")).isValid());
    QFile file(m_installation.path(QStringLiteral("settings/settings.ini")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("handshakeSecret"));
}

// Runs the tests with a non-GUI application object. The moc include follows because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestIpcPackets)
#include "tst_ipcpackets.moc"
