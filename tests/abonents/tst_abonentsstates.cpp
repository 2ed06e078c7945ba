/*
 * Tests the abonent states file reader, the rule that turns query and answer times into an online
 * state, the ranged setting for its time limit, and the filter proxy that decorates and hides rows
 * of the abonent book. Before each test, init rebuilds the shared book with four abonents and two
 * groups, writes a compressed three-record states file with times relative to fixedNow, and
 * switches every display option off. The file bytes are built here by hand, so the reader is
 * checked against an encoding made apart from it. Filters get the fixed clock through makeFilter,
 * and tree flattens a model into strings so expected rows compare as lists.
 */
#include "abonents/cabonentsstates.h"
#include "abonents/cabonentsstatesfilter.h"
#include "core/access.h"
#include "core/decoration.h"
#include "core/global.h"
#include "core/log.h"
#include "core/rangedsetting.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "tests/abonents/abonentstestsupport.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace AbonentsTest;
using namespace HandBytes;

namespace {

// Fixed "now" of the rules: a date far from midnight, so that minutes back stay the same day.
const QDateTime fixedNow(QDate(2026, 12, 13), QTime(12, 0), Qt::LocalTime);

// A UTC date-time as a Qt 5.11 stream writes it: the day number, the milliseconds of the day
// and the time spec.
QByteArray utcTime(const QDateTime &time)
{
    // Converting first makes the day number and milliseconds those of the UTC moment; fixedNow at
    // 12:00 local time is written as whatever that is in UTC, not as 12:00.
    const QDateTime utc = time.toUTC();
    QByteArray bytes = i64(utc.date().toJulianDay());
    QByteArray msecs(4, '\0');
    // Four big-endian bytes, written by hand; 12:00 UTC is 43 200 000 ms, well inside quint32.
    qToBigEndian(quint32(utc.time().msecsSinceStartOfDay()), msecs.data());
    return bytes + msecs + i8(1);
}

// Keys are written lowercase, the form every record lookup below uses, while the book holds the
// capitalised names.
QByteArray stateRecord(const QString &key, const QDateTime &answer, const QDateTime &query)
{
    return str(key) + utcTime(answer) + utcTime(query);
}

// The decoration provider gets this text in place of a pixmap, so decoration roles compare as
// strings such as ":/images/abonentOnline.png@24".
QVariant pixmapName(const QString &path, int side)
{
    return QStringLiteral("%1@%2").arg(path).arg(side);
}

} // namespace

// The states file, the online rule and the proxy that shows and filters the book by them.
class TestAbonentsStates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void readsHandBuiltFile();
    void payloadReadsBack();
    void otherZonesReadAsUtc();
    void missingFileGivesNoRecords();
    void damagedFileChangesNothing_data();
    void damagedFileChangesNothing();

    void onlineRule_data();
    void onlineRule();
    void actualTimeSetting_data();
    void actualTimeSetting();

    void recordsFromBookAndFile();
    void damagedFileGivesNoTimes();
    void decorationAndToolTip();
    void liveUpdates();
    void stateDoesNotAgeByItself();
    void unknownKeyChangesNothing();
    void reloadOnBookReset();
    void filterOptions_data();
    void filterOptions();
    void nameFilterWithOptions();
    void modeOutOfRangeReadsAsZero();
    void reloadSettingsFilters();

private:
    // Static, as it reads only the model it is given; used on filters to compare visible rows as
    // text.
    static QStringList tree(const QAbstractItemModel &model);
    QString logText() const;
    void writeStates(const QByteArray &payload) const;
    void setOptions(int mode, bool onlyOnline, bool onlyActual, bool onlyDirect);
    std::unique_ptr<CAbonentsStatesFilter> makeFilter();

    // The installation whose paths Global uses once useInProcess has run; all files the tests
    // write live under it.
    TestInstallation m_inst;
    // The book every filter is built on; init clears and refills it, so tests that empty it
    // (reloadOnBookReset) do not affect the next.
    CAbonentsModel m_model;
};

