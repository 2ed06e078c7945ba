/*
 * Tests CAbonentsModel, the abonent book: one abonent per name key, name cleaning on rename,
 * groups whose members are held by key, deep copy, the MIME payload and how it survives broken
 * input, the consistency and duplicate-settings warnings, the diff text, and the settings
 * summaries. Mutation lets diff_data pass edits of a book as test data, which diff then applies to
 * a stored and a working copy built by buildBase. initTestCase has to run first, because
 * duplicateSettings writes a detail flag to the global settings, which are put into direct-write
 * mode there.
 */
#include "abonents/cabonentsmodel.h"
#include "core/access.h"
#include "core/global.h"
#include "core/settingsfile.h"
#include "tests/abonents/abonentstestsupport.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QtTest>
#include <functional>
#include <memory>

using namespace AbonentsTest;
using namespace HandBytes;

using Mutation = std::function<void(CAbonentsModel &)>;
// These declarations let QTest columns and QFETCH carry a function object and a channel inside
// QVariant.
Q_DECLARE_METATYPE(Mutation)
Q_DECLARE_METATYPE(CAbonentsModel::Channel)

// Editing the book: keys, groups and members, drag and drop, the consistency check and the
// change list.
class TestAbonentsModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void oneAbonentPerKey();
    void renameCleansTheName();
    void membersFollowTheBook();
    void groupEditing();
    void addReceiver();
    void copyIsDeep();

    void mimePayload();
    void dropAndDragBack();
    void hostileMimePayload_data();
    void hostileMimePayload();

    void consistencyOfConnections();
    void duplicateSettings_data();
    void duplicateSettings();

    void diff_data();
    void diff();
    void settingsSummaries();

private:
    static void buildBase(CAbonentsModel &model);
    // Wraps a raw payload under the model's MIME type. The caller owns the result and holds it in
    // a unique_ptr.
    static QMimeData *mime(const QByteArray &payload);

    TestInstallation m_inst;
};

void TestAbonentsModel::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    // Direct writes to the global settings; duplicateSettings sets a detail flag there for each
    // data row.
    Global::settings().setDirectWriteForTesting(true);
}

QMimeData *TestAbonentsModel::mime(const QByteArray &payload)
{
    auto *data = new QMimeData;
    data->setData(CAbonentsModel::mimeType(), payload);
    return data;
}

void TestAbonentsModel::oneAbonentPerKey()
{
    CAbonentsModel model;
    QAbstractItemModelTester tester(&model);
    const QModelIndex ivanov = addDirect(model, QStringLiteral("Иванов-1"), {});
    QVERIFY(ivanov.isValid());
    // The key is the name in lower case with separators dropped. Space, hyphen and underscore all
    // disappear, so each spelling tried here maps to one key.
    QCOMPARE(Global::nameKey(QStringLiteral("иванов 1")), QStringLiteral("иванов1"));
    // Same key, so it is refused. A name made only of punctuation gets an empty key and is refused
    // as well.
    QVERIFY(!addDirect(model, QStringLiteral("иванов 1"), {}).isValid());
    QVERIFY(!addDirect(model, QStringLiteral("-- !! --"), {}).isValid());
    const QModelIndex petrov = addDirect(model, QStringLiteral("Петров"), {});
    QCOMPARE(model.rowCount(), 2);

    // Neither the dialog's edit nor a rename may give a second abonent the same key.
    QVERIFY(!model.editAbonent(petrov, QStringLiteral("ИВАНОВ_1"), DirectConnection, QString(), {}, QStringLiteral("s")));
    QVERIFY(!model.setData(petrov, QStringLiteral("Иванов 1")));
    QCOMPARE(model.abonent(QStringLiteral("петров"))->name, QStringLiteral("Петров"));
    QCOMPARE(model.abonent(QStringLiteral("иванов1"))->name, QStringLiteral("Иванов-1"));

    // The same key in another spelling is the same abonent renamed.
    QVERIFY(model.setData(ivanov, QStringLiteral("ИВАНОВ 1")));
    QCOMPARE(model.abonent(QStringLiteral("иванов1"))->name, QStringLiteral("ИВАНОВ 1"));
    // An edit to a new key replaces the key, stores the transit as a key, and keeps the abonent on
    // its row.
    QVERIFY(model.editAbonent(petrov, QStringLiteral("Сидоров"), TransitConnection, QStringLiteral("Иванов-1"), {},
                              QStringLiteral("t")));
    QVERIFY(!model.abonent(QStringLiteral("петров")));
    const CAbonentsModel::TopLevelAbonentNode *sidorov = model.abonent(QStringLiteral("сидоров"));
    QVERIFY(sidorov);
    QCOMPARE(sidorov->transitKey, QStringLiteral("иванов1"));
    QCOMPARE(model.abonentIndex(QStringLiteral("сидоров")), petrov);
}

