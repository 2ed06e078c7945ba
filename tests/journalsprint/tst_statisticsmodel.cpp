/*
 * Checks the statistics tree model, the combo box filter of grouping types and the print snapshot
 * of the tree, against four SQLite journals built here under the journal connection names.
 * initTestCase writes 90 rows per level, and expected recomputes every count and size from the
 * same rows kept in memory, while checkNode walks the model recursively and compares each node
 * with what expected gives for the path leading to it. Level 3 has a file and rows under another
 * connection name, so the model must count nothing for it. Tests that add rows either keep m_rows
 * in step through insert or remove the row again, because later tests compare against the whole
 * list.
 */
#include "core/global.h"
#include "journals/cjournalsmanager.h"
#include "journals/journalstatements.h"
#include "journalsprint/cstatisticscomboboxmodel.h"
#include "journalsprint/cstatisticsmodel.h"
#include "journalsprint/printingsource.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTreeView>
#include <QtTest>
#include <algorithm>
#include <optional>

using Type = CStatisticsModel::Type;
// Needed so QTest data columns and QFETCH can carry CStatisticsModel::Type.
Q_DECLARE_METATYPE(CStatisticsModel::Type)

namespace {

// One fixture row as inserted; level picks the connection and table the insert statement.
struct Row
{
    int level;
    QString table;
    QDateTime created;
    // Outgoing rows have no reception column, so this is not stored for them.
    QDateTime received;
    QString sender;
    QString receiver;
    qint64 size;
};

const QDate periodFrom(2026, 11, 1);
const QDate periodTo(2026, 11, 30);
// Levels 0 to 2 are open; level 3 has a database file with rows but no connection.
const QList<int> openLevels{0, 1, 2};

} // namespace

class TestStatisticsModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tree_data();
    void tree();
    void transitCountedUnderBothCategories();
    void levelWithoutJournalContributesNothing();
    void updateRecountsTheSameTree();
    void brokenTableIsReported();
    void expandedStateSurvivesReload();
    void expandedStateIsDataWithoutAView();
    void comboFilter_data();
    void comboFilter();
    void treeSnapshotForPrinting();

private:
    void insert(const Row &row);
    // Counted from the fixture rows as the statistics lay it out: per leaf, over every
    // category and open level unless the path names one.
    QPair<int, qint64> expected(std::optional<int> level, std::optional<QString> key,
                                std::optional<QString> abonent) const;
    QStringList expectedAbonents() const;
    void checkNode(const CStatisticsModel &model, const QModelIndex &index, std::optional<int> level,
                   std::optional<QString> key, std::optional<QString> abonent, const QVector<Type> &types, int depth);

    TestInstallation m_inst;
    QList<Row> m_rows;
};

