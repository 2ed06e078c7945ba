/*
 * Tests the proxy models over CAbonentsModel: CAbonentsFilter with its favourites kept in the UI
 * settings and its name filter, and the abonents-only, groups-only, direct, import-check and drag
 * proxies. init gives every test the same fresh book in m_model: three abonents, one of them
 * transit, and two groups, with the stored favourites cleared. initTestCase has to run first,
 * because it readies the test installation and access and switches the UI settings to direct
 * writes. The helpers rows and tree flatten a proxy into display strings, so each check is one
 * list comparison.
 */
#include "abonents/cabonentsfilter.h"
#include "abonents/cabonentsviewfilters.h"
#include "core/access.h"
#include "core/global.h"
#include "core/settingsfile.h"
#include "tests/abonents/abonentstestsupport.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QtTest>
#include <memory>

using namespace AbonentsTest;
using namespace HandBytes;

// The proxies over the book and the favourites of the compose dialog.
class TestAbonentsFilters : public QObject
{
    Q_OBJECT

private slots:
    // One-time setup. The favourites tests read the settings value straight after setFavorite, so
    // the UI settings are put into direct-write mode here.
    void initTestCase();
    // Rebuilds the shared book and the stored favourites before every test, so no test sees
    // another's edits.
    void init();

    void favoritesValueLayout();
    void brokenFavoritesValue_data();
    void brokenFavoritesValue();
    void setFavoriteSavesAtOnce();
    void favoritesComeFirst();
    void nameFilter_data();
    void nameFilter();
    void abonentsAndGroupsOnly();
    void directAbonents();
    void importChecks();
    void dragFilter();

private:
    // Display text of column 0 for each child of parent. With the default parent it gives the
    // top-level rows.
    static QStringList rows(const QAbstractItemModel &model, const QModelIndex &parent = QModelIndex());
    static QStringList tree(const QAbstractItemModel &model);

    // The test installation that initTestCase checks and puts in process. Set up once for the
    // whole test case.
    TestInstallation m_inst;
    // The book every proxy is put over. init clears and refills it.
    CAbonentsModel m_model;
};

void TestAbonentsFilters::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    Global::uiSettings().setDirectWriteForTesting(true);
}

void TestAbonentsFilters::init()
{
    // An empty value wipes the favourites a previous test saved, so loadFavorites starts from
    // nothing.
    Global::uiSettings().setValue(CAbonentsFilter::favoritesSettingsKey(), QByteArray());
    m_model.clear();
    // The book holds two direct abonents and one transit abonent that goes through the first of
    // them.
    addDirect(m_model, QStringLiteral("Иванов"), {channel(1, "a")});
    addTransit(m_model, QStringLiteral("Петров"), QStringLiteral("Иванов"));
    addDirect(m_model, QStringLiteral("Абрамов"), {channel(1, "b")});
    const QModelIndex north = m_model.addGroup();
    m_model.setData(north, QStringLiteral("Север"));
    // Members are added in this order. Proxies that keep source order show them this way, while
    // CAbonentsFilter sorts them by name.
    m_model.addAbonentsToGroup(north, {QStringLiteral("Петров"), QStringLiteral("Иванов")});
    const QModelIndex south = m_model.addGroup();
    m_model.setData(south, QStringLiteral("Юг"));
    m_model.addAbonentsToGroup(south, {QStringLiteral("Абрамов")});
}

QStringList TestAbonentsFilters::rows(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names.append(model.index(row, 0, parent).data().toString());
    return names;
}

// Top-level rows, each followed by its children in brackets.
QStringList TestAbonentsFilters::tree(const QAbstractItemModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        const QStringList children = rows(model, index);
        names.append(children.isEmpty() ? index.data().toString()
                                        : index.data().toString() + QStringLiteral("[") + children.join(QLatin1Char(','))
                                              + QStringLiteral("]"));
    }
    return names;
}

void TestAbonentsFilters::favoritesValueLayout()
{
    // Keys are given out of order on purpose. The encoded value lists them sorted, so the same
    // sets always encode to the same bytes.
    const QByteArray value = CAbonentsFilter::favoritesValue({QStringLiteral("б"), QStringLiteral("а")}, {QStringLiteral("г")});
    // The layout is an i32 count and the strings for the abonents, then the same for the groups,
    // and the whole thing is passed through qCompress.
    const QByteArray expected = i32(2) + str(QStringLiteral("а")) + str(QStringLiteral("б")) + i32(1) + str(QStringLiteral("г"));
    // Compared as hex, so a mismatch shows the differing bytes.
    QCOMPARE(value.toHex(), qCompress(expected).toHex());
    QSet<QString> abonents, groups;
    // Reading the value back gives the same two sets, so encoding and decoding agree.
    QVERIFY(CAbonentsFilter::readFavoritesValue(qCompress(expected), &abonents, &groups));
    QCOMPARE(abonents, QSet<QString>({QStringLiteral("а"), QStringLiteral("б")}));
    QCOMPARE(groups, QSet<QString>({QStringLiteral("г")}));
}