void TestAbonentsModel::renameCleansTheName()
{
    CAbonentsModel model;
    const QModelIndex abonent = addDirect(model, QStringLiteral("Альфа"), {});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Control characters are deleted, not turned into spaces. The input with \r, \n, \t, \f and \v
    // becomes the two words with one space, and the key drops the space too.
    QVERIFY(model.setData(abonent, QStringLiteral("Но\rвое\n и\tмя\f\v")));
    QCOMPARE(abonent.data().toString(), QStringLiteral("Новое имя"));
    QCOMPARE(abonent.data(CAbonentsModel::NameKeyRole).toString(), QStringLiteral("новоеимя"));
    // One dataChanged signal, carrying both the display and edit roles.
    QCOMPARE(changed.size(), 1);
    const QVector<int> roles = changed.at(0).at(2).value<QVector<int>>();
    QVERIFY(roles.contains(Qt::DisplayRole) && roles.contains(Qt::EditRole));

    // A name of only control characters cleans to nothing and is refused. Column 1 cannot be
    // renamed at all.
    QVERIFY(!model.setData(abonent, QStringLiteral("\t\r\n")));
    QVERIFY(!model.setData(abonent.siblingAtColumn(1), QStringLiteral("Другое")));
    QCOMPARE(abonent.data().toString(), QStringLiteral("Новое имя"));
    QVERIFY(model.flags(abonent) & Qt::ItemIsEditable);
    QVERIFY(!(model.flags(abonent.siblingAtColumn(1)) & Qt::ItemIsEditable));
}

// Members are kept by key: they stay when their abonent goes, flagged missing, and find it
// again when it comes back under any spelling.
void TestAbonentsModel::membersFollowTheBook()
{
    CAbonentsModel model;
    QAbstractItemModelTester tester(&model);
    const QModelIndex alpha = addDirect(model, QStringLiteral("Альфа"), {});
    const QModelIndex group = model.addGroup();
    // Both names are added even though the second has no abonent yet; the call returns 2.
    QCOMPARE(model.addAbonentsToGroup(group, {QStringLiteral("Альфа"), QStringLiteral("Бета")}), 2);
    const QModelIndex alphaMember = model.index(0, 0, group);
    const QModelIndex betaMember = model.index(1, 0, group);
    QCOMPARE(alphaMember.data(CAbonentsModel::MissingRole).toBool(), false);
    // A member with no abonent for its key is flagged missing and gets a tooltip. Found members
    // have no tooltip.
    QCOMPARE(betaMember.data(CAbonentsModel::MissingRole).toBool(), true);
    QCOMPARE(betaMember.data(Qt::ToolTipRole).toString(), QStringLiteral("Данный абонент не найден в списке абонентов"));
    QVERIFY(!alphaMember.data(Qt::ToolTipRole).isValid());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Adding the abonent under any spelling of the key clears the flag and emits dataChanged on
    // the member row.
    addDirect(model, QStringLiteral("БЕТА"), {});
    QCOMPARE(betaMember.data(CAbonentsModel::MissingRole).toBool(), false);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.last().at(0).toModelIndex(), betaMember);

    // Both columns of one row count as one abonent, removed once.
    model.removeAbonents({alpha, alpha.siblingAtColumn(1)});
    QCOMPARE(model.abonentNames(), QStringList({QStringLiteral("БЕТА")}));
    QCOMPARE(model.rowCount(group), 2);
    // The removed abonent's member stays in the group, now flagged missing.
    QCOMPARE(model.index(0, 0, group).data(CAbonentsModel::MissingRole).toBool(), true);

    // Renaming an abonent to another key leaves its members behind.
    QVERIFY(model.setData(model.abonentIndex(QStringLiteral("бета")), QStringLiteral("Гамма")));
    QCOMPARE(model.index(1, 0, group).data(CAbonentsModel::MissingRole).toBool(), true);
    QVERIFY(model.setData(model.abonentIndex(QStringLiteral("гамма")), QStringLiteral("Бета")));
    QCOMPARE(model.index(1, 0, group).data(CAbonentsModel::MissingRole).toBool(), false);
}