void TestAbonentsStates::initTestCase()
{
    // Every later test depends on the installation, so a bad one stops the whole run here.
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    Global::generalSettings().setDirectWriteForTesting(true);
    Global::uiSettings().setDirectWriteForTesting(true);
    // writeStates and writeFile only write the file, so its directory must exist first.
    QVERIFY(QDir().mkpath(QFileInfo(Global::abonentsStatesFile()).absolutePath()));
    Decoration::Provider provider;
    // Every pixmap request now returns "path@side" text.
    provider.pixmap = pixmapName;
    Decoration::setProvider(provider);
}

void TestAbonentsStates::cleanupTestCase()
{
    // Removes the text provider so it outlives no test.
    Decoration::clearProvider();
}

// Север: direct, answered 10 minutes ago after a query 11 minutes ago: online.
// Юг: direct, queried 5 minutes ago, never answered: offline.
// Запад: transit through Север, times 25 minutes old: undetermined.
// Восток: direct, not in the file: undetermined.
// Groups: "Первая" with Север and Запад, "Вторая" with Юг and a member missing from the book.
void TestAbonentsStates::init()
{
    // Clearing first keeps rows and groups from the previous test out of the rebuilt book.
    m_model.clear();
    addDirect(m_model, QStringLiteral("Север"), {channel(1, "n")});
    addDirect(m_model, QStringLiteral("Юг"), {channel(1, "s")});
    addTransit(m_model, QStringLiteral("Запад"), QStringLiteral("Север"));
    addDirect(m_model, QStringLiteral("Восток"), {channel(1, "e")});
    const QModelIndex first = m_model.addGroup();
    m_model.setData(first, QStringLiteral("Первая"));
    m_model.addAbonentsToGroup(first, {QStringLiteral("Север"), QStringLiteral("Запад")});
    const QModelIndex second = m_model.addGroup();
    m_model.setData(second, QStringLiteral("Вторая"));
    // "Пропавший" is never added to the book, giving a group member with no abonent behind it.
    m_model.addAbonentsToGroup(second, {QStringLiteral("Юг"), QStringLiteral("Пропавший")});

    // The count 3 must match the records that follow. Юг is written with a null answer; Восток is
    // left out on purpose. Север's answer (600 s ago) is later than its query (660 s ago).
    writeStates(i32(3) + stateRecord(QStringLiteral("север"), fixedNow.addSecs(-600), fixedNow.addSecs(-660))
                + stateRecord(QStringLiteral("юг"), QDateTime(), fixedNow.addSecs(-300))
                + stateRecord(QStringLiteral("запад"), fixedNow.addSecs(-1500), fixedNow.addSecs(-1500)));
    // Mode 0 with all three only-options off is the start state that tests change with setOptions.
    setOptions(0, false, false, false);
}

void TestAbonentsStates::writeStates(const QByteArray &payload) const
{
    // The file is compressed; the damaged-file rows show uncompressed bytes are rejected as
    // undecodable.
    QVERIFY(writeFile(Global::abonentsStatesFile(), qCompress(payload)));
}

void TestAbonentsStates::setOptions(int mode, bool onlyOnline, bool onlyActual, bool onlyDirect)
{
    // A failing QVERIFY here marks the test failed but only returns from this helper, so the
    // caller keeps running.
    QVERIFY(Keys::onlineAbonentsType.set(mode));
    QVERIFY(Keys::onlyOnlineAbonents.set(onlyOnline));
    QVERIFY(Keys::onlyActualAbonents.set(onlyActual));
    QVERIFY(Keys::onlyDirectAbonents.set(onlyDirect));
}

std::unique_ptr<CAbonentsStatesFilter> TestAbonentsStates::makeFilter()
{
    auto filter = std::make_unique<CAbonentsStatesFilter>();
    // The clock is set before the source model, because states are computed when the book is
    // loaded and do not follow the clock afterwards (see stateDoesNotAgeByItself).
    filter->setClock([] { return fixedNow; });
    filter->setSourceModel(&m_model);
    // Parented to the filter, so it dies with it; it checks the proxy's model consistency through
    // the test run and reports through QtTest.
    new QAbstractItemModelTester(filter.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, filter.get());
    return filter;
}

