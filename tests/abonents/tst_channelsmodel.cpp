#include "abonents/cchannelsmodel.h"
#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "tests/abonents/abonentstestsupport.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace AbonentsTest;
using namespace HandBytes;

namespace {

QByteArray entry(const QString &name, const QString &status, qint64 tx, qint64 rx)
{
    return str(name) + str(status) + i64(tx) + i64(rx);
}

QByteArray channelHead(qint32 id, const QString &name, const QString &status, qint32 entries)
{
    return i32(id) + str(name) + str(status) + i32(entries);
}

// Two channels: the IP one with two entries, the serial one with none.
QByteArray twoChannels()
{
    return i32(2) + channelHead(1, QStringLiteral("IP"), QStringLiteral("Работает"), 2)
           + entry(QStringLiteral("Узел-1"), QStringLiteral("Соединение"), 1000, 10)
           + entry(QStringLiteral("Узел 2"), QStringLiteral("Ожидание"), 250, 0)
           + channelHead(4, QStringLiteral("COM1"), QStringLiteral("Выключен"), 0);
}

QByteArray oneChannel()
{
    return i32(1) + channelHead(9, QStringLiteral("Выделенная линия"), QStringLiteral("Нет связи"), 1)
           + entry(QStringLiteral("Линия"), QStringLiteral("Нет связи"), 0, 0);
}

QStringList rowTexts(const QAbstractItemModel &model, const QModelIndex &index)
{
    QStringList texts;
    for (int column = 0; column < model.columnCount(index.parent()); ++column)
        texts << model.index(index.row(), column, index.parent()).data().toString();
    return texts;
}

} // namespace

// The channels tree from the transport's reports, and the operator's switches.
class TestChannelsModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void headers();
    void treeFromAReport();
    void followsTheLinkOnlyWhenTheSettingsLoad();
    void zeroChannelsEmptyTheView();
    void damagedReportsKeepTheTree_data();
    void damagedReportsKeepTheTree();
    void outOfRangeSpeedIsUnknown_data();
    void outOfRangeSpeedIsUnknown();
    void everyTruncationIsRejected();
    void writerMatchesTheLayout();
    void switchingAChannel_data();
    void switchingAChannel();
    void switchingAnUnknownChannelDoesNothing();
    void saveErrorKeepsTheSwitch();

private:
    void feed(const QByteArray &data);
    QString logText() const;
    int journalled(const QString &details) const;

    TestInstallation m_inst;
    CTransportIpc *m_link = nullptr;
};

void TestChannelsModel::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    QVERIFY(CJournalsManager::instance()->open());
    m_link = new CTransportIpc(this);
}

void TestChannelsModel::cleanupTestCase()
{
    CJournalsManager::deleteInstance();
}

void TestChannelsModel::init()
{
    const QString file = Global::channelsFile();
    for (const QString &path : {file, file + QStringLiteral(".new"), file + QStringLiteral(".old")}) {
        QFile::remove(path);
        QDir(path).removeRecursively();
    }
}

void TestChannelsModel::feed(const QByteArray &data)
{
    emit m_link->channelsState(data);
}

QString TestChannelsModel::logText() const
{
    QFile f(Global::logFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int TestChannelsModel::journalled(const QString &details) const
{
    QSqlQuery query(QSqlDatabase::database(CJournalsManager::connectionName(Access::currentSecrecyLevel()), false));
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM userActions WHERE action = 'Изменение настроек рабочих каналов' "
                                 "AND details = :details"));
    query.bindValue(QStringLiteral(":details"), details);
    if (!query.exec() || !query.next())
        return -1;
    return query.value(0).toInt();
}

void TestChannelsModel::headers()
{
    CChannelsModel model(CJournalsManager::instance());
    const QStringList display{QStringLiteral("Канал"), QStringLiteral("Статус"), QStringLiteral("Передача"),
                              QStringLiteral("Прием")};
    const QStringList tips{QString(), QString(), QStringLiteral("Скорость передачи"), QStringLiteral("Скорость приема")};
    QCOMPARE(model.columnCount(), 4);
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(model.headerData(column, Qt::Horizontal).toString(), display.at(column));
        QCOMPARE(model.headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString(), tips.at(column));
    }
}