void TestAbonentsModel::groupEditing()
{
    CAbonentsModel model;
    QAbstractItemModelTester tester(&model);
    addDirect(model, QStringLiteral("Альфа"), {});
    addDirect(model, QStringLiteral("Бета"), {});
    const QModelIndex first = model.addGroup();
    // A new group gets a placeholder name with a leading space.
    QCOMPARE(first.data().toString(), QStringLiteral(" <Новая группа>"));
    QCOMPARE(first.data(CAbonentsModel::NodeTypeRole).toInt(), int(CAbonentsModel::GroupNode));
    // While the new group is unnamed, adding one gives it again rather than a twin.
    QCOMPARE(model.addGroup(), first);
    QVERIFY(model.setData(first, QStringLiteral("Север")));
    const QModelIndex second = model.addGroup();
    QVERIFY(second != first);
    // Group names are unique by key too, so the upper-case twin is refused.
    QVERIFY(!model.setData(second, QStringLiteral("СЕВЕР")));
    QVERIFY(model.setData(second, QStringLiteral("Юг")));
    QCOMPARE(model.groupNames(), QStringList({QStringLiteral("Север"), QStringLiteral("Юг")}));

    // Of the four names: the second is a duplicate key, the third has an empty key, and the fourth
    // is cleaned of its tab. So 2 members are added.
    QCOMPARE(model.addAbonentsToGroup(first, {QStringLiteral("Альфа"), QStringLiteral("альфа"), QStringLiteral("?!"),
                                              QStringLiteral("Бе\tта")}),
             2);
    QCOMPARE(model.index(1, 0, first).data().toString(), QStringLiteral("Бета"));
    // A member index stands for its group.
    QCOMPARE(model.addAbonentsToGroup(model.index(0, 0, first), {QStringLiteral("Гамма")}), 1);
    // A top-level abonent index is no group, so nothing is added.
    QCOMPARE(model.addAbonentsToGroup(model.abonentIndex(QStringLiteral("альфа")), {QStringLiteral("Гамма")}), 0);
    QVERIFY(!(model.flags(model.index(0, 0, first)) & Qt::ItemIsEditable));
    QVERIFY(!model.setData(model.index(0, 0, first), QStringLiteral("Другой")));

    // By member index or by the abonent's own index.
    QCOMPARE(model.removeAbonentsFromGroup(first, {model.index(2, 0, first), model.abonentIndex(QStringLiteral("альфа"))}), 2);
    QCOMPARE(model.rowCount(first), 1);
    QCOMPARE(model.index(0, 0, first).data().toString(), QStringLiteral("Бета"));

    // Indexes that are not groups are skipped, and so is a member of a group removed in the same
    // call. Only the group is removed, and the abonents stay.
    model.removeGroups({first, model.abonentIndex(QStringLiteral("бета")), model.index(0, 0, first)});
    QCOMPARE(model.groupNames(), QStringList({QStringLiteral("Юг")}));
    QCOMPARE(model.abonents().size(), 2);

    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

void TestAbonentsModel::addReceiver()
{
    CAbonentsModel receivers;
    const QModelIndex first = receivers.addReceiver(QStringLiteral("Иванов-1"));
    QVERIFY(first.isValid());
    // Receivers are keyed like abonents: the same key gives back the first index, and an empty key
    // is refused.
    QCOMPARE(receivers.addReceiver(QStringLiteral("иванов 1")), first);
    QVERIFY(!receivers.addReceiver(QStringLiteral("..")).isValid());
    QVERIFY(receivers.addReceiver(QStringLiteral("Север")).isValid());
    QCOMPARE(receivers.abonentNames(), QStringList({QStringLiteral("Иванов-1"), QStringLiteral("Север")}));
}

void TestAbonentsModel::copyIsDeep()
{
    CAbonentsModel stored;
    buildBase(stored);
    CAbonentsModel working;
    QAbstractItemModelTester tester(&working);
    working.copy(stored);
    // An empty diff and equal payloads show that the copy matches.
    QCOMPARE(stored.diff(working), QString());
    QCOMPARE(working.abonentsPayload(), stored.abonentsPayload());
    QCOMPARE(working.groupsPayload(), stored.groupsPayload());

    // These edits to the copy must leave the stored book untouched. The checks below show the copy
    // shares no nodes with it.
    QVERIFY(working.setData(working.groupIndex(QStringLiteral("g")), QStringLiteral("G2")));
    working.addAbonentsToGroup(working.groupIndex(QStringLiteral("h")), {QStringLiteral("A")});
    working.removeAbonents({working.abonentIndex(QStringLiteral("b"))});
    QVERIFY(stored.group(QStringLiteral("g")));
    QCOMPARE(stored.rowCount(stored.groupIndex(QStringLiteral("h"))), 0);
    QVERIFY(stored.abonent(QStringLiteral("b")));
    // Only the copy removed this abonent, so in the stored book its member is still found.
    QCOMPARE(stored.index(1, 0, stored.groupIndex(QStringLiteral("g"))).data(CAbonentsModel::MissingRole).toBool(), false);

    // Copying a model onto itself leaves its groups as they were.
    working.copy(working);
    QCOMPARE(working.groupNames(), QStringList({QStringLiteral("G2"), QStringLiteral("H")}));
}

void TestAbonentsModel::mimePayload()
{
    CAbonentsModel model;
    addDirect(model, QStringLiteral("Альфа"), {});
    const QModelIndex group = model.addGroup();
    QVERIFY(model.setData(group, QStringLiteral("Север")));
    model.addAbonentsToGroup(group, {QStringLiteral("Бета")});
    const QModelIndex member = model.index(0, 0, group);
    const QModelIndex abonent = model.abonentIndex(QStringLiteral("альфа"));

    // Both columns of a row are one dragged item.
    std::unique_ptr<QMimeData> data(model.mimeData({group, member, abonent, abonent.siblingAtColumn(1)}));
    QVERIFY(data);
    QCOMPARE(model.mimeTypes(), QStringList({QStringLiteral("abonentsMime")}));
    // The payload is a count, then per item an i32 row and a name. The group is row 1, after the
    // single abonent at row 0, with an empty name. The member carries its group's row 1 and its
    // own name. The abonent carries -1 and its name. Four indexes make three items.
    const QByteArray expected = i32(3) + i32(1) + str(QString()) + i32(1) + str(QStringLiteral("Бета")) + i32(-1)
                                + str(QStringLiteral("Альфа"));
    QCOMPARE(data->data(QStringLiteral("abonentsMime")).toHex(), expected.toHex());

    QList<CAbonentsModel::MimeItem> items;
    QVERIFY(CAbonentsModel::decodeMimeData(data.get(), &items));
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0).row, 1);
    QVERIFY(items.at(0).name.isEmpty());
    QCOMPARE(items.at(2).name, QStringLiteral("Альфа"));
    // An empty selection gives no MIME data.
    QVERIFY(!model.mimeData({}));
}

