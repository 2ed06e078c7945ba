// A channel beside the IP one, handed to the station as a later channel would be: it is
// woken for the stations it serves, takes its jobs from the outbox, has transfers withdrawn,
// is switched on and off by channels.conf, and the states of its links reach the operator
// and the interface. The IP channel runs beside it unstarted and reaches no one.
#include "abonents/cabonentsmodel.h"
#include "abonents/cchannelenablesettings.h"
#include "core/global.h"
#include "daemons/transport/cstationtransport.h"
#include "formats/datastream.h"
#include "formats/ipchannelsettings.h"
#include "ipc/transportpackets.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/ctransmitinfo.h"
#include "tests/support/testinstallation.h"

#include <QDataStream>
#include <QtTest>
#include <memory>

namespace {

// Type number the fake channel reports, used by CChannelEnableSettings to switch it and written
// first in its state record.
constexpr int fakeType = 77;

// Serves every correspondent of the book, and takes a job whenever it is woken with work.
class FakeChannel : public CStationChannel
{
public:
    using CStationChannel::CStationChannel;

    int type() const override { return fakeType; }
    void start(bool enabled) override { m_enabled = enabled; }
    QString description() const override { return QStringLiteral("проверочный канал"); }
    // Returns whether the flag actually changed.
    bool setEnabled(bool enabled) override
    {
        const bool changed = enabled != m_enabled;
        m_enabled = enabled;
        return changed;
    }
    // Serves пост2 only while enabled, so a switched-off channel is never woken for it.
    QStringList stations() const override { return m_enabled ? QStringList{QStringLiteral("пост2")} : QStringList(); }
    // Records each wake, with ":poll" added when a poll is asked for, and takes at most one job
    // per wake, only when the outbox has work for that station.
    void wake(const QString &stationKey, bool poll) override
    {
        woken << stationKey + (poll ? QStringLiteral(":poll") : QString());
        if (jobs().hasWork(stationKey))
            taken << jobs().nextJob(stationKey);
    }
    void withdraw(const QString &messageId) override { withdrawn << messageId; }
    void bookChanged() override {}
    // Writes one channel record in the layout reportedChannels reads back: type, name, status, an
    // entry count of 1, then the entry's name, state and two zero counters.
    void writeState(QDataStream &out) const override
    {
        out << qint32(fakeType) << QStringLiteral("Проверка") << QStringLiteral("Работает") << qint32(1)
            << QStringLiteral("Пост-2") << state << qint64(0) << qint64(0);
    }
    qint64 sentSpeed() const override { return 0; }
    qint64 receivedSpeed() const override { return 0; }
    void nextSecond() override {}

    // Emits the new state together with the previous one, so the station sees the transition.
    void setState(const QString &to)
    {
        const QString before = state;
        state = to;
        emit linkStateChanged(QStringLiteral("пост2"), to, before);
    }

    // Public fields, so the tests can read what the channel was asked to do.
    bool m_enabled = true;
    QStringList woken;
    QList<CStationJob> taken;
    QStringList withdrawn;
    QString state;
};

} // namespace

class TestStationChannels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void workReachesTheChannel();
    void withdrawnOnEveryChannel_data();
    void withdrawnOnEveryChannel();
    void linkStatesReachTheOperator_data();
    void linkStatesReachTheOperator();
    void answersAreKept();
    void switchedOffChannelServesNoOne();

private:
    QString putOutputMessage(const QString &id);
    // The channels of the last state report: name and the state of each entry.
    QStringList reportedChannels() const;

    // One installation for all tests; the address book written in initTestCase is shared by every
    // test.
    TestInstallation m_inst;
    std::unique_ptr<CStationTransport> m_station;
    // Not owning: the station owns the channel after addChannel.
    FakeChannel *m_channel = nullptr;
    QStringList m_protocol;
    QList<QByteArray> m_states;
    QStringList m_abonentTimes;
};