void TestStatisticsModel::insert(const Row &row)
{
    // Level 3 is reached through its own "_closed" connection, a name the model does not use.
    QSqlDatabase db = QSqlDatabase::database(CJournalsManager::connectionName(row.level) + (row.level == 3 ? QStringLiteral("_closed") : QString()));
    QSqlQuery q(db);
    // Every row gets the same single created status; only dates, abonents and size vary.
    const QString status = QStringLiteral("01.11.2026 00:00:00\tСоздано\t ");
    if (row.table == QLatin1String("inputMessages")) {
        q.prepare(QStringLiteral("INSERT INTO inputMessages (messageId, dtCreated, dtReceived, title, sender, receivers, "
                                 "statuses, statusesLast, attaches, attachesCount, messageSize, priority, deadline) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // messageId comes from the number of rows recorded so far, which makes ids in the fixture
        // differ.
        for (const QVariant &v : {QVariant(QStringLiteral("id%1").arg(m_rows.size())), QVariant(row.created),
                                  QVariant(row.received), QVariant(QStringLiteral("Заголовок")), QVariant(row.sender),
                                  QVariant(row.receiver), QVariant(status), QVariant(QStringLiteral("Создано")),
                                  QVariant(QString()), QVariant(0), QVariant(row.size), QVariant(1), QVariant()})
            q.addBindValue(v);
    } else if (row.table == QLatin1String("outputMessages")) {
        q.prepare(QStringLiteral("INSERT INTO outputMessages (messageId, receiverFiltered, dtCreated, title, sender, "
                                 "receiver, statuses, statusesLast, attaches, attachesCount, messageSize, priority, "
                                 "deadline) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // Outgoing rows have no reception date, and receiverFiltered holds the lowercased
        // receiver.
        for (const QVariant &v : {QVariant(QStringLiteral("id%1").arg(m_rows.size())), QVariant(row.receiver.toLower()),
                                  QVariant(row.created), QVariant(QStringLiteral("Заголовок")), QVariant(row.sender),
                                  QVariant(row.receiver), QVariant(status), QVariant(QStringLiteral("Создано")),
                                  QVariant(QString()), QVariant(0), QVariant(row.size), QVariant(1), QVariant()})
            q.addBindValue(v);
    } else {
        q.prepare(QStringLiteral("INSERT INTO transitMessages (messageId, receiverFiltered, dtCreated, dtReceived, title, "
                                 "sender, receiver, statuses, statusesLast, attaches, attachesCount, messageSize, "
                                 "priority, deadline) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const QVariant &v : {QVariant(QStringLiteral("id%1").arg(m_rows.size())), QVariant(row.receiver.toLower()),
                                  QVariant(row.created), QVariant(row.received), QVariant(QStringLiteral("Заголовок")),
                                  QVariant(row.sender), QVariant(row.receiver), QVariant(status),
                                  QVariant(QStringLiteral("Создано")), QVariant(QString()), QVariant(0),
                                  QVariant(row.size), QVariant(1), QVariant()})
            q.addBindValue(v);
    }
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    // Recorded only after the insert succeeded, since QVERIFY2 returns on failure, so expected
    // sees exactly the stored rows.
    m_rows << row;
}

void TestStatisticsModel::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    // Each level gets its QSQLITE connection and the journal schema for that level; a non-empty
    // result is the error text.
    for (int level = 0; level < 4; ++level) {
        // The last level's database exists, but its journal is not open.
        const QString name = CJournalsManager::connectionName(level) + (level == 3 ? QStringLiteral("_closed") : QString());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_inst.path(QStringLiteral("journal%1.db").arg(level)));
        QVERIFY(db.open());
        const QString error = Journals::createJournalSchema(db, level);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    const QStringList names{QStringLiteral("Центр"), QStringLiteral("Узел-1"), QStringLiteral("Узел 2"),
                            QStringLiteral("Абонент с очень длинным именем для подсказки"),
                            QStringLiteral("<b>Узел</b>")};
    // Both ends of the period, just outside them, and inside.
    const QList<QDateTime> dates{QDateTime(QDate(2026, 10, 31), QTime(23, 59, 59)),
                                 QDateTime(periodFrom, QTime(0, 0, 0)), QDateTime(QDate(2026, 11, 15), QTime(12, 0)),
                                 QDateTime(periodTo, QTime(23, 59, 59)), QDateTime(QDate(2026, 12, 1), QTime(0, 0, 0))};
    const QStringList tables{QStringLiteral("inputMessages"), QStringLiteral("outputMessages"),
                             QStringLiteral("transitMessages")};
    // The 90 rows of a level go in one transaction.
    for (int level = 0; level < 4; ++level) {
        QSqlDatabase::database(CJournalsManager::connectionName(level) + (level == 3 ? QStringLiteral("_closed") : QString())).transaction();
        for (int i = 0; i < 90; ++i) {
            Row row;
            row.level = level;
            // Tables rotate input, output, transit, so each gets 30 rows per level.
            row.table = tables.at(i % 3);
            // Creation and reception fall in different places of the period, so that a
            // count by the wrong date column differs.
            row.received = dates.at((i * 7 + level) % dates.size());
            // E.g. i = 0 at level 0 is an inputMessages row received at index 0, 31 October,
            // outside the period, but created at index 1, 1 November, inside it; counting it by
            // creation would wrongly add it.
            row.created = dates.at((i * 3 + 2 * level + 1) % dates.size());
            row.sender = names.at((i + level) % names.size());
            row.receiver = names.at((i * 3 + 1) % names.size());
            // Sizes differ per row and per level, so a total built from the wrong rows shows.
            row.size = 100 * i + level + 1;
            insert(row);
        }
        QSqlDatabase::database(CJournalsManager::connectionName(level) + (level == 3 ? QStringLiteral("_closed") : QString())).commit();
    }
}

void TestStatisticsModel::cleanupTestCase()
{
    // Drops every connection made here so none outlives the test.
    for (const QString &name : QSqlDatabase::connectionNames())
        QSqlDatabase::removeDatabase(name);
}

QPair<int, qint64> TestStatisticsModel::expected(std::optional<int> level, std::optional<QString> key,
                                                 std::optional<QString> abonent) const
{
    const QDateTime from(periodFrom, QTime(0, 0, 0));
    const QDateTime to(periodTo, QTime(23, 59, 59));
    // Without a fixed category every key is tried, so one transit row can count twice, once as
    // incoming and once as outgoing.
    const QStringList keys = key ? QStringList{*key} : CStatisticsModel::categoryKeys();
    int count = 0;
    qint64 size = 0;
    for (const Row &row : m_rows) {
        if (!openLevels.contains(row.level) || (level && *level != row.level))
            continue;
        for (const QString &k : keys) {
            const bool output = k == QLatin1String("outputMessages");
            // Both transit keys read the transitMessages table.
            const QString table = k.startsWith(QLatin1String("transit")) ? QStringLiteral("transitMessages") : k;
            if (row.table != table)
                continue;
            // Outgoing rows are counted by creation date, all others by reception date, with both
            // ends of the period included.
            const QDateTime date = output ? row.created : row.received;
            if (date < from || date > to)
                continue;
            // Outgoing and transit outgoing rows belong to their receiver, the others to their
            // sender.
            const QString who = output || k == QLatin1String("transitMessagesOut") ? row.receiver : row.sender;
            if (abonent && *abonent != who)
                continue;
            ++count;
            size += row.size;
        }
    }
    return {count, size};
}

// The names with at least one counted row in the period, in locale-aware order, as the model
// should list abonent children.
QStringList TestStatisticsModel::expectedAbonents() const
{
    QStringList names;
    for (const QString &name : {QStringLiteral("Центр"), QStringLiteral("Узел-1"), QStringLiteral("Узел 2"),
                                QStringLiteral("Абонент с очень длинным именем для подсказки"),
                                QStringLiteral("<b>Узел</b>")}) {
        if (expected(std::nullopt, std::nullopt, name).first > 0)
            names << name;
    }
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
    return names;
}

void TestStatisticsModel::checkNode(const CStatisticsModel &model, const QModelIndex &index, std::optional<int> level,
                                    std::optional<QString> key, std::optional<QString> abonent,
                                    const QVector<Type> &types, int depth)
{
    // Each node narrows the path by its type: a category fixes the key, a secrecy node the level,
    // an abonent the name, and None changes nothing.
    const CStatisticsModel::Node *node = model.nodeAt(index);
    QVERIFY(node);
    switch (node->type) {
    case CStatisticsModel::Category:
        key = node->categoryKey;
        break;
    case CStatisticsModel::Secrecy:
        level = node->secrecyLevel;
        break;
    case CStatisticsModel::Abonent:
        abonent = node->name;
        break;
    case CStatisticsModel::None:
        break;
    }
    // The count is in column 1, the exact byte size in the tooltip of column 2 and its formatted
    // text as column 2's display.
    const auto figures = expected(level, key, abonent);
    const QString where = QStringLiteral("%1 (depth %2)").arg(node->name).arg(depth);
    QVERIFY2(index.siblingAtColumn(1).data().toInt() == figures.first,
             qPrintable(QStringLiteral("%1: %2 instead of %3").arg(where).arg(index.siblingAtColumn(1).data().toInt()).arg(figures.first)));
    QCOMPARE(index.siblingAtColumn(2).data(Qt::ToolTipRole).toString(), QStringLiteral("%1 байт").arg(figures.second));
    QCOMPARE(index.siblingAtColumn(2).data().toString(), Global::sizeText(figures.second));

    const int rows = model.rowCount(index);
    // At the last grouping depth every node must be a leaf.
    if (depth == types.size()) {
        QCOMPARE(rows, 0);
        return;
    }
    QStringList names;
    for (int row = 0; row < rows; ++row)
        names << model.index(row, 0, index).data().toString();
    switch (types.at(depth)) {
    case CStatisticsModel::Category:
        QCOMPARE(names, (QStringList{QStringLiteral("Входящие"), QStringLiteral("Исходящие"),
                                     QStringLiteral("Транзитные входящие"), QStringLiteral("Транзитные исходящие")}));
        break;
    case CStatisticsModel::Secrecy:
        // Four secrecy children are expected, level 3 among them though its journal is not open.
        QCOMPARE(names, (QStringList{QStringLiteral("Не секретно"), QStringLiteral("Конфиденциально"),
                                     QStringLiteral("Секретно"), QStringLiteral("Сов. секретно")}));
        break;
    default:
        QCOMPARE(names, expectedAbonents());
        break;
    }
    for (int row = 0; row < rows; ++row) {
        checkNode(model, model.index(row, 0, index), level, key, abonent, types, depth + 1);
        // Stops the recursion at the first failure so one mistake does not flood the log.
        if (QTest::currentTestFailed())
            return;
    }
}

void TestStatisticsModel::tree_data()
{
    QTest::addColumn<Type>("t0");
    QTest::addColumn<Type>("t1");
    QTest::addColumn<Type>("t2");
    QTest::newRow("none") << CStatisticsModel::None << CStatisticsModel::None << CStatisticsModel::None;
    QTest::newRow("category") << CStatisticsModel::Category << CStatisticsModel::None << CStatisticsModel::None;
    QTest::newRow("secrecy") << CStatisticsModel::Secrecy << CStatisticsModel::None << CStatisticsModel::None;
    QTest::newRow("abonent") << CStatisticsModel::Abonent << CStatisticsModel::None << CStatisticsModel::None;
    QTest::newRow("category, secrecy, abonent")
        << CStatisticsModel::Category << CStatisticsModel::Secrecy << CStatisticsModel::Abonent;
    QTest::newRow("abonent, category") << CStatisticsModel::Abonent << CStatisticsModel::Category << CStatisticsModel::None;
    QTest::newRow("secrecy, abonent, category")
        << CStatisticsModel::Secrecy << CStatisticsModel::Abonent << CStatisticsModel::Category;
    // None entries are dropped, so this row groups by secrecy then category, with no empty level
    // between.
    QTest::newRow("gap in the middle") << CStatisticsModel::Secrecy << CStatisticsModel::None << CStatisticsModel::Category;
}

void TestStatisticsModel::tree()
{
    QFETCH(Type, t0);
    QFETCH(Type, t1);
    QFETCH(Type, t2);
    CStatisticsModel model;
    // The tester checks the model's index and signal rules for the whole test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.load(periodFrom, periodTo, t0, t1, t2), QString());
    QVector<Type> types;
    for (Type t : {t0, t1, t2}) {
        if (t != CStatisticsModel::None)
            types << t;
    }
    // A single root row "Все" holds the totals.
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex root = model.index(0, 0);
    QCOMPARE(root.data().toString(), QStringLiteral("Все"));
    // Guards against a fixture where nothing falls in the period, which would let every comparison
    // pass on zeros.
    QVERIFY(expected(std::nullopt, std::nullopt, std::nullopt).first > 0);
    checkNode(model, root, std::nullopt, std::nullopt, std::nullopt, types, 0);
}

void TestStatisticsModel::transitCountedUnderBothCategories()
{
    // A level 1 transit row whose sender and receiver occur nowhere else, so their abonent nodes
    // hold only it.
    Row row{1, QStringLiteral("transitMessages"), QDateTime(QDate(2026, 11, 10), QTime(8, 0)),
            QDateTime(QDate(2026, 11, 10), QTime(9, 0)), QStringLiteral("Транзит-А"), QStringLiteral("Транзит-Б"), 777};
    insert(row);
    CStatisticsModel model;
    QCOMPARE(model.load(periodFrom, periodTo, CStatisticsModel::Abonent, CStatisticsModel::Category,
                        CStatisticsModel::None),
             QString());
    // Returns count and size tooltip of the category child at categoryRow under the named abonent,
    // or -1 and an empty text if that abonent is missing.
    auto figures = [&](const QString &abonent, int categoryRow) {
        const QModelIndex root = model.index(0, 0);
        for (int i = 0; i < model.rowCount(root); ++i) {
            const QModelIndex node = model.index(i, 0, root);
            if (node.data().toString() == abonent) {
                const QModelIndex leaf = model.index(categoryRow, 0, node);
                return qMakePair(leaf.siblingAtColumn(1).data().toInt(),
                                 leaf.siblingAtColumn(2).data(Qt::ToolTipRole).toString());
            }
        }
        return qMakePair(-1, QString());
    };
    const QString size = QStringLiteral("777 байт");
    QCOMPARE(figures(QStringLiteral("Транзит-А"), 2), qMakePair(1, size)); // transit incoming, by sender
    // Category rows 2 and 3 are transit incoming and transit outgoing.
    QCOMPARE(figures(QStringLiteral("Транзит-А"), 3), qMakePair(0, QStringLiteral("0 байт")));
    QCOMPARE(figures(QStringLiteral("Транзит-Б"), 3), qMakePair(1, size)); // transit outgoing, by receiver
    QCOMPARE(figures(QStringLiteral("Транзит-Б"), 2), qMakePair(0, QStringLiteral("0 байт")));
    // Without abonents the message is under both transit categories.
    QCOMPARE(model.load(periodFrom, periodTo, CStatisticsModel::Category, CStatisticsModel::None, CStatisticsModel::None),
             QString());
    const QModelIndex root = model.index(0, 0);
    // Grouped by category alone, the transit incoming count matches expected, and the transit
    // outgoing count equals it because both read the same rows.
    QCOMPARE(model.index(2, 1, root).data().toInt(), expected(std::nullopt, QStringLiteral("transitMessagesInp"), std::nullopt).first);
    QCOMPARE(model.index(3, 1, root).data().toInt(), model.index(2, 1, root).data().toInt());
    // The row leaves both m_rows and the database, so later tests see the original fixture.
    m_rows.removeLast();
    QSqlQuery q(QSqlDatabase::database(CJournalsManager::connectionName(1)));
    QVERIFY(q.exec(QStringLiteral("DELETE FROM transitMessages WHERE sender = 'Транзит-А'")));
}

void TestStatisticsModel::levelWithoutJournalContributesNothing()
{
    CStatisticsModel model;
    QCOMPARE(model.load(periodFrom, periodTo, CStatisticsModel::Secrecy, CStatisticsModel::None, CStatisticsModel::None),
             QString());
    const QModelIndex root = model.index(0, 0);
    // Four secrecy rows, the last for level 3, which counts zero.
    QCOMPARE(model.rowCount(root), 4);
    QCOMPARE(model.index(3, 1, root).data().toInt(), 0);
    // The closed level's file does hold rows of the period.
    QSqlQuery q(QSqlDatabase::database(CJournalsManager::connectionName(3) + QStringLiteral("_closed")));
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM inputMessages WHERE dtReceived >= '2026-11-01' AND dtReceived < '2026-12-01'")));
    QVERIFY(q.next());
    QVERIFY(q.value(0).toInt() > 0);
    int sum = 0;
    for (int i = 0; i < 3; ++i)
        sum += model.index(i, 1, root).data().toInt();
    // The root total equals the sum of the three open levels.
    QCOMPARE(root.siblingAtColumn(1).data().toInt(), sum);
}

void TestStatisticsModel::updateRecountsTheSameTree()
{
    CStatisticsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.load(periodFrom, periodTo, CStatisticsModel::Category, CStatisticsModel::Secrecy,
                        CStatisticsModel::None),
             QString());
    // The root total before the new row.
    const int before = model.index(0, 1).data().toInt();
    Row row{2, QStringLiteral("outputMessages"), QDateTime(QDate(2026, 11, 20), QTime(10, 0)), QDateTime(),
            QStringLiteral("Центр"), QStringLiteral("Узел-1"), 5000};
    insert(row);
    // update recounts in place: the spy checks that data changed, and the tester that the
    // structure stays consistent.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QCOMPARE(model.update(periodFrom, periodTo), QString());
    QVERIFY(!changed.isEmpty());
    QCOMPARE(model.index(0, 1).data().toInt(), before + 1);
    // Output is category row 1, and its secrecy child 2 is level 2.
    const QModelIndex output = model.index(1, 0, model.index(0, 0));
    QCOMPARE(model.index(2, 1, output).data().toInt(), expected(2, QStringLiteral("outputMessages"), std::nullopt).first);
}

void TestStatisticsModel::brokenTableIsReported()
{
    QSqlDatabase db = QSqlDatabase::database(CJournalsManager::connectionName(2));
    QSqlQuery q(db);
    // With outputMessages renamed at level 2, every query on it fails.
    QVERIFY(q.exec(QStringLiteral("ALTER TABLE outputMessages RENAME TO outputMessagesAway")));
    CStatisticsModel model;
    const QString abonents = model.load(periodFrom, periodTo, CStatisticsModel::Abonent, CStatisticsModel::None,
                                        CStatisticsModel::None);
    const QString figures = model.load(periodFrom, periodTo, CStatisticsModel::Category, CStatisticsModel::None,
                                       CStatisticsModel::None);
    // Restored before comparing, so a failed comparison cannot leave the table renamed for later
    // tests.
    QVERIFY(q.exec(QStringLiteral("ALTER TABLE outputMessagesAway RENAME TO outputMessages")));
    // Reading abonents names the failing level; counting reports only a general error.
    QCOMPARE(abonents, QStringLiteral("Не удалось прочитать перечень абонентов из журналов (Уровень секретности журнала - 2)"));
    QCOMPARE(figures, QStringLiteral("Ошибка подсчета статистики"));
}

void TestStatisticsModel::expandedStateSurvivesReload()
{
    CStatisticsModel model;
    QTreeView view;
    view.setModel(&model);
    QCOMPARE(model.load(periodFrom, periodTo, CStatisticsModel::Category, CStatisticsModel::Secrecy,
                        CStatisticsModel::None),
             QString());
    // With nothing saved yet, loadState expands only the root.
    QCOMPARE(model.loadState(&view), QString()); // nothing saved yet: the default
    const QModelIndex root = model.index(0, 0);
    QVERIFY(view.isExpanded(root));
    // Opens the third category.
    view.expand(model.index(2, 0, root));
    QCOMPARE(model.saveState(&view), QString());
    QCOMPARE(model.load(periodFrom, periodTo, CStatisticsModel::Category, CStatisticsModel::Secrecy,
                        CStatisticsModel::None),
             QString());
    // A reload builds new nodes, which start collapsed.
    QVERIFY(!view.isExpanded(model.index(2, 0, model.index(0, 0))));
    QCOMPARE(model.loadState(&view), QString());
    QVERIFY(view.isExpanded(model.index(0, 0)));
    QVERIFY(view.isExpanded(model.index(2, 0, model.index(0, 0))));
    QVERIFY(!view.isExpanded(model.index(1, 0, model.index(0, 0))));
}

// The open branches are keys of nodes: they outlive the nodes, find them again after a
// reload by their names, and need no view.
void TestStatisticsModel::expandedStateIsDataWithoutAView()
{
    CStatisticsModel model;
    QCOMPARE(model.load(periodFrom, periodTo, CStatisticsModel::Category, CStatisticsModel::Secrecy,
                        CStatisticsModel::None),
             QString());
    // After a load the expanded set is the default, the root alone.
    QCOMPARE(model.expandedNodes(), QList<const CStatisticsModel::Node *>{model.root()});
    const CStatisticsModel::Node *category = model.root()->children.at(2);
    const CStatisticsModel::Node *level = category->children.at(1);
    // Keys of the third category and of its second secrecy child.
    model.setExpandedKeys({CStatisticsModel::nodeKey(category), CStatisticsModel::nodeKey(level)});

    // Another grouping keeps the categories but not their children.
    QCOMPARE(model.load(periodFrom, periodTo, CStatisticsModel::Category, CStatisticsModel::None,
                        CStatisticsModel::None),
             QString());
    QCOMPARE(model.expandedNodes(), QList<const CStatisticsModel::Node *>{model.root()->children.at(2)});
    QCOMPARE(model.load(periodFrom, periodTo, CStatisticsModel::Category, CStatisticsModel::Secrecy,
                        CStatisticsModel::None),
             QString());
    const CStatisticsModel::Node *again = model.root()->children.at(2);
    // The child's key matches again once secrecy grouping is back.
    QCOMPARE(model.expandedNodes(), (QList<const CStatisticsModel::Node *>{again, again->children.at(1)}));

    // An empty state is a state: nothing opens, not even the root.
    model.setExpandedKeys({});
    QVERIFY(model.expandedNodes().isEmpty());
    // The default stays available whatever state has been set.
    QCOMPARE(model.defaultExpandedNodes(), QList<const CStatisticsModel::Node *>{model.root()});
}

void TestStatisticsModel::comboFilter_data()
{
    // Types already used at higher levels, and the texts the filter should offer next.
    QTest::addColumn<QList<Type>>("used");
    QTest::addColumn<QStringList>("offered");
    const QString none = QStringLiteral("Не выбрано"), category = QStringLiteral("Каталоги сообщений"),
                  secrecy = QStringLiteral("Секретность"), abonent = QStringLiteral("Отправитель/Получатель");
    QTest::newRow("first level") << QList<Type>{} << QStringList{none, category, secrecy, abonent};
    QTest::newRow("under category") << QList<Type>{CStatisticsModel::Category} << QStringList{none, secrecy, abonent};
    QTest::newRow("under abonent, secrecy")
        << QList<Type>{CStatisticsModel::Abonent, CStatisticsModel::Secrecy} << QStringList{none, category};
    // None as a used type hides nothing.
    QTest::newRow("under nothing chosen") << QList<Type>{CStatisticsModel::None} << QStringList{none, category, secrecy, abonent};
}

void TestStatisticsModel::comboFilter()
{
    QFETCH(QList<Type>, used);
    QFETCH(QStringList, offered);
    CStatistcsComboboxModel source;
    CStatisticsComboboxFilter filter;
    QAbstractItemModelTester sourceTester(&source, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester filterTester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
    filter.setSourceModel(&source);
    filter.setUsedTypes(used);
    QStringList texts;
    for (int row = 0; row < filter.rowCount(); ++row) {
        const QModelIndex index = filter.index(row, 0);
        texts << index.data().toString();
        // The type in UserRole must give the displayed text.
        QCOMPARE(CStatisticsModel::typeText(Type(index.data(Qt::UserRole).toInt())), texts.last());
    }
    QCOMPARE(texts, offered);
}

void TestStatisticsModel::treeSnapshotForPrinting()
{
    CStatisticsModel model;
    QCOMPARE(model.load(periodFrom, periodTo, CStatisticsModel::Category, CStatisticsModel::Secrecy,
                        CStatisticsModel::None),
             QString());
    PrintingSource source;
    source.model = &model;
    source.kind = JournalKind::Statistics;
    const PrintingSnapshot snapshot = JournalsPrint::takeSnapshot(source);
    QCOMPARE(snapshot.title, QStringLiteral("Статистика"));
    QCOMPARE(snapshot.headers, (QStringList{QStringLiteral("Категория"), QStringLiteral("Количество"), QStringLiteral("Размер")}));
    // One root, four categories and four secrecy levels under each, in depth-first order.
    QCOMPARE(snapshot.rows.size(), 1 + 4 + 4 * 4);
    QCOMPARE(snapshot.rows.at(0).at(0), QStringLiteral("Все"));
    QCOMPARE(snapshot.rows.at(1).at(0), QStringLiteral("Входящие"));
    QCOMPARE(snapshot.rows.at(2).at(0), QStringLiteral("Не секретно"));
    // Depths follow the tree: root 0, its first category 1, that category's first level 2.
    QCOMPARE(snapshot.depths.mid(0, 3), (QVector<int>{0, 1, 2}));
    // The snapshot holds counts as text, so the root's must equal the full expected count as a
    // number string.
    QCOMPARE(snapshot.rows.at(0).at(1), QString::number(expected(std::nullopt, std::nullopt, std::nullopt).first));
}

QTEST_MAIN(TestStatisticsModel)
#include "tst_statisticsmodel.moc"