void TestAbonentsModel::dropAndDragBack()
{
    CAbonentsModel model;
    QAbstractItemModelTester tester(&model);
    addDirect(model, QStringLiteral("Альфа"), {});
    addDirect(model, QStringLiteral("Бета"), {});
    const QModelIndex north = model.addGroup();
    QVERIFY(model.setData(north, QStringLiteral("Север")));
    model.addAbonentsToGroup(north, {QStringLiteral("Гамма"), QStringLiteral("Бета")});
    const QModelIndex south = model.addGroup();
    QVERIFY(model.setData(south, QStringLiteral("Юг")));

    // A dragged group brings its members, a dragged member and abonent themselves.
    std::unique_ptr<QMimeData> groupAndAbonent(model.mimeData({north, model.abonentIndex(QStringLiteral("альфа"))}));
    // Drops are accepted only on a group, not on a top-level abonent or the root.
    QVERIFY(model.canDropMimeData(groupAndAbonent.get(), Qt::CopyAction, -1, -1, south));
    QVERIFY(!model.canDropMimeData(groupAndAbonent.get(), Qt::CopyAction, -1, -1, model.index(0, 0)));
    QVERIFY(!model.canDropMimeData(groupAndAbonent.get(), Qt::CopyAction, -1, -1, QModelIndex()));
    QVERIFY(model.dropMimeData(groupAndAbonent.get(), Qt::MoveAction, -1, -1, south));
    // The dragged group brings its two members, and the dragged abonent brings itself, making
    // three.
    QCOMPARE(model.rowCount(south), 3);
    QCOMPARE(model.index(2, 0, south).data().toString(), QStringLiteral("Альфа"));
    // Dropping on a member is dropping on its group; nothing is added twice.
    QVERIFY(model.dropMimeData(groupAndAbonent.get(), Qt::CopyAction, -1, -1, model.index(0, 0, south)));
    QCOMPARE(model.rowCount(south), 3);
    // Only copying is offered as a drag action.
    QCOMPARE(model.supportedDragActions(), Qt::CopyAction);

    // Members dragged out of their group leave it; other items in the payload do nothing.
    std::unique_ptr<QMimeData> members(
        model.mimeData({model.index(0, 0, south), model.index(1, 0, north), model.abonentIndex(QStringLiteral("бета"))}));
    // Only the two member items are removed from their own groups. The abonent item is ignored,
    // and the book keeps both abonents.
    QCOMPARE(model.removeAbonentsFromGroup(members.get()), 2);
    QCOMPARE(model.rowCount(south), 2);
    QCOMPARE(model.rowCount(north), 1);
    QCOMPARE(model.abonents().size(), 2);
}