void TestAbonentsFilters::brokenFavoritesValue_data()
{
    QTest::addColumn<QByteArray>("value");
    // Each row must be rejected. The cases are: no value, bytes that are not qCompress output, a
    // group count that is missing, a key count far beyond the data, and a key length of 40 with
    // only 6 bytes behind it.
    QTest::newRow("absent") << QByteArray();
    QTest::newRow("not compressed") << QByteArray("favorites");
    QTest::newRow("groups missing") << qCompress(i32(1) + str(QStringLiteral("а")));
    QTest::newRow("two billion keys") << qCompress(i32(0x7fffffff) + str(QStringLiteral("а")) + i32(0));
    QTest::newRow("cut key") << qCompress(i32(1) + i32(40) + QByteArray(6, 'a') + i32(0));
    // qCompress stores the uncompressed size in its first four bytes. Writing 0x7fffffff there
    // claims a huge payload for what is really eight bytes.
    QByteArray huge = qCompress(i32(0) + i32(0));
    huge.replace(0, 4, QByteArray::fromHex("7fffffff"));
    QTest::newRow("claims two gigabytes") << huge;
}

void TestAbonentsFilters::brokenFavoritesValue()
{
    QFETCH(QByteArray, value);
    // Both sets start non-empty. This shows that a failed read clears them rather than leaving old
    // contents behind.
    QSet<QString> abonents{QStringLiteral("старый")}, groups{QStringLiteral("старая")};
    QVERIFY(!CAbonentsFilter::readFavoritesValue(value, &abonents, &groups));
    QVERIFY(abonents.isEmpty() && groups.isEmpty());

    // The same broken value, now loaded through settings, must leave the filter with no favourites
    // at all.
    Global::uiSettings().setValue(CAbonentsFilter::favoritesSettingsKey(), value);
    CAbonentsFilter filter;
    filter.setSourceModel(&m_model);
    filter.loadFavorites();
    QVERIFY(filter.favoriteAbonents().isEmpty() && filter.favoriteGroups().isEmpty());
}

void TestAbonentsFilters::setFavoriteSavesAtOnce()
{
    CAbonentsFilter filter;
    filter.setSourceModel(&m_model);
    QSignalSpy changed(&filter, &QAbstractItemModel::dataChanged);
    // A source group index is accepted directly. The next call passes a proxy index instead, so
    // both kinds of index work.
    filter.setFavorite(m_model.groupIndex(QStringLiteral("юг")), true);
    filter.setFavorite(filter.mapFromSource(m_model.abonentIndex(QStringLiteral("петров"))), true);
    // A member is not a favourite of its own, nor an index of another model.
    const QModelIndex member = m_model.index(0, 0, m_model.groupIndex(QStringLiteral("север")));
    // Neither this member index nor the index from another model is taken, so only two calls
    // count.
    filter.setFavorite(member, true);
    CAbonentsModel other;
    filter.setFavorite(addDirect(other, QStringLiteral("Чужой"), {}), true);
    // One dataChanged for each accepted change; the two refused calls emit nothing.
    QCOMPARE(changed.size(), 2);
    // Favourites are stored by lower-case key, not by the displayed name.
    QCOMPARE(filter.favoriteGroups(), QSet<QString>({QStringLiteral("юг")}));
    QCOMPARE(filter.favoriteAbonents(), QSet<QString>({QStringLiteral("петров")}));
    QVERIFY(filter.isFavorite(m_model.abonentIndex(QStringLiteral("петров"))));
    QVERIFY(filter.mapFromSource(m_model.groupIndex(QStringLiteral("юг"))).data(CAbonentsFilter::FavoriteRole).toBool());
    QVERIFY(!filter.isFavorite(member));

    // The settings value already holds both favourites, in exactly the encoding favoritesValue
    // produces, with no explicit save call.
    QCOMPARE(Global::uiSettings().value(CAbonentsFilter::favoritesSettingsKey()).toByteArray().toHex(),
             CAbonentsFilter::favoritesValue({QStringLiteral("петров")}, {QStringLiteral("юг")}).toHex());
    // A new filter reads the saved value back into the same sets.
    CAbonentsFilter again;
    again.setSourceModel(&m_model);
    again.loadFavorites();
    QCOMPARE(again.favoriteGroups(), filter.favoriteGroups());
    QCOMPARE(again.favoriteAbonents(), filter.favoriteAbonents());

    // Removing a favourite rewrites the stored value too, leaving only the abonent.
    filter.setFavorite(m_model.groupIndex(QStringLiteral("юг")), false);
    QCOMPARE(Global::uiSettings().value(CAbonentsFilter::favoritesSettingsKey()).toByteArray().toHex(),
             CAbonentsFilter::favoritesValue({QStringLiteral("петров")}, {}).toHex());
}