QString TestAbonentsStates::logText() const
{
    QFile f(Global::logFilePath());
    // A missing log reads as empty text, so the contains checks fail rather than abort.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Top-level rows, each followed by its children in brackets.
QStringList TestAbonentsStates::tree(const QAbstractItemModel &model)
{
    QStringList names;
    // Only one level of children is walked, which is all a group row has; "Первая" with two
    // members gives "Первая [Запад, Север]".
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex top = model.index(row, 0);
        QString text = top.data().toString();
        QStringList children;
        for (int child = 0; child < model.rowCount(top); ++child)
            children << model.index(child, 0, top).data().toString();
        if (!children.isEmpty())
            text += QStringLiteral(" [%1]").arg(children.join(QStringLiteral(", ")));
        names << text;
    }
    return names;
}

// --- The file --------------------------------------------------------------------------------

void TestAbonentsStates::readsHandBuiltFile()
{
    CAbonentsStates states;
    // An empty string means the load succeeded.
    QCOMPARE(states.loadData(), QString());
    QCOMPARE(states.records().size(), 3);
    const CAbonentsStates::Record north = states.record(QStringLiteral("север"));
    QCOMPARE(north.nameKey, QStringLiteral("север"));
    // The answer comes before the query in a record.
    QCOMPARE(north.lastAnswer, fixedNow.addSecs(-600));
    QCOMPARE(north.lastQuery, fixedNow.addSecs(-660));
    // Records here hold UTC times; the filter's records hold local time (see
    // recordsFromBookAndFile).
    QCOMPARE(north.lastAnswer.timeSpec(), Qt::UTC);
    const CAbonentsStates::Record south = states.record(QStringLiteral("юг"));
    QVERIFY(!south.lastAnswer.isValid());
    QCOMPARE(south.lastQuery, fixedNow.addSecs(-300));
}

void TestAbonentsStates::payloadReadsBack()
{
    CAbonentsStates states;
    QCOMPARE(states.loadData(), QString());
    QHash<QString, CAbonentsStates::Record> again;
    // Round trip: payload encodes the loaded records and readPayload decodes them into again,
    // returning true on success.
    QVERIFY(CAbonentsStates::readPayload(CAbonentsStates::payload(states.records()), &again));
    QCOMPARE(again.keys().size(), 3);
    QCOMPARE(again.value(QStringLiteral("запад")).lastQuery, fixedNow.addSecs(-1500));
    QCOMPARE(again.value(QStringLiteral("север")).lastAnswer, fixedNow.addSecs(-600));
}

void TestAbonentsStates::otherZonesReadAsUtc()
{
    const QDateTime moment(QDate(2026, 12, 13), QTime(9, 30), Qt::UTC);
    // Three hours ahead of UTC: 12:30 on the same day, then the offset.
    const QByteArray offsetTime = i64(moment.date().toJulianDay()) + QByteArray::fromHex("02aea540") + i8(2) + i32(3 * 3600);
    // A zone by an id no system knows.
    const QByteArray unknownZone = utcTime(moment).left(12) + i8(3) + str(QStringLiteral("Nowhere/Never"));
    // One record: the key, the offset-zone time as the answer, the unknown-zone time as the query.
    writeStates(i32(1) + str(QStringLiteral("север")) + offsetTime + unknownZone);
    CAbonentsStates states;
    QCOMPARE(states.loadData(), QString());
    const CAbonentsStates::Record north = states.record(QStringLiteral("север"));
    QCOMPARE(north.lastAnswer, moment);
    QCOMPARE(north.lastAnswer.timeSpec(), Qt::UTC);
    // An unknown zone id yields a null time while the rest of the record still loads.
    QVERIFY(north.lastQuery.isNull());
}

void TestAbonentsStates::missingFileGivesNoRecords()
{
    CAbonentsStates states;
    QCOMPARE(states.loadData(), QString());
    // The file is removed after a good load: the second load then reports no error and leaves no
    // records, unlike a damaged file, which keeps the old ones.
    QVERIFY(QFile::remove(Global::abonentsStatesFile()));
    QCOMPARE(states.loadData(), QString());
    QVERIFY(states.records().isEmpty());
}