void TestAbonentsModel::hostileMimePayload_data()
{
    QTest::addColumn<QByteArray>("payload");
    // Each payload is broken: a count far beyond the data, a negative count, a row below -1, a
    // name cut short, a name length near two gigabytes, or no bytes at all.
    QTest::newRow("two billion items") << i32(0x7fffffff) + i32(-1) + str(QStringLiteral("x"));
    QTest::newRow("negative count") << i32(-1) + i32(-1) + str(QStringLiteral("x"));
    QTest::newRow("row below -1") << i32(1) + i32(-2) + str(QStringLiteral("x"));
    QTest::newRow("cut name") << i32(1) + i32(-1) + i32(100) + QByteArray(10, 'a');
    QTest::newRow("name of two gigabytes") << i32(1) + i32(-1) + QByteArray::fromHex("7ffffffe") + QByteArray(10, 'a');
    QTest::newRow("empty") << QByteArray();
}

// A drag may come from another program: a broken payload changes nothing.
void TestAbonentsModel::hostileMimePayload()
{
    QFETCH(QByteArray, payload);
    CAbonentsModel model;
    const QModelIndex group = model.addGroup();
    model.addAbonentsToGroup(group, {QStringLiteral("x")});
    std::unique_ptr<QMimeData> data(mime(payload));
    QList<CAbonentsModel::MimeItem> items;
    // Decoding fails and leaves the item list empty.
    QVERIFY(!CAbonentsModel::decodeMimeData(data.get(), &items));
    QVERIFY(items.isEmpty());
    // Neither adding nor removing through the broken payload touches the group's one member.
    QCOMPARE(model.addAbonentsToGroup(group, data.get()), 0);
    QCOMPARE(model.removeAbonentsFromGroup(data.get()), 0);
    QCOMPARE(model.rowCount(group), 1);

    // Rows that name no group of this book are skipped.
    std::unique_ptr<QMimeData> stray(mime(i32(2) + i32(7) + str(QString()) + i32(7) + str(QStringLiteral("y"))));
    // The member item is still added to the target group by its name, while the group item is
    // skipped. So 1 is added and nothing is removed.
    QCOMPARE(model.addAbonentsToGroup(group, stray.get()), 1);
    QCOMPARE(model.removeAbonentsFromGroup(stray.get()), 0);
}