void TestAbonentsFilters::favoritesComeFirst()
{
    CAbonentsFilter filter;
    // The tester is attached before the source is set, so it also checks the reset.
    QAbstractItemModelTester tester(&filter);
    filter.setSourceModel(&m_model);
    // Without favourites, abonents come first sorted by name, then groups sorted by name.
    QCOMPARE(rows(filter), QStringList({"Абрамов", "Иванов", "Петров", "Север", "Юг"}));
    filter.setFavorite(m_model.groupIndex(QStringLiteral("юг")), true);
    filter.setFavorite(m_model.abonentIndex(QStringLiteral("петров")), true);
    // Favourites move to the top, abonents before groups, and the rest keep their places. Here one
    // transit abonent and one group are favourites.
    QCOMPARE(rows(filter), QStringList({"Петров", "Юг", "Абрамов", "Иванов", "Север"}));
    // Members are sorted by name within their group.
    QCOMPARE(rows(filter, filter.mapFromSource(m_model.groupIndex(QStringLiteral("север")))),
             QStringList({"Иванов", "Петров"}));
}

void TestAbonentsFilters::nameFilter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    // The match is by fixed string and ignores case, as the upper-case and lower-case rows show.
    QTest::newRow("all") << "" << QStringList{"Абрамов", "Иванов", "Петров", "Север[Иванов,Петров]", "Юг[Абрамов]"};
    // A match on the group name keeps the group with all its members.
    QTest::newRow("group name shows all its members") << "СЕВ" << QStringList{"Север[Иванов,Петров]"};
    // A match on a member keeps its group but shows only the matching members.
    QTest::newRow("member shows its group") << "петр" << QStringList{"Петров", "Север[Петров]"};
    QTest::newRow("nothing") << "zzz" << QStringList{};
}

void TestAbonentsFilters::nameFilter()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    CAbonentsFilter filter;
    QAbstractItemModelTester tester(&filter);
    filter.setSourceModel(&m_model);
    filter.setFilterFixedString(text);
    // tree shows the group's children in brackets, so hidden members show up in the compared
    // string.
    QCOMPARE(tree(filter), shown);
}

void TestAbonentsFilters::abonentsAndGroupsOnly()
{
    CAbonentsOnlyFilter abonents;
    QAbstractItemModelTester abonentsTester(&abonents);
    abonents.setSourceModel(&m_model);
    // Only top-level abonents are listed, in book order and unsorted, with groups left out.
    QCOMPARE(tree(abonents), QStringList({"Иванов", "Петров", "Абрамов"}));
    // The string matches all three abonent names, so none is hidden.
    abonents.setFilterFixedString(QStringLiteral("ОВ"));
    QCOMPARE(tree(abonents), QStringList({"Иванов", "Петров", "Абрамов"}));
    abonents.setFilterFixedString(QStringLiteral("иван"));
    QCOMPARE(tree(abonents), QStringList({"Иванов"}));

    CGroupsOnlyFilter groups;
    QAbstractItemModelTester groupsTester(&groups);
    groups.setSourceModel(&m_model);
    // Groups only, with members in the order they were added.
    QCOMPARE(tree(groups), QStringList({"Север[Петров,Иванов]", "Юг[Абрамов]"}));
    // A member name keeps its group visible.
    groups.setFilterFixedString(QStringLiteral("абрам"));
    QCOMPARE(tree(groups), QStringList({"Юг[Абрамов]"}));
    groups.setFilterFixedString(QStringLiteral("север"));
    QCOMPARE(tree(groups), QStringList({"Север[Петров,Иванов]"}));

    // A drop on a group row of the groups page reaches the book through the proxy.
    groups.setFilterFixedString(QString());
    // The first row of the abonents-only proxy is dragged, and the proxy produces the MIME data
    // itself.
    std::unique_ptr<QMimeData> dragged(abonents.mimeData({abonents.index(0, 0)}));
    const QModelIndex south = groups.index(1, 0);
    QVERIFY(groups.canDropMimeData(dragged.get(), Qt::CopyAction, -1, -1, south));
    // The drop on the proxy's group row adds the abonent to that group in the book, and the groups
    // view shows the new member.
    QVERIFY(groups.dropMimeData(dragged.get(), Qt::CopyAction, -1, -1, south));
    QCOMPARE(tree(groups), QStringList({"Север[Петров,Иванов]", "Юг[Абрамов,Иванов]"}));
}