void TestAbonentsStates::damagedFileChangesNothing_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("logLine");
    // %1 stands for the file path and is filled in by the test itself.
    const QString damaged = QStringLiteral("Файл состояний абонентов поврежден %1");
    const QString undecodable = QStringLiteral("Не удалось расшифровать файл");
    const QByteArray one = stateRecord(QStringLiteral("север"), fixedNow, fixedNow);
    QTest::newRow("not compressed") << QByteArray("garbage bytes") << undecodable << undecodable;
    QTest::newRow("empty") << QByteArray() << undecodable << undecodable;
    // Each compressed row breaks a different count or size check: a negative count, a count far
    // beyond the bytes, a record cut short, a second record of only 20 bytes, and two bytes, too
    // few for the count.
    QTest::newRow("negative count") << qCompress(i32(-1) + one) << damaged << damaged;
    QTest::newRow("count beyond the bytes") << qCompress(i32(1000000) + one) << damaged << damaged;
    QTest::newRow("cut record") << qCompress(i32(1) + one.left(one.size() - 3)) << damaged << damaged;
    QTest::newRow("second record missing") << qCompress(i32(2) + one + one.left(20)) << damaged << damaged;
    QTest::newRow("no count") << qCompress(QByteArray("\0\0", 2)) << damaged << damaged;
}

void TestAbonentsStates::damagedFileChangesNothing()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QFETCH(QString, logLine);
    CAbonentsStates states;
    QCOMPARE(states.loadData(), QString());
    QVERIFY(writeFile(Global::abonentsStatesFile(), file));
    const QString path = Global::abonentsStatesFile();
    // The returned error carries the file path in place of %1.
    QCOMPARE(states.loadData(), QString(error).replace(QLatin1String("%1"), path));
    const QString line = QStringLiteral("Ошибка загрузки состояний абонентов: ") + QString(logLine).replace(QLatin1String("%1"), path);
    QVERIFY2(logText().contains(line), qPrintable(line));
    // The failed load leaves the three records of the first load in place.
    QCOMPARE(states.records().size(), 3);
    QCOMPARE(states.record(QStringLiteral("север")).lastAnswer, fixedNow.addSecs(-600));
}

// --- The rule --------------------------------------------------------------------------------

void TestAbonentsStates::onlineRule_data()
{
    // The rows pin the rule with T = 1200 s: an answer younger than T and not older than the query
    // gives Online; a query younger than T and later than the answer gives Offline; anything else
    // gives Undetermined. 1199 s is inside, 1200 s is not.
    QTest::addColumn<int>("queryAgo"); // seconds before now, -1 for none
    QTest::addColumn<int>("answerAgo");
    QTest::addColumn<int>("state");
    const int none = -1;
    using F = CAbonentsStatesFilter;
    QTest::newRow("nothing known") << none << none << int(F::Undetermined);
    QTest::newRow("answer 10 min, after the query") << 660 << 600 << int(F::Online);
    QTest::newRow("answer 10 min, no query") << none << 600 << int(F::Online);
    QTest::newRow("answer 25 min") << 1560 << 1500 << int(F::Undetermined);
    QTest::newRow("answer just inside") << 1199 << 1199 << int(F::Online);
    QTest::newRow("answer exactly T old") << 1200 << 1200 << int(F::Undetermined);
    QTest::newRow("answer equal to the query") << 300 << 300 << int(F::Online);
    QTest::newRow("query 5 min, no answer") << 300 << none << int(F::Offline);
    QTest::newRow("query 5 min after an old answer") << 300 << 3000 << int(F::Offline);
    QTest::newRow("query 5 min after a fresh answer") << 300 << 360 << int(F::Offline);
    QTest::newRow("query 25 min, no answer") << 1500 << none << int(F::Undetermined);
    QTest::newRow("query exactly T old") << 1200 << none << int(F::Undetermined);
    QTest::newRow("old query, old answer before it") << 1500 << 1600 << int(F::Undetermined);
    QTest::newRow("answer in the future") << none << -60 << int(F::Online);
}