void TestAbonentsModel::consistencyOfConnections()
{
    CAbonentsModel model;
    // The empty fourth argument gives this abonent no channel settings.
    addDirect(model, QStringLiteral("Без настроек"), {}, QString());
    addDirect(model, QStringLiteral("Прямой"), {channel(1, "a")});
    addTransit(model, QStringLiteral("В никуда"), QStringLiteral("Нет такого"));
    addTransit(model, QStringLiteral("Транзит"), QStringLiteral("Прямой"));
    addTransit(model, QStringLiteral("Через транзит"), QStringLiteral("Транзит"));
    addTransit(model, QStringLiteral("Через пустой"), QStringLiteral("Без настроек"));
    // A transit that points at itself is a transit through a transit, and it gets that warning.
    addTransit(model, QStringLiteral("Сам через себя"), QStringLiteral("Сам через себя"));
    model.checkConsistency();

    // The warning for the abonent with the given key, in its WarningRole.
    const auto warning = [&model](const char *key) {
        return model.abonentIndex(QString::fromUtf8(key)).data(CAbonentsModel::WarningRole).toString();
    };
    // The warnings are: missing settings, a transit that does not exist, a transit through another
    // transit, and a transit through an abonent without settings. Direct and well-formed transit
    // abonents get none.
    QCOMPARE(warning("безнастроек"), QStringLiteral("У абонента не заданы настройки каналов"));
    QCOMPARE(warning("прямой"), QString());
    QCOMPARE(warning("вникуда"), QStringLiteral("У абонента указан несуществующий транзитный узел"));
    QCOMPARE(warning("транзит"), QString());
    QCOMPARE(warning("черезтранзит"), QStringLiteral("У абонента в качестве транзитного узла указан другой транзитный узел"));
    QCOMPARE(warning("черезпустой"), QStringLiteral("У абонента указан транзитный узел у которого не заданы настройки каналов"));
    QCOMPARE(warning("самчерезсебя"), QStringLiteral("У абонента в качестве транзитного узла указан другой транзитный узел"));
    const QModelIndex flagged = model.abonentIndex(QStringLiteral("вникуда"));
    // The warning is also the row's tooltip.
    QCOMPARE(flagged.data(Qt::ToolTipRole).toString(), QStringLiteral("У абонента указан несуществующий транзитный узел"));

    // Flagged, not refused: the abonents are all still there, and a fix clears the warning.
    QCOMPARE(model.abonents().size(), 7);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    addDirect(model, QStringLiteral("Нет такого"), {channel(2, "b")});
    // The spy is cleared after the add, so only the check's own signals are counted.
    changed.clear();
    model.checkConsistency();
    QCOMPARE(warning("вникуда"), QString());
    // Rerunning the check emits one dataChanged, for the one row whose warning went away.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), flagged);
    QVERIFY(!flagged.data(Qt::ToolTipRole).isValid());
}

void TestAbonentsModel::duplicateSettings_data()
{
    // Each row holds three channel lists, the channel ids that have a comparing plug-in, whether
    // the detailed check is on, and the expected warnings.
    QTest::addColumn<QList<QList<Channel>>>("channels"); // of the abonents X, Y, Z
    QTest::addColumn<QList<int>>("plugins");             // channel ids with a comparing plug-in
    QTest::addColumn<bool>("detailed");
    QTest::addColumn<QStringList>("warnings");

    const QString same = QStringLiteral("Обнаружены одинаковые настройки с абонентом '%1'");
    const QList<Channel> a{channel(1, "a")};
    // With all three alike, each warning names the first other abonent that matches: X names Y,
    // while Y and Z name X.
    QTest::newRow("three alike") << QList<QList<Channel>>{a, a, a} << QList<int>{1} << true
                                 << QStringList{same.arg("Y"), same.arg("X"), same.arg("X")};
    QTest::newRow("one pair") << QList<QList<Channel>>{a, {channel(1, "b")}, a} << QList<int>{1} << true
                              << QStringList{same.arg("Z"), QString(), same.arg("X")};
    // Nothing is compared when the detailed check is off, or when the channel id has no plug-in.
    QTest::newRow("setting off") << QList<QList<Channel>>{a, a, {}} << QList<int>{1} << false
                                 << QStringList{QString(), QString(), QString()};
    QTest::newRow("no plug-in for the channel") << QList<QList<Channel>>{a, a, {}} << QList<int>{2} << true
                                                << QStringList{QString(), QString(), QString()};
    // A disabled channel, a channel of another id, and empty settings never match.
    QTest::newRow("disabled channel") << QList<QList<Channel>>{a, {channel(1, "a", false)}, {}} << QList<int>{1} << true
                                      << QStringList{QString(), QString(), QString()};
    QTest::newRow("other channel kind") << QList<QList<Channel>>{a, {channel(2, "a")}, {}} << QList<int>{1, 2} << true
                                        << QStringList{QString(), QString(), QString()};
    QTest::newRow("empty settings") << QList<QList<Channel>>{{channel(1, "")}, {channel(1, "")}, {}} << QList<int>{1}
                                    << true << QStringList{QString(), QString(), QString()};
    // A match on any one channel is enough: X's second channel equals Y's only channel.
    QTest::newRow("second channel") << QList<QList<Channel>>{{channel(1, "a"), channel(2, "b")}, {channel(2, "b")}, {}}
                                    << QList<int>{1, 2} << true << QStringList{same.arg("Y"), same.arg("X"), QString()};
}