void TestChannelsModel::treeFromAReport()
{
    QVERIFY(writeFile(Global::channelsFile(), qCompress(i32(2) + i32(1) + i32(4) + flag(false))));
    CChannelsModel model(CJournalsManager::instance());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.init(m_link), QString());
    QVERIFY(model.isEmpty());
    QSignalSpy expand(&model, &CChannelsModel::expandAll);
    feed(twoChannels());
    QCOMPARE(expand.count(), 1);
    QCOMPARE(model.rowCount(), 2);

    const QModelIndex ip = model.index(0, 0);
    QCOMPARE(rowTexts(model, ip), (QStringList{QStringLiteral("IP"), QStringLiteral("Работает"), Global::bitRateText(1250),
                                               Global::bitRateText(10)}));
    QCOMPARE(model.node(ip)->channelId, 1);
    QVERIFY(model.node(ip)->enabled); // not in the file
    QCOMPARE(model.rowCount(ip), 2);
    const QModelIndex second = model.index(1, 0, ip);
    QCOMPARE(rowTexts(model, second), (QStringList{QStringLiteral("Узел 2"), QStringLiteral("Ожидание"),
                                                   Global::bitRateText(250), Global::bitRateText(0)}));
    QCOMPARE(model.parent(second), ip);
    QCOMPARE(model.node(second)->channelId, 0);

    // Tool tips: none on the name, the status, and the speeds in bytes and bits.
    QVERIFY(!ip.data(Qt::ToolTipRole).isValid());
    QCOMPARE(model.index(0, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("Работает"));
    QCOMPARE(model.index(0, 2).data(Qt::ToolTipRole).toString(), Global::speedText(1250));
    QCOMPARE(model.index(0, 3, ip).data(Qt::ToolTipRole).toString(), Global::speedText(10));
    QVERIFY(!ip.data(Qt::DecorationRole).isValid());
    QVERIFY(!ip.data(Qt::EditRole).isValid());

    const QModelIndex com = model.index(1, 0);
    QCOMPARE(rowTexts(model, com), (QStringList{QStringLiteral("COM1"), QStringLiteral("Выключен"), Global::bitRateText(0),
                                                Global::bitRateText(0)}));
    QCOMPARE(model.rowCount(com), 0);
    QVERIFY(!model.node(com)->enabled);

    // The next report replaces the tree.
    feed(oneChannel());
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("Выделенная линия"));
    QCOMPARE(expand.count(), 2);

    model.clear();
    QVERIFY(model.isEmpty());
}

void TestChannelsModel::followsTheLinkOnlyWhenTheSettingsLoad()
{
    QVERIFY(writeFile(Global::channelsFile(), QByteArray("broken")));
    CChannelsModel model(CJournalsManager::instance());
    QCOMPARE(model.init(m_link), QStringLiteral("Не удалось расшифровать файл"));
    feed(twoChannels());
    QVERIFY(model.isEmpty());
}

void TestChannelsModel::zeroChannelsEmptyTheView()
{
    CChannelsModel model(CJournalsManager::instance());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.init(m_link), QString());
    feed(twoChannels());
    QCOMPARE(model.rowCount(), 2);
    feed(i32(0));
    QCOMPARE(model.rowCount(), 0);
}

void TestChannelsModel::damagedReportsKeepTheTree_data()
{
    QTest::addColumn<QByteArray>("data");
    const QByteArray good = entry(QStringLiteral("Е"), QStringLiteral("С"), 1, 1);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("negative channel count") << i32(-1);
    QTest::newRow("channel count beyond the bytes") << i32(0x7fffffff) + channelHead(1, QString(), QString(), 0);
    QTest::newRow("second channel missing") << i32(2) + channelHead(1, QStringLiteral("К"), QString(), 0);
    QTest::newRow("negative entry count") << i32(1) + channelHead(1, QStringLiteral("К"), QString(), -1);
    QTest::newRow("entry count beyond the bytes") << i32(1) + channelHead(1, QStringLiteral("К"), QString(), 1000) + good;
    QTest::newRow("odd string length") << i32(1) + i32(1) + i32(3) + QByteArray("abc") + str(QString()) + i32(0);
    QTest::newRow("string beyond the bytes") << i32(1) + i32(1) + i32(0x7ffffffe) + QByteArray(16, 'x');
    QTest::newRow("last speed cut") << i32(1) + channelHead(1, QStringLiteral("К"), QString(), 1) + good.left(good.size() - 1);
}

// A damaged report is logged and changes nothing on screen.
void TestChannelsModel::damagedReportsKeepTheTree()
{
    QFETCH(QByteArray, data);
    CChannelsModel model(CJournalsManager::instance());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.init(m_link), QString());
    feed(twoChannels());
    QSignalSpy reset(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy expand(&model, &CChannelsModel::expandAll);
    const int logSize = logText().size();
    feed(data);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(expand.count(), 0);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.rowCount(model.index(0, 0)), 2);
    QVERIFY(logText().mid(logSize).contains(QStringLiteral("Ошибка разбора данных о состоянии каналов")));

    CChannelsModel::State state;
    state.append(CChannelsModel::ChannelState());
    QVERIFY(!CChannelsModel::parseState(data, &state));
    QVERIFY(state.isEmpty());
}

void TestChannelsModel::outOfRangeSpeedIsUnknown_data()
{
    QTest::addColumn<qint64>("transmit");
    QTest::addColumn<qint64>("receive");
    QTest::newRow("negative transmit") << qint64(-1) << qint64(125);
    QTest::newRow("receive beyond the bound") << qint64(125) << CChannelsModel::maxSpeed + 1;
    QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << qint64(125);
}