void TestAbonentsStates::onlineRule()
{
    QFETCH(int, queryAgo);
    QFETCH(int, answerAgo);
    QFETCH(int, state);
    // A negative age other than "none" is a time ahead of now.
    auto at = [](int ago) { return ago == -1 ? QDateTime() : fixedNow.addSecs(-ago); };
    // T is passed in as 1200, so these rows do not depend on the stored setting.
    QCOMPARE(CAbonentsStatesFilter::onlineState(at(queryAgo), at(answerAgo), fixedNow, 1200), state);
    // The same moments given in UTC make no difference.
    QCOMPARE(CAbonentsStatesFilter::onlineState(at(queryAgo).toUTC(), at(answerAgo).toUTC(), fixedNow, 1200), state);
}

void TestAbonentsStates::actualTimeSetting_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("value");
    // 120 is accepted and 119 and 7201 are not; absent, out-of-range and non-numeric values all
    // read as 1200.
    QTest::newRow("absent") << QVariant() << 1200;
    QTest::newRow("in range") << QVariant(300) << 300;
    QTest::newRow("lowest") << QVariant(120) << 120;
    QTest::newRow("below") << QVariant(119) << 1200;
    QTest::newRow("above") << QVariant(7201) << 1200;
    QTest::newRow("not a number") << QVariant(QStringLiteral("скоро")) << 1200;
}

void TestAbonentsStates::actualTimeSetting()
{
    QFETCH(QVariant, stored);
    QFETCH(int, value);
    const QString key = QStringLiteral("Details/transportAbonentOnlineActualTime");
    {
        QSettings ini(m_inst.path(QStringLiteral("settings/settings.ini")), QSettings::IniFormat);
        if (stored.isValid())
            ini.setValue(key, stored);
        else
            ini.remove(key);
    }
    CSettingsFile::reloadAll();
    // The ranged setting is reset so it reads the reloaded file instead of an earlier value.
    CRangedSetting::resetAllForTesting();
    QCOMPARE(Keys::transportAbonentOnlineActualTime.value(), value);
    CSettingsFile::reloadAll();
    // The value read is also written back, so an invalid stored value is replaced by 1200 in the
    // file.
    QCOMPARE(m_inst.readIni(QStringLiteral("settings.ini"), key).toInt(), value);
    // Reset again so later tests do not see the value from this row.
    CRangedSetting::resetAllForTesting();
}

// --- The proxy -------------------------------------------------------------------------------

void TestAbonentsStates::recordsFromBookAndFile()
{
    auto filter = makeFilter();
    using F = CAbonentsStatesFilter;
    QCOMPARE(filter->record(QStringLiteral("север")).state, int(F::Online));
    QCOMPARE(filter->record(QStringLiteral("север")).name, QStringLiteral("Север"));
    // The filter keeps times in local time, while the file reader keeps them in UTC.
    QCOMPARE(filter->record(QStringLiteral("север")).lastAnswer.timeSpec(), Qt::LocalTime);
    QCOMPARE(filter->record(QStringLiteral("север")).lastAnswer, fixedNow.addSecs(-600));
    QCOMPARE(filter->record(QStringLiteral("юг")).state, int(F::Offline));
    QCOMPARE(filter->record(QStringLiteral("запад")).state, int(F::Undetermined));
    // Восток is absent from the file yet has a record: records come from the book's abonents, and
    // the file only adds times.
    QCOMPARE(filter->record(QStringLiteral("восток")).state, int(F::Undetermined));
    QVERIFY(!filter->record(QStringLiteral("восток")).lastQuery.isValid());
    // Groups and members missing from the book get no record.
    QVERIFY(!filter->hasRecord(QStringLiteral("первая")));
    QVERIFY(!filter->hasRecord(QStringLiteral("пропавший")));
}

void TestAbonentsStates::damagedFileGivesNoTimes()
{
    // A count of 5 with no records after it is damaged; the filter logs its own message and still
    // builds records from the book.
    QVERIFY(writeFile(Global::abonentsStatesFile(), qCompress(i32(5))));
    auto filter = makeFilter();
    QVERIFY(logText().contains(QStringLiteral("Ошибка загрузки онлайн состояния абонентов. Файл состояний абонентов поврежден")));
    QCOMPARE(filter->record(QStringLiteral("север")).state, int(CAbonentsStatesFilter::Undetermined));
    QVERIFY(filter->hasRecord(QStringLiteral("восток")));
    // All four abonents still show in mode 0, each Undetermined.
    QCOMPARE(filter->rowCount(), 4);
}