void TestAbonentsModel::duplicateSettings()
{
    QFETCH(QList<QList<Channel>>, channels);
    QFETCH(QList<int>, plugins);
    QFETCH(bool, detailed);
    QFETCH(QStringList, warnings);
    // The detail flag is read from the global settings.
    Global::settings().setValue(QStringLiteral("Details/abonentsDetailedSettingsCheck"), detailed);

    CAbonentsModel model;
    const QStringList names{QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};
    for (int i = 0; i < names.size(); ++i)
        addDirect(model, names.at(i), channels.at(i));
    // Abonents that are flagged already or reached in transit are not compared.
    addDirect(model, QStringLiteral("Пустой"), {channel(1, "a")}, QString());
    model.addAbonent(QStringLiteral("Транзитный"), TransitConnection, QStringLiteral("X"), {channel(1, "a")},
                     QStringLiteral("t"));

    CAbonentsModel::SettingsComparer comparer;
    // Only the ids listed in the row count as having a plug-in, and settings match when their
    // bytes are equal.
    comparer.hasPlugin = [plugins](int id) { return plugins.contains(id); };
    comparer.same = [](int, const QByteArray &a, const QByteArray &b) { return a == b; };
    model.checkConsistency(comparer);
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(model.index(i, 0).data(CAbonentsModel::WarningRole).toString(), warnings.at(i));
    // Rows 3 and 4 are the two added after X, Y and Z.
    QCOMPARE(model.index(3, 0).data(CAbonentsModel::WarningRole).toString(),
             QStringLiteral("У абонента не заданы настройки каналов"));
    QCOMPARE(model.index(4, 0).data(CAbonentsModel::WarningRole).toString(), QString());
    // The flag is set back to true after each row.
    Global::settings().setValue(QStringLiteral("Details/abonentsDetailedSettingsCheck"), true);
}

// The base book is an own abonent name; A and B with one and two channels; T through A; group G
// holding A and B; and an empty group H.
void TestAbonentsModel::buildBase(CAbonentsModel &model)
{
    model.setOwnAbonentName(QStringLiteral("Центр"));
    addDirect(model, QStringLiteral("A"), {channel(1, "a")});
    addDirect(model, QStringLiteral("B"), {channel(1, "b"), channel(2, "c")});
    addTransit(model, QStringLiteral("T"), QStringLiteral("A"));
    const QModelIndex g = model.addGroup();
    model.setData(g, QStringLiteral("G"));
    model.addAbonentsToGroup(g, {QStringLiteral("A"), QStringLiteral("B")});
    model.setData(model.addGroup(), QStringLiteral("H"));
}