void TestAbonentsFilters::directAbonents()
{
    CDirectAbonentsFilter direct;
    direct.setSourceModel(&m_model);
    // Only direct abonents are shown; the transit one is left out.
    QCOMPARE(tree(direct), QStringList({"Иванов", "Абрамов"}));
    // The excluded key hides that abonent from the list.
    direct.setExcludedKey(QStringLiteral("абрамов"));
    QCOMPARE(tree(direct), QStringList({"Иванов"}));
    // Turning the transit abonent into a direct one makes it appear. The proxy follows the change
    // in the source data without the filter being set again.
    QVERIFY(m_model.editAbonent(m_model.abonentIndex(QStringLiteral("петров")), QStringLiteral("Петров"), DirectConnection,
                                QString(), {}, QStringLiteral("s")));
    QCOMPARE(tree(direct), QStringList({"Иванов", "Петров"}));
}

void TestAbonentsFilters::importChecks()
{
    CAbonentsImportFilter checks;
    QAbstractItemModelTester tester(&checks);
    checks.setSourceModel(&m_model);
    QSignalSpy checkedChanged(&checks, &CAbonentsImportFilter::checkedChanged);
    // Only the three abonents are rows; groups are left out.
    QCOMPARE(checks.rowCount(), 3);
    // Rows can be checked but not renamed.
    QVERIFY(checks.flags(checks.index(0, 0)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(checks.flags(checks.index(0, 0)) & Qt::ItemIsEditable));
    QCOMPARE(checks.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(checks.checkedCount(), 0);

    // Checking all, then unchecking one, emits checkedChanged once for each call.
    checks.setCheckAll(true);
    QCOMPARE(checks.checkedCount(), 3);
    QVERIFY(checks.setData(checks.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(checkedChanged.size(), 2);
    // Checked rows hidden by the name filter are still imported.
    checks.setFilterFixedString(QStringLiteral("иван"));
    QCOMPARE(checks.rowCount(), 1);
    // Checked rows come back as source indexes in book order, including the one the filter now
    // hides.
    const QModelIndexList chosen = checks.checkedSourceIndexes();
    QCOMPARE(chosen.size(), 2);
    QCOMPARE(chosen.at(0), m_model.abonentIndex(QStringLiteral("иванов")));
    QCOMPARE(chosen.at(1), m_model.abonentIndex(QStringLiteral("абрамов")));

    CAbonentsModel book;
    addDirect(book, QStringLiteral("АБРАМОВ"), {});
    // The target already has that abonent's key in other letters. Its name is returned, and the
    // target keeps its own spelling, while the other abonent is appended.
    QCOMPARE(book.importAbonents(m_model, chosen), QStringList({"Абрамов"}));
    QCOMPARE(book.abonentNames(), QStringList({"АБРАМОВ", "Иванов"}));

    checks.setCheckAll(false);
    QCOMPARE(checks.checkedCount(), 0);
}

void TestAbonentsFilters::dragFilter()
{
    CAbonentsDragFilter drag;
    drag.setSourceModel(&m_model);
    const QModelIndex north = drag.mapFromSource(m_model.groupIndex(QStringLiteral("север")));
    // A group row of the drag proxy can be dragged, but it takes no drops and cannot be renamed.
    QVERIFY(drag.flags(north) & Qt::ItemIsDragEnabled);
    QVERIFY(!(drag.flags(north) & Qt::ItemIsDropEnabled));
    QVERIFY(!(drag.flags(north) & Qt::ItemIsEditable));
    std::unique_ptr<QMimeData> data(drag.mimeData({north}));
    QVERIFY(data);
    std::unique_ptr<QMimeData> fromSource(m_model.mimeData({m_model.groupIndex(QStringLiteral("север"))}));
    // The drag payload is the same as the book's own encoding of that group.
    QCOMPARE(data->data(CAbonentsModel::mimeType()), fromSource->data(CAbonentsModel::mimeType()));
    // Drops are refused through both calls, and the group keeps its two members.
    QVERIFY(!drag.canDropMimeData(data.get(), Qt::CopyAction, -1, -1, north));
    QVERIFY(!drag.dropMimeData(data.get(), Qt::CopyAction, -1, -1, north));
    QCOMPARE(m_model.rowCount(m_model.groupIndex(QStringLiteral("север"))), 2);
}

QTEST_MAIN(TestAbonentsFilters)
#include "tst_abonentsfilters.moc"