// Writes the book once: own name Пост-1 and Пост-2 with an IP channel on a free port.
void TestStationChannels::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    // Пост-2 has an IP link too; nothing listens at its port, and the unstarted IP channel
    // has no identity to call it with.
    IpChannelSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = TestInstallation::freePort();
    CAbonentsModel::Channel ip;
    ip.id = IpChannelSettings::channelType;
    ip.enabled = true;
    ip.settings = settings.toBlob();
    CAbonentsModel book;
    book.setOwnAbonentName(QStringLiteral("Пост-1"));
    book.addAbonent(QStringLiteral("Пост-2"), DirectConnection, QString(), {ip}, QString());
    // Each save returns an empty string on success.
    QCOMPARE(book.saveAbonents(), QString());
    QCOMPARE(book.saveGroups(), QString());
}

void TestStationChannels::init()
{
    m_protocol.clear();
    m_states.clear();
    m_abonentTimes.clear();
    // Saving fresh settings clears any channel switch a previous test left in channels.conf.
    CChannelEnableSettings().save();
    // Hooks in order: channel-state packets are kept as raw data, tasks are ignored, protocol
    // lines are stored as "kind|text" with the kind trimmed, and contact times are stored as key
    // plus ":answer" or ":query".
    m_station = std::make_unique<CStationTransport>(CStationTransport::Hooks{
        [this](const CIpcPacket &packet) {
            if (const auto *states = dynamic_cast<const CPacketChannelsState *>(&packet))
                m_states << states->data;
        },
        [](int, const CTask &, const QString &) {},
        [this](const QString &kind, const QString &text) { m_protocol << kind.trimmed() + QLatin1Char('|') + text; },
        [this](const QString &key, const QDateTime &, bool answer) {
            m_abonentTimes << key + (answer ? QStringLiteral(":answer") : QStringLiteral(":query"));
        }});
    auto channel = std::make_unique<FakeChannel>(m_station->channelParts());
    // The raw pointer is taken before ownership moves to the station.
    m_channel = channel.get();
    m_station->addChannel(std::move(channel));
    m_station->abonentsChanged();
    // Wakes caused by setting up the station are dropped, so each test sees only its own.
    m_channel->woken.clear();
}

// Makes an output message directory named 1 plus a 7-digit serial, e.g. output/10000001 on the
// first call; the static serial keeps directories distinct across tests, and any failed save gives
// an empty path.
QString TestStationChannels::putOutputMessage(const QString &id)
{
    static int serial = 0;
    const QDir dir(m_inst.path(QStringLiteral("data/0/messages/output/1%1").arg(++serial, 7, 10, QLatin1Char('0'))));
    CNirtaMessage message;
    message.id = id;
    message.sender = MessageAbonent(QStringLiteral("Пост-1"));
    message.receivers = {MessageAbonent(QStringLiteral("Пост-2"))};
    message.title = QStringLiteral("Проверка");
    if (!message.save(dir).isEmpty())
        return QString();
    message.id = id;
    CTransmitInfo transmit(message, QDateTime::currentDateTime());
    CMessageStatuses statuses;
    statuses.messageId = id;
    if (!transmit.save(dir).isEmpty() || !statuses.save(dir).isEmpty())
        return QString();
    return dir.absolutePath();
}

// Reads the last state packet as a count of channels, then per channel its type, name, status and
// entry count, then per entry its name, state and two counters; each channel becomes
// "name:state,state", e.g. "Проверка:Передача", and reading stops on a stream error.
QStringList TestStationChannels::reportedChannels() const
{
    if (m_states.isEmpty())
        return {};
    QDataStream in(m_states.last());
    Global::pinStream(in);
    qint32 count = 0;
    in >> count;
    QStringList channels;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint32 type = 0;
        qint32 entries = 0;
        QString name;
        QString status;
        in >> type >> name >> status >> entries;
        QStringList states;
        for (qint32 e = 0; e < entries && in.status() == QDataStream::Ok; ++e) {
            QString entry;
            QString state;
            qint64 tx = 0;
            qint64 rx = 0;
            in >> entry >> state >> tx >> rx;
            states << state;
        }
        channels << name + QLatin1Char(':') + states.join(QLatin1Char(','));
    }
    return channels;
}