void TestAbonentsStates::decorationAndToolTip()
{
    // Юг's answer falls on another day, so its tooltip shows the full date, while same-day times
    // show only the hour and minute.
    QVERIFY(writeFile(Global::abonentsStatesFile(),
                      qCompress(i32(2) + stateRecord(QStringLiteral("север"), fixedNow.addSecs(-600), fixedNow.addSecs(-660))
                                + stateRecord(QStringLiteral("юг"), QDateTime(QDate(2026, 12, 1), QTime(9, 5), Qt::LocalTime),
                                              fixedNow.addSecs(-300)))));
    // Mode 2 shows groups and abonents together, so find reaches both kinds of row.
    setOptions(2, false, false, false);
    auto filter = makeFilter();
    // Linear search by display text; an invalid index when nothing matches.
    auto find = [&](const QString &name, const QModelIndex &parent = QModelIndex()) {
        for (int row = 0; row < filter->rowCount(parent); ++row) {
            if (filter->index(row, 0, parent).data().toString() == name)
                return filter->index(row, 0, parent);
        }
        return QModelIndex();
    };
    const QModelIndex north = find(QStringLiteral("Север"));
    QVERIFY(north.isValid());
    QCOMPARE(north.data(Qt::DecorationRole).toString(), QStringLiteral(":/images/abonentOnline.png@24"));
    QCOMPARE(north.data(Qt::ToolTipRole).toString(),
             QStringLiteral("Север\nОнлайн статус: В сети\n\nПоследний ответ: 11:50"));
    const QModelIndex south = find(QStringLiteral("Юг"));
    QCOMPARE(south.data(Qt::DecorationRole).toString(), QStringLiteral(":/images/abonentOffline.png@24"));
    QCOMPARE(south.data(Qt::ToolTipRole).toString(),
             QStringLiteral("Юг\nОнлайн статус: Не в сети\n\nПоследний опрос: 11:55\nПоследний ответ: 01.12.2026 09:05"));
    QCOMPARE(find(QStringLiteral("Восток")).data(Qt::DecorationRole).toString(),
             QStringLiteral(":/images/abonents.png@24"));
    QCOMPARE(find(QStringLiteral("Восток")).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Восток\nОнлайн статус: Не известен\n\nПоследний опрос: \nПоследний ответ: "));
    // A member shows its abonent's state; a group and a missing member keep the book's own.
    const QModelIndex firstGroup = find(QStringLiteral("Первая"));
    QCOMPARE(find(QStringLiteral("Север"), firstGroup).data(CAbonentsStatesFilter::OnlineStateRole).toInt(),
             int(CAbonentsStatesFilter::Online));
    QVERIFY(firstGroup.data(Qt::ToolTipRole).toString().indexOf(QStringLiteral("Онлайн статус")) < 0);
    const QModelIndex missing = find(QStringLiteral("Пропавший"), find(QStringLiteral("Вторая")));
    QVERIFY(missing.isValid());
    QVERIFY(!missing.data(CAbonentsStatesFilter::OnlineStateRole).isValid());
    // The settings column is answered by the book.
    QCOMPARE(north.siblingAtColumn(1).data(Qt::DecorationRole), m_model.index(0, 1).data(Qt::DecorationRole));
}

void TestAbonentsStates::liveUpdates()
{
    setOptions(2, false, false, false);
    auto filter = makeFilter();
    QSignalSpy changed(filter.get(), &QAbstractItemModel::dataChanged);
    // Восток answers now: online, on its own row and on no member row (it is in no group).
    filter->setLastAnswer(QStringLiteral("восток"), fixedNow.addSecs(-10).toUTC());
    QCOMPARE(filter->record(QStringLiteral("восток")).state, int(CAbonentsStatesFilter::Online));
    QCOMPARE(filter->record(QStringLiteral("восток")).lastAnswer.timeSpec(), Qt::LocalTime);
    // A single dataChanged, as Восток has only its own row.
    QCOMPARE(changed.count(), 1);
    // Север is queried after its answer: offline, on its row and its member row.
    changed.clear();
    filter->setLastQuery(QStringLiteral("север"), fixedNow.toUTC());
    QCOMPARE(filter->record(QStringLiteral("север")).state, int(CAbonentsStatesFilter::Offline));
    // Two signals: Север's own row and its member row in "Первая".
    QCOMPARE(changed.count(), 2);
    // And answers at the same second: online again.
    filter->setLastAnswer(QStringLiteral("север"), fixedNow.toUTC());
    QCOMPARE(filter->record(QStringLiteral("север")).state, int(CAbonentsStatesFilter::Online));
}

void TestAbonentsStates::stateDoesNotAgeByItself()
{
    QDateTime now = fixedNow;
    auto filter = std::make_unique<CAbonentsStatesFilter>();
    // The clock captures now by reference, so moving now moves the filter's clock.
    filter->setClock([&now] { return now; });
    filter->setSourceModel(&m_model);
    QCOMPARE(filter->record(QStringLiteral("север")).state, int(CAbonentsStatesFilter::Online));
    now = fixedNow.addSecs(3600);
    // An hour on, the answer is 4200 s old, well past T, yet the state stays as it was computed.
    QCOMPARE(filter->record(QStringLiteral("север")).state, int(CAbonentsStatesFilter::Online));
    filter->loadOnlineStates();
    // Reloading recomputes with the new clock, giving Undetermined.
    QCOMPARE(filter->record(QStringLiteral("север")).state, int(CAbonentsStatesFilter::Undetermined));
}

void TestAbonentsStates::unknownKeyChangesNothing()
{
    auto filter = makeFilter();
    QSignalSpy changed(filter.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(filter.get(), &QAbstractItemModel::modelReset);
    // A key with no book abonent, and one only named as a group member, are ignored: no record, no
    // signal, no reset.
    filter->setLastAnswer(QStringLiteral("чужой"), fixedNow.toUTC());
    filter->setLastQuery(QStringLiteral("пропавший"), fixedNow.toUTC());
    QVERIFY(!filter->hasRecord(QStringLiteral("чужой")));
    QVERIFY(!filter->hasRecord(QStringLiteral("пропавший")));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(reset.count(), 0);
}

void TestAbonentsStates::reloadOnBookReset()
{
    auto filter = makeFilter();
    QVERIFY(filter->hasRecord(QStringLiteral("восток")));
    // The book is read again from its (absent) file: no abonents, no records.
    QCOMPARE(m_model.loadAbonents(), QString());
    // The filter follows the book's reset and drops all records.
    QVERIFY(!filter->hasRecord(QStringLiteral("восток")));
    QCOMPARE(filter->rowCount(), 0);
}

void TestAbonentsStates::filterOptions_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("onlyOnline");
    QTest::addColumn<bool>("onlyActual");
    QTest::addColumn<bool>("onlyDirect");
    QTest::addColumn<QStringList>("rows");
    // Mode 0 shows abonents only, 1 groups only, 2 both; rows and members come out sorted by name.
    QTest::newRow("abonents") << 0 << false << false << false
                              << QStringList{QStringLiteral("Восток"), QStringLiteral("Запад"), QStringLiteral("Север"),
                                             QStringLiteral("Юг")};
    QTest::newRow("groups") << 1 << false << false << false
                            << QStringList{QStringLiteral("Вторая [Пропавший, Юг]"),
                                           QStringLiteral("Первая [Запад, Север]")};
    QTest::newRow("both") << 2 << false << false << false
                          << QStringList{QStringLiteral("Восток"), QStringLiteral("Вторая [Пропавший, Юг]"),
                                         QStringLiteral("Запад"), QStringLiteral("Первая [Запад, Север]"),
                                         QStringLiteral("Север"), QStringLiteral("Юг")};
    QTest::newRow("online abonents") << 0 << true << false << false << QStringList{QStringLiteral("Север")};
    // Only online wins over only actual; a member without a record is not judged by state.
    QTest::newRow("online, both options") << 2 << true << true << false
                                          << QStringList{QStringLiteral("Вторая [Пропавший]"),
                                                         QStringLiteral("Первая [Север]"), QStringLiteral("Север")};
    // Only actual keeps the Online and Offline abonents and drops the Undetermined ones (Запад,
    // Восток).
    QTest::newRow("actual abonents") << 0 << false << true << false
                                     << QStringList{QStringLiteral("Север"), QStringLiteral("Юг")};
    QTest::newRow("actual groups") << 1 << false << true << false
                                   << QStringList{QStringLiteral("Вторая [Пропавший, Юг]"),
                                                  QStringLiteral("Первая [Север]")};
    // Only direct drops the transit abonent Запад.
    QTest::newRow("direct abonents") << 0 << false << false << true
                                     << QStringList{QStringLiteral("Восток"), QStringLiteral("Север"),
                                                    QStringLiteral("Юг")};
    QTest::newRow("direct groups") << 1 << false << false << true
                                   << QStringList{QStringLiteral("Вторая [Пропавший, Юг]"),
                                                  QStringLiteral("Первая [Север]")};
    // A group none of whose members is left is hidden.
    QTest::newRow("online and direct groups") << 1 << true << false << true
                                              << QStringList{QStringLiteral("Вторая [Пропавший]"),
                                                             QStringLiteral("Первая [Север]")};
}

void TestAbonentsStates::filterOptions()
{
    QFETCH(int, mode);
    QFETCH(bool, onlyOnline);
    QFETCH(bool, onlyActual);
    QFETCH(bool, onlyDirect);
    QFETCH(QStringList, rows);
    setOptions(mode, onlyOnline, onlyActual, onlyDirect);
    auto filter = makeFilter();
    // The mode is read from the settings when the filter is built.
    QCOMPARE(filter->mode(), mode);
    QCOMPARE(tree(*filter), rows);
}

void TestAbonentsStates::nameFilterWithOptions()
{
    setOptions(2, false, true, false);
    auto filter = makeFilter();
    // A matching group shows its members that the options leave; a matching member its group.
    filter->setFilterFixedString(QStringLiteral("перв"));
    // "перв" matches the group, and only actual leaves Север among its members.
    QCOMPARE(tree(*filter), QStringList{QStringLiteral("Первая [Север]")});
    filter->setFilterFixedString(QStringLiteral("ЮГ"));
    // The match ignores case; "Пропавший" is not shown as it does not match.
    QCOMPARE(tree(*filter), (QStringList{QStringLiteral("Вторая [Юг]"), QStringLiteral("Юг")}));
    // Запад matches but is not actual.
    filter->setFilterFixedString(QStringLiteral("запад"));
    QCOMPARE(tree(*filter), QStringList());
}

void TestAbonentsStates::modeOutOfRangeReadsAsZero()
{
    QVERIFY(Global::generalSettings().setValue(QStringLiteral("onlineAbonentsType"), 5));
    auto filter = makeFilter();
    // The stored 5 is out of range and reads as mode 0.
    QCOMPARE(filter->mode(), 0);
    Global::generalSettings().sync();
    CSettingsFile::reloadAll();
    // After a sync and reload, the file holds 0 in place of 5.
    QCOMPARE(Global::generalSettings().value(QStringLiteral("onlineAbonentsType")).toInt(), 0);
}

void TestAbonentsStates::reloadSettingsFilters()
{
    auto filter = makeFilter();
    QCOMPARE(filter->rowCount(), 4);
    setOptions(0, true, false, false);
    // Nothing changes until the options are read again.
    QCOMPARE(filter->rowCount(), 4);
    // reloadSettings reads the options again and refilters, leaving only the Online abonent.
    filter->reloadSettings();
    QVERIFY(filter->onlyOnline());
    QCOMPARE(tree(*filter), QStringList{QStringLiteral("Север")});
}

// Runs without a GUI application; the text decoration provider means no pixmaps are needed.
QTEST_GUILESS_MAIN(TestAbonentsStates)
#include "tst_abonentsstates.moc"