// A speed out of range spoils neither the report nor the tree: it shows as unknown, in
// the entry and in its channel's sum, and the rest is shown as reported.
void TestChannelsModel::outOfRangeSpeedIsUnknown()
{
    QFETCH(qint64, transmit);
    QFETCH(qint64, receive);
    CChannelsModel model(CJournalsManager::instance());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.init(m_link), QString());
    feed(i32(1) + channelHead(1, QStringLiteral("К"), QStringLiteral("Работает"), 2)
         + entry(QStringLiteral("Е1"), QStringLiteral("С"), transmit, receive) + entry(QStringLiteral("Е2"), QStringLiteral("С"), 125, 125));
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex channel = model.index(0, 0);
    QCOMPARE(model.rowCount(channel), 2);
    const QString unknown = QStringLiteral("нет данных");
    const int badColumn = transmit < 0 || transmit > CChannelsModel::maxSpeed ? 2 : 3;
    const int goodColumn = badColumn == 2 ? 3 : 2;
    QCOMPARE(model.index(0, badColumn, channel).data().toString(), unknown);
    QCOMPARE(model.index(0, badColumn).data().toString(), unknown);
    QVERIFY(model.index(0, badColumn).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("Скорость неизвестна")));
    QCOMPARE(model.index(0, goodColumn, channel).data().toString(), Global::bitRateText(125));
    QCOMPARE(model.index(0, goodColumn).data().toString(), Global::bitRateText(250));
    QCOMPARE(model.index(1, badColumn, channel).data().toString(), Global::bitRateText(125));
}

void TestChannelsModel::everyTruncationIsRejected()
{
    const QByteArray data = twoChannels();
    CChannelsModel::State state;
    QVERIFY(CChannelsModel::parseState(data, &state));
    QCOMPARE(state.size(), 2);
    for (int size = 0; size < data.size(); ++size)
        QVERIFY2(!CChannelsModel::parseState(data.left(size), &state), qPrintable(QString::number(size)));
}

// The writer the tests and the fuzz target build reports with lays out the same bytes.
void TestChannelsModel::writerMatchesTheLayout()
{
    CChannelsModel::State state;
    QVERIFY(CChannelsModel::parseState(twoChannels(), &state));
    QCOMPARE(CChannelsModel::stateData(state), twoChannels());
}

void TestChannelsModel::switchingAChannel_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("details");
    QTest::newRow("off") << false << QStringLiteral("Выключен канал 'IP'");
    QTest::newRow("on") << true << QStringLiteral("Включен канал 'IP'");
}

// A channel the file does not name is enabled; a switch lands in the file, in the journal
// and with the transport.
void TestChannelsModel::switchingAChannel()
{
    QFETCH(bool, enabled);
    QFETCH(QString, details);
    QVERIFY(writeFile(Global::channelsFile(), qCompress(i32(2) + i32(1) + i32(4) + flag(false))));
    CChannelsModel model(CJournalsManager::instance());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.init(m_link), QString());
    feed(twoChannels());
    QSignalSpy told(_CTransportIpcProxy::instance(), &_CTransportIpcProxy::channelsEnableSettingsChanged);
    const int before = journalled(details);
    QVERIFY(before >= 0);

    QCOMPARE(model.setChannelEnable(1, enabled), QString());
    QCOMPARE(model.node(model.index(0, 0))->enabled, enabled);
    QCOMPARE(told.count(), 1);
    QCOMPARE(journalled(details), before + 1);
    QCOMPARE(qUncompress(fileBytes(Global::channelsFile())),
             i32(2) + i32(2) + i32(1) + flag(enabled) + i32(4) + flag(false));

    // The next report keeps the switch.
    feed(twoChannels());
    QCOMPARE(model.node(model.index(0, 0))->enabled, enabled);
}

void TestChannelsModel::switchingAnUnknownChannelDoesNothing()
{
    CChannelsModel model(CJournalsManager::instance());
    QCOMPARE(model.init(m_link), QString());
    feed(twoChannels());
    QSignalSpy told(_CTransportIpcProxy::instance(), &_CTransportIpcProxy::channelsEnableSettingsChanged);
    QCOMPARE(model.setChannelEnable(77, false), QString());
    QCOMPARE(told.count(), 0);
    QVERIFY(model.enableSettings().channels().isEmpty());
    QVERIFY(!QFile::exists(Global::channelsFile()));
}

void TestChannelsModel::saveErrorKeepsTheSwitch()
{
    CChannelsModel model(CJournalsManager::instance());
    QCOMPARE(model.init(m_link), QString());
    feed(twoChannels());
    QVERIFY(QDir().mkpath(Global::channelsFile() + QStringLiteral(".new")));
    QSignalSpy told(_CTransportIpcProxy::instance(), &_CTransportIpcProxy::channelsEnableSettingsChanged);
    QVERIFY(!model.setChannelEnable(4, false).isEmpty());
    QCOMPARE(told.count(), 0);
    QVERIFY(!model.node(model.index(1, 0))->enabled);
    QVERIFY(!model.enableSettings().isEnabled(4));
}

QTEST_MAIN(TestChannelsModel)
#include "tst_channelsmodel.moc"