void TestStationChannels::workReachesTheChannel()
{
    const QString path = putOutputMessage(QStringLiteral("work-1"));
    QVERIFY(!path.isEmpty());
    m_station->newOutputMessage(path);
    QCOMPARE(m_channel->woken, QStringList{QStringLiteral("пост2")});
    QCOMPARE(m_channel->taken.size(), 1);
    const CStationJob &job = m_channel->taken.first();
    QCOMPARE(job.kind, CStationJob::Message);
    QCOMPARE(job.messageId, QStringLiteral("work-1"));
    QCOMPARE(job.targets, QStringList{QStringLiteral("пост2")});
    QVERIFY(!job.files.isEmpty());
    QCOMPARE(job.files.first(), QStringLiteral("message.info"));
}

void TestStationChannels::withdrawnOnEveryChannel_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("wokenAfter");
    QTest::newRow("paused or resumed: the rest goes on") << false << true;
    QTest::newRow("deleted by the operator") << true << false;
}

// Both paths withdraw the transfer from the channel; only a changed transmit info wakes it again
// for the rest of the work.
void TestStationChannels::withdrawnOnEveryChannel()
{
    QFETCH(bool, deleted);
    QFETCH(bool, wokenAfter);
    if (deleted)
        m_station->outputMessageDeleted(QStringLiteral("gone-1"));
    else
        m_station->transmitInfoChanged(QStringLiteral("gone-1"));
    QCOMPARE(m_channel->withdrawn, QStringList{QStringLiteral("gone-1")});
    QCOMPARE(!m_channel->woken.isEmpty(), wokenAfter);
}

void TestStationChannels::linkStatesReachTheOperator_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("protocol"); // empty: no line
    QTest::newRow("lost") << "Подключен" << "Нет связи" << "предупреждение|Нет связи с узлом 'Пост-2'";
    QTest::newRow("back") << "Нет связи" << "Подключен" << "информация|Связь с узлом 'Пост-2' восстановлена";
    QTest::newRow("busy") << "Подключен" << "Передача" << "";
}

void TestStationChannels::linkStatesReachTheOperator()
{
    QFETCH(QString, before);
    QFETCH(QString, state);
    QFETCH(QString, protocol);
    // The first state sets the starting point, and clearing the protocol after it leaves only the
    // line for the second transition.
    m_channel->setState(before);
    m_protocol.clear();
    m_channel->setState(state);
    QCOMPARE(m_protocol, protocol.isEmpty() ? QStringList() : QStringList{protocol});
    // The interface sees both channels, the IP one not yet in touch.
    QCOMPARE(reportedChannels(), (QStringList{QStringLiteral("IP:Не проверен"), QStringLiteral("Проверка:") + state}));
}

void TestStationChannels::answersAreKept()
{
    // A sign of life from the station is stored as an answer time.
    emit m_channel->heardFrom(QStringLiteral("пост2"));
    QCOMPARE(m_abonentTimes, QStringList{QStringLiteral("пост2:answer")});
}

// Switched off through channels.conf, the channel serves no station and is not woken by new work.
void TestStationChannels::switchedOffChannelServesNoOne()
{
    CChannelEnableSettings channels;
    channels.setEnabled(fakeType, false);
    QCOMPARE(channels.save(), QString());
    m_station->channelEnableChanged();
    QVERIFY(!m_channel->m_enabled);
    m_station->transmitInfoChanged(QStringLiteral("any"));
    QCOMPARE(m_channel->woken, QStringList());

    // Switched on again, it is woken and its station polled at once.
    channels.setEnabled(fakeType, true);
    QCOMPARE(channels.save(), QString());
    // Cleared here so the check below sees only the poll made on switching back on.
    m_abonentTimes.clear();
    m_station->channelEnableChanged();
    QVERIFY(m_channel->woken.contains(QStringLiteral("пост2:poll")));
    QVERIFY(m_abonentTimes.contains(QStringLiteral("пост2:query")));
}

QTEST_GUILESS_MAIN(TestStationChannels)
#include "tst_stationchannels.moc"