void TestAbonentsModel::diff_data()
{
    // Both books start from the base, so each row shows only the difference between the two edits.
    QTest::addColumn<Mutation>("before"); // turns the base into the stored book
    QTest::addColumn<Mutation>("after");  // turns the base into the working copy
    QTest::addColumn<QString>("lines");

    const Mutation none = [](CAbonentsModel &) {};
    // Re-edits an abonent, keeping its name and summary but setting a new type, transit and
    // channels.
    const auto edit = [](const QString &key, AbonentConnectionType type, const QString &transit,
                         const QList<Channel> &channels) {
        return Mutation([=](CAbonentsModel &m) {
            const CAbonentsModel::TopLevelAbonentNode *n = m.abonent(key);
            QVERIFY(m.editAbonent(m.abonentIndex(key), n->name, type, transit, channels, n->settingsSummary));
        });
    };

    QTest::newRow("nothing") << none << none << QString();
    // The stored book has no own name and the working one has, so the line reports it as added.
    QTest::newRow("own abonent added")
        << Mutation([](CAbonentsModel &m) { m.setOwnAbonentName(QString()); }) << none
        << "Добавлено имя собственного абонента 'Центр'\n";
    QTest::newRow("own abonent renamed")
        << none << Mutation([](CAbonentsModel &m) { m.setOwnAbonentName(QStringLiteral("Центр-2")); })
        << "Изменено имя собственного абонента с 'Центр' на 'Центр-2'\n";
    QTest::newRow("abonent created")
        << none << Mutation([](CAbonentsModel &m) { addDirect(m, QStringLiteral("C"), {}); })
        << "Создан абонент 'C'\n";
    QTest::newRow("abonent removed, members kept")
        << none << Mutation([](CAbonentsModel &m) { m.removeAbonents({m.abonentIndex(QStringLiteral("a"))}); })
        << "Удален абонент 'A'\n";
    // A rename to a new key reads as one creation and one removal. A rename that keeps the key
    // gives no line.
    QTest::newRow("abonent renamed to a new key")
        << none << Mutation([](CAbonentsModel &m) { m.setData(m.abonentIndex(QStringLiteral("b")), QStringLiteral("B2")); })
        << "Создан абонент 'B2'\nУдален абонент 'B'\n";
    QTest::newRow("abonent respelled")
        << none << Mutation([](CAbonentsModel &m) { m.setData(m.abonentIndex(QStringLiteral("t")), QStringLiteral("t")); })
        << QString();
    QTest::newRow("connection type") << none << edit(QStringLiteral("a"), TransitConnection, QStringLiteral("B"), {})
                                     << "Изменен тип соединения с абонентом 'A'\n";
    QTest::newRow("transit abonent") << none << edit(QStringLiteral("t"), TransitConnection, QStringLiteral("B"), {})
                                     << "Изменен транзитный абонент в настройках абонента 'T' с 'A' на 'B'\n";
    QTest::newRow("channel count") << none << edit(QStringLiteral("b"), DirectConnection, QString(), {channel(1, "b")})
                                   << "Изменено количество каналов в настройках абонента 'B' с '2' на '1'\n";
    // Any change in the channels, whether values, an enabled flag or order, gives one line per
    // abonent. A different number of channels gives the count line instead.
    QTest::newRow("channel settings, one line per abonent")
        << none << edit(QStringLiteral("b"), DirectConnection, QString(), {channel(1, "x"), channel(2, "y")})
        << "Изменены настройки канала в настройках абонента 'B'\n";
    QTest::newRow("channel switched off")
        << none << edit(QStringLiteral("a"), DirectConnection, QString(), {channel(1, "a", false)})
        << "Изменены настройки канала в настройках абонента 'A'\n";
    QTest::newRow("channel order")
        << none << edit(QStringLiteral("b"), DirectConnection, QString(), {channel(2, "c"), channel(1, "b")})
        << "Изменены настройки канала в настройках абонента 'B'\n";
    // A new group is reported before the members added to it.
    QTest::newRow("group created with members")
        << none << Mutation([](CAbonentsModel &m) {
               const QModelIndex g = m.addGroup();
               m.setData(g, QStringLiteral("Новая"));
               m.addAbonentsToGroup(g, {QStringLiteral("T")});
           })
        << "Создана группа 'Новая'\nВ группу 'Новая' добавлен абонент 'T'\n";
    QTest::newRow("group removed")
        << none << Mutation([](CAbonentsModel &m) { m.removeGroups({m.groupIndex(QStringLiteral("g"))}); })
        << "Удалена группа 'G'\n";
    // Added members are listed before removed ones.
    QTest::newRow("members added and removed")
        << none << Mutation([](CAbonentsModel &m) {
               const QModelIndex g = m.groupIndex(QStringLiteral("g"));
               m.removeAbonentsFromGroup(g, {m.index(1, 0, g)});
               m.addAbonentsToGroup(g, {QStringLiteral("T")});
           })
        << "В группу 'G' добавлен абонент 'T'\nИз группы 'G' удален абонент 'B'\n";
}

void TestAbonentsModel::diff()
{
    QFETCH(Mutation, before);
    QFETCH(Mutation, after);
    QFETCH(QString, lines);
    CAbonentsModel stored;
    buildBase(stored);
    before(stored);
    CAbonentsModel working;
    buildBase(working);
    after(working);
    // stored.diff(working) describes the working copy against the stored book, one line per
    // change.
    QCOMPARE(stored.diff(working), lines);
}

void TestAbonentsModel::settingsSummaries()
{
    // Each pair becomes its first string with the second in brackets, and pairs are joined by a
    // comma. An empty list gives an empty string.
    QCOMPARE(CAbonentsModel::directSettingsSummary(
                 {{QStringLiteral("IP"), QStringLiteral("10.0.0.1")}, {QStringLiteral("COM"), QStringLiteral("COM1")}}),
             QStringLiteral("IP (10.0.0.1), COM (COM1)"));
    QCOMPARE(CAbonentsModel::directSettingsSummary({}), QString());
    // The transit name is inserted as it is; the %1 inside it is not replaced.
    QCOMPARE(CAbonentsModel::transitSettingsSummary(QStringLiteral("Узел %1")),
             QStringLiteral("Транзит через абонента 'Узел %1'"));
}

QTEST_MAIN(TestAbonentsModel)
#include "tst_abonentsmodel.moc"
