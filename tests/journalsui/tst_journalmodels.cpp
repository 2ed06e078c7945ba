/*
 * Tests the journal models against rows seeded through JournalFixture into the databases of a test
 * installation. The cases cover column headers, displayed texts, one-day period bounds, loading
 * all four levels with one of them failing, incremental and full reloads, sorting through the
 * filter proxy, secrecy colouring and the HTML built by JournalDetails. initTestCase opens the
 * journals manager once, init empties every table before each test, and cleanupTestCase deletes
 * the manager. Most tests wrap the model in QAbstractItemModelTester, so a broken model signal or
 * index fails the test.
 */
#include "core/global.h"
#include "core/log.h"
#include "messages/cmessage.h"
#include "journalsui/cjournalfilter.h"
#include "journalsui/cjournalmessagesmodel.h"
#include "journalsui/cjournalusersactionsmodel.h"
#include "journalsui/journaldetails.h"
#include "tests/journalsui/journalfixture.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QTextDocument>
#include <QtTest>
#include <memory>

using namespace JournalFixture;

// Registers JournalKind so it can serve as a data-driven column type for QFETCH.
Q_DECLARE_METATYPE(JournalKind)

namespace {

// Secrecy names indexed by level 0 to 3, and the secrecy column shows the entry for the row's
// level. For example, a row at level 2 shows 'Секретно'.
const QStringList names = {QStringLiteral("Несекретно"), QStringLiteral("Для служебного пользования"),
                           QStringLiteral("Секретно"), QStringLiteral("Совершенно секретно")};
// The single day that every one-day load uses. It matches the default dates in Message, so default
// rows fall inside it.
const QDate day(2026, 12, 10);

QString table(JournalKind kind)
{
    switch (kind) {
    case JournalKind::Input:
        return QStringLiteral("inputMessages");
    case JournalKind::Output:
        return QStringLiteral("outputMessages");
    // Any kind other than Input or Output maps to the transit table, including Actions. Action
    // rows are written with insertAction instead.
    default:
        return QStringLiteral("transitMessages");
    }
}

std::unique_ptr<CJournalModel> makeModel(JournalKind kind)
{
    std::unique_ptr<CJournalModel> model;
    switch (kind) {
    case JournalKind::Input:
        model.reset(new CJournalInputMessagesModel);
        break;
    case JournalKind::Output:
        model.reset(new CJournalOutputMessagesModel);
        break;
    case JournalKind::Transit:
        model.reset(new CJournalTransitMessagesModel);
        break;
    // Actions, and any other kind not listed, get the users' actions model.
    default:
        model.reset(new CJournalUsersActionsModel);
        break;
    }
    // Set before any load so the secrecy column has names to show.
    model->setSecrecyNames(names);
    return model;
}

// Renders the HTML through QTextDocument and returns the visible text. Escaped markup such as
// &lt;b&gt; therefore comes back as a literal <b>.
QString plain(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

QString logText()
{
    // Reads the whole log file. An unreadable file gives an empty string, so the contains checks
    // fail instead of passing by accident.
    QFile log(Global::logFilePath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace

class TestJournalModels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void headers_data();
    void headers();
    void displayValues_data();
    void displayValues();
    void periodBounds_data();
    void periodBounds();
    void everyLevelAndAFailingOne();
    void onlyNewRows();
    void fullReloadAfterStatusUpdate();
    void sorting_data();
    void sorting();
    void secrecyColours();
    void detailsEscapeMarkup();
    void detailsRejectMalformedTables_data();
    void detailsRejectMalformedTables();
    void actionDetails();

private:
    // Supplies the installation the journals live in. It is switched to in-process use before the
    // manager opens.
    TestInstallation m_inst;
};

void TestJournalModels::initTestCase()
{
    // The installation must be valid and selected before open, because open creates the per-level
    // connections that every fixture helper looks up.
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    QVERIFY(CJournalsManager::instance()->open());
}

void TestJournalModels::init()
{
    // Qt calls init before each test function and before each data row, so every row starts from
    // empty tables.
    clearAll();
}

void TestJournalModels::cleanupTestCase()
{
    // Deletes the manager singleton that instance() created in initTestCase.
    CJournalsManager::deleteInstance();
}

void TestJournalModels::headers_data()
{
    QTest::addColumn<JournalKind>("kind");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("toolTip");
    // Input and transit have 12 columns and actions have 4. Output has one column fewer, with its
    // title at column 1 instead of 2 and its secrecy at 10 instead of 11.
    QTest::newRow("in created") << JournalKind::Input << 12 << 0 << "Дата/Время создания" << "Дата/Время создания сообщения отправителем";
    QTest::newRow("in received") << JournalKind::Input << 12 << 1 << "Дата/Время получения" << "Дата/Время получения сообщения";
    QTest::newRow("in receivers") << JournalKind::Input << 12 << 4 << "Получатели" << "Получатели сообщения";
    QTest::newRow("in secrecy") << JournalKind::Input << 12 << 11 << "Секретность" << "Уровень секретности сообщения";
    QTest::newRow("out title") << JournalKind::Output << 11 << 1 << "Заголовок" << "Заголовок сообщения";
    QTest::newRow("out receiver") << JournalKind::Output << 11 << 3 << "Получатель" << "Получатель сообщения";
    QTest::newRow("out status") << JournalKind::Output << 11 << 4 << "Статус" << "Актуальный статус сообщения";
    QTest::newRow("out deadline") << JournalKind::Output << 11 << 9 << "Крайний срок" << "Крайний срок для обработки сообщения";
    QTest::newRow("out secrecy") << JournalKind::Output << 11 << 10 << "Секретность" << "Уровень секретности сообщения";
    QTest::newRow("transit receiver") << JournalKind::Transit << 12 << 4 << "Получатель" << "Получатель сообщения";
    QTest::newRow("transit attaches") << JournalKind::Transit << 12 << 6 << "Вложения" << "Файлы, прикрепленные к сообщению";
    QTest::newRow("transit id") << JournalKind::Transit << 12 << 8 << "id сообщения" << "Идентификатор сообщения";
    QTest::newRow("actions date") << JournalKind::Actions << 4 << 0 << "Дата/Время" << "Дата/Время события";
    QTest::newRow("actions user") << JournalKind::Actions << 4 << 1 << "Пользователь"
                                  << "Пользователь в операционной системе, совершивший действие";
    QTest::newRow("actions secrecy") << JournalKind::Actions << 4 << 3 << "Секретность"
                                     << "Уровень секретности в котором было совершено действие";
}

void TestJournalModels::headers()
{
    QFETCH(JournalKind, kind);
    QFETCH(int, columns);
    QFETCH(int, column);
    QFETCH(QString, header);
    QFETCH(QString, toolTip);
    // Headers are checked without loading any rows, so they must come from the model itself.
    auto model = makeModel(kind);
    QCOMPARE(model->columnCount(), columns);
    QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), header);
    QCOMPARE(model->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString(), toolTip);
}

void TestJournalModels::displayValues_data()
{
    QTest::addColumn<JournalKind>("kind");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::newRow("in created") << JournalKind::Input << 0 << "10.12.2026 08:30:15";
    QTest::newRow("in received") << JournalKind::Input << 1 << "10.12.2026 09:05:00";
    QTest::newRow("in title") << JournalKind::Input << 2 << "Сводка";
    QTest::newRow("in receivers") << JournalKind::Input << 4 << "Север; Юг";
    QTest::newRow("in status") << JournalKind::Input << 5 << "Доставлено";
    QTest::newRow("in attaches") << JournalKind::Input << 6 << "2 шт.";
    QTest::newRow("in size") << JournalKind::Input << 7 << Global::sizeText(4096);
    QTest::newRow("in id") << JournalKind::Input << 8 << "id-7";
    QTest::newRow("in priority") << JournalKind::Input << 9 << CMessage::priorityName(2);
    QTest::newRow("in deadline") << JournalKind::Input << 10 << "11.12.2026 18:00:00";
    QTest::newRow("in secrecy") << JournalKind::Input << 11 << "Секретно";
    QTest::newRow("out title") << JournalKind::Output << 1 << "Сводка";
    QTest::newRow("out receiver") << JournalKind::Output << 3 << "Север; Юг";
    QTest::newRow("out secrecy") << JournalKind::Output << 10 << "Секретно";
    QTest::newRow("transit received") << JournalKind::Transit << 1 << "10.12.2026 09:05:00";
    QTest::newRow("actions date") << JournalKind::Actions << 0 << "10.12.2026 08:30:15";
    QTest::newRow("actions user") << JournalKind::Actions << 1 << "operator";
    QTest::newRow("actions action") << JournalKind::Actions << 2 << "Запуск программы";
    QTest::newRow("actions secrecy") << JournalKind::Actions << 3 << "Секретно";
}

void TestJournalModels::displayValues()
{
    QFETCH(JournalKind, kind);
    QFETCH(int, column);
    QFETCH(QString, text);
    // The 250 ms part shows that the display drops milliseconds: 08:30:15.250 appears as
    // 10.12.2026 08:30:15.
    const QDateTime created(day, QTime(8, 30, 15, 250));
    if (kind == JournalKind::Actions) {
        // Written at level 2, so the secrecy column must read names[2], 'Секретно'.
        QVERIFY(insertAction(2, created, QStringLiteral("Запуск программы")));
    } else {
        Message m;
        m.messageId = QStringLiteral("id-7");
        m.created = created;
        m.title = QStringLiteral("Сводка");
        // A semicolon list is stored as is. Both the input receivers column and the output
        // receiver column show it unchanged.
        m.receivers = QStringLiteral("Север; Юг");
        m.statusesLast = QStringLiteral("Доставлено");
        m.attachesCount = 2;
        m.size = 4096;
        m.priority = 2;
        m.deadline = QDateTime(day.addDays(1), QTime(18, 0));
        QVERIFY(insert(2, table(kind), m));
    }
    auto model = makeModel(kind);
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // After the two dates come four flags choosing levels 0 to 3, then a flag asking only for rows
    // not yet loaded. An empty return string means no level failed.
    QCOMPARE(model->load(day, day, true, true, true, true, false), QString());
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, column).data().toString(), text);
}

void TestJournalModels::periodBounds_data()
{
    QTest::addColumn<JournalKind>("kind");
    QTest::addColumn<QDateTime>("created");
    QTest::addColumn<QDateTime>("received");
    QTest::addColumn<bool>("shown");
    // The day's boundaries to the millisecond: first is 00:00:00.000 and last is 23:59:59.999,
    // with before and after one millisecond outside them.
    const QDateTime first(day, QTime(0, 0, 0, 0));
    const QDateTime last(day, QTime(23, 59, 59, 999));
    const QDateTime before = first.addMSecs(-1);
    const QDateTime after = last.addMSecs(1);
    const QDateTime noon(day, QTime(12, 0));
    // Output rows and actions are filtered on their creation or action time alone, so a single ms
    // outside the day hides the row.
    for (JournalKind kind : {JournalKind::Output, JournalKind::Actions}) {
        const char *name = kind == JournalKind::Output ? "out" : "actions";
        QTest::addRow("%s first ms", name) << kind << first << QDateTime() << true;
        QTest::addRow("%s last ms", name) << kind << last << QDateTime() << true;
        QTest::addRow("%s ms before", name) << kind << before << QDateTime() << false;
        QTest::addRow("%s ms after", name) << kind << after << QDateTime() << false;
    }
    // Input and transit are filtered on received time. A row created three days earlier still
    // shows when received at 00:00:00.000 of the day. A row created at noon is hidden when
    // received one ms after the day ends.
    for (JournalKind kind : {JournalKind::Input, JournalKind::Transit}) {
        const char *name = kind == JournalKind::Input ? "in" : "transit";
        QTest::addRow("%s received first ms", name) << kind << before.addDays(-3) << first << true;
        QTest::addRow("%s received last ms", name) << kind << noon << last << true;
        QTest::addRow("%s received ms before", name) << kind << before.addDays(-3) << before << false;
        QTest::addRow("%s created in, received ms after", name) << kind << noon << after << false;
        QTest::addRow("%s created before, received in", name) << kind << before.addDays(-1) << noon << true;
    }
}

void TestJournalModels::periodBounds()
{
    QFETCH(JournalKind, kind);
    QFETCH(QDateTime, created);
    QFETCH(QDateTime, received);
    QFETCH(bool, shown);
    if (kind == JournalKind::Actions) {
        QVERIFY(insertAction(0, created, QStringLiteral("Действие")));
    } else {
        Message m;
        m.created = created;
        m.received = received;
        QVERIFY(insert(0, table(kind), m));
    }
    auto model = makeModel(kind);
    // Only level 0 is loaded, which is where the row was written.
    QCOMPARE(model->load(day, day, true, false, false, false, false), QString());
    QCOMPARE(model->rowCount(), shown ? 1 : 0);
}

void TestJournalModels::everyLevelAndAFailingOne()
{
    for (int level = 0; level < 4; ++level) {
        Message m;
        m.messageId = QStringLiteral("level-%1").arg(level);
        // One default row per level, all dated inside the day.
        QVERIFY(insert(level, table(JournalKind::Input), m));
    }
    CJournalInputMessagesModel model;
    model.setSecrecyNames(names);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.load(day, day, true, true, true, true, false), QString());
    QStringList levels;
    for (int row = 0; row < model.rowCount(); ++row)
        levels << model.index(row, 11).data().toString();
    // Rows come back in level order, so the secrecy column lists names[0] through names[3].
    QCOMPARE(levels, names);

    // With the level 1 flag false, only levels 0, 2 and 3 load, giving three rows.
    QCOMPARE(model.load(day, day, true, false, true, true, false), QString());
    QCOMPARE(model.rowCount(), 3);

    // A level whose table cannot be read is reported; the others are loaded all the same.
    QVERIFY(exec(3, QStringLiteral("ALTER TABLE inputMessages RENAME TO inputMessagesAside")));
    const QString error = model.load(day, day, true, true, true, true, false);
    // The table name is restored right after the load, so later tests and clearAll still find the
    // table at level 3.
    QVERIFY(exec(3, QStringLiteral("ALTER TABLE inputMessagesAside RENAME TO inputMessages")));
    // The returned error ends with a newline. The log holds the same sentence followed by '. ' and
    // further text.
    QCOMPARE(error, QStringLiteral("Не удалось прочитать данные из журнала 'Входящие сообщения' (Уровень секретности журнала - 3)\n"));
    // Levels 0 to 2 still load one row each, and the failed level 3 adds none.
    QCOMPARE(model.rowCount(), 3);
    QVERIFY(logText().contains(QStringLiteral("Не удалось прочитать данные из журнала 'Входящие сообщения' (Уровень секретности журнала - 3). ")));
}

void TestJournalModels::onlyNewRows()
{
    Message m;
    // The same default message is written at levels 0 and 2, and the load still gives two rows.
    QVERIFY(insert(0, table(JournalKind::Output), m));
    QVERIFY(insert(2, table(JournalKind::Output), m));
    CJournalOutputMessagesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.load(day, day, true, true, true, true, false), QString());
    QCOMPARE(model.rowCount(), 2);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    m.messageId = QStringLiteral("new-0");
    QVERIFY(insert(0, table(JournalKind::Output), m));
    m.messageId = QStringLiteral("new-2");
    QVERIFY(insert(2, table(JournalKind::Output), m));
    // The last flag asks for new rows only. Both new rows arrive in a single rowsInserted,
    // appended after the two held rows with no reset, level 0 before level 2.
    QCOMPARE(model.load(day, day, true, true, true, true, true), QString());
    QCOMPARE(resets.count(), 0);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), 4);
    // Column 7 of the output model shows the message id.
    QCOMPARE(model.index(2, 7).data().toString(), QStringLiteral("new-0"));
    QCOMPARE(model.index(3, 7).data().toString(), QStringLiteral("new-2"));

    // Nothing new: nothing added twice.
    QCOMPARE(model.load(day, day, true, true, true, true, true), QString());
    // A second incremental load finds nothing past what is already held. The count stays at 4 and
    // there is still no reset.
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(resets.count(), 0);
}

void TestJournalModels::fullReloadAfterStatusUpdate()
{
    Message m;
    m.messageId = QStringLiteral("watched");
    QVERIFY(insert(1, table(JournalKind::Transit), m));
    CJournalTransitMessagesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.load(day, day, true, true, true, true, false), QString());
    // Column 5 shows statusesLast, here the default 'Создано'.
    QCOMPARE(model.index(0, 5).data().toString(), QStringLiteral("Создано"));

    // A status appended in another level's journal changes a row already shown.
    QVERIFY(exec(1, QStringLiteral("UPDATE transitMessages SET statusesLast = :last WHERE messageId = :id"),
                 {{QStringLiteral(":last"), QStringLiteral("Доставлено")}, {QStringLiteral(":id"), QStringLiteral("watched")}}));
    // The spy is attached after the update, so it counts only what the next load emits.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // Even with only-new requested, a changed row already shown triggers exactly one model reset
    // instead of an insert. The row count stays at 1.
    QCOMPARE(model.load(day, day, true, true, true, true, true), QString());
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 5).data().toString(), QStringLiteral("Доставлено"));
}

void TestJournalModels::sorting_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");
    // Each order differs from the order of the shown texts.
    QTest::newRow("created") << 0 << QStringList{"b", "a", "c"};
    // Sizes of 10 bytes, 2048 and 1048576 compare as numbers: a, b, c.
    QTest::newRow("size") << 6 << QStringList{"a", "b", "c"};
    // Counts of 12, 2 and 3 sort numerically to b, c, a. As text, '12' would come before '2'.
    QTest::newRow("attach count") << 5 << QStringList{"b", "c", "a"};
    // Levels 0, 1 and 3 sort by level, giving a, b, c. Sorting by the name text would give b, a,
    // c.
    QTest::newRow("secrecy") << 10 << QStringList{"a", "b", "c"};
    // 'Альфа', 'бета' and 'Гамма' sort without regard to case to give c, a, b. A case-sensitive
    // order would put 'бета' last.
    QTest::newRow("title as text") << 1 << QStringList{"c", "a", "b"};
}

void TestJournalModels::sorting()
{
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    struct Spec
    {
        const char *id;
        int level;
        QDateTime created;
        qint64 size;
        int count;
        const char *title;
    };
    // Each spec differs in level, time, size, attachment count and title, so every tested column
    // yields its own order.
    const Spec specs[] = {
        {"a", 0, QDateTime(day, QTime(9, 0)), 10, 12, "бета"},
        {"b", 1, QDateTime(day.addDays(-20), QTime(10, 0)), 2048, 2, "Гамма"},
        {"c", 3, QDateTime(day.addDays(1), QTime(8, 0)), 1048576, 3, "Альфа"},
    };
    for (const Spec &s : specs) {
        Message m;
        m.messageId = QLatin1String(s.id);
        m.created = s.created;
        m.size = s.size;
        m.attachesCount = s.count;
        m.title = QString::fromUtf8(s.title);
        QVERIFY(insert(s.level, table(JournalKind::Output), m));
    }
    CJournalOutputMessagesModel model;
    model.setSecrecyNames(names);
    CJournalOutputMessagesFilter filter;
    filter.setSourceModel(&model);
    QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The period runs from 30 days before the day to the day after, so all three creation times
    // fall inside it.
    QCOMPARE(model.load(day.addDays(-30), day.addDays(1), true, true, true, true, false), QString());
    // Sorting is applied on the filter proxy. Its rows are then read back by message id in column
    // 7.
    filter.sort(column, Qt::AscendingOrder);
    QStringList order;
    for (int row = 0; row < filter.rowCount(); ++row)
        order << filter.index(row, 7).data().toString();
    QCOMPARE(order, ascending);
}

void TestJournalModels::secrecyColours()
{
    QVERIFY(insertAction(2, QDateTime(day, QTime(9, 0)), QStringLiteral("Действие")));
    CJournalUsersActionsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.load(day, day, true, true, true, true, false), QString());
    // Before setDisplayColor is called, the background role holds no value.
    QVERIFY(!model.index(0, 1).data(Qt::BackgroundRole).isValid());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Switching colours on must emit exactly one dataChanged. The level 2 row then carries the
    // background compared below.
    model.setDisplayColor(true);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.index(0, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(QStringLiteral("#88ffffd2")));
}

void TestJournalModels::detailsEscapeMarkup()
{
    Message m;
    // The title mixes tags, an ampersand, an image element and a literal '%2'. The plain text must
    // still contain it exactly as written.
    m.title = QStringLiteral("<b>Жирный</b> & <img src='x'> %2");
    m.sender = QStringLiteral("<i>Центр</i>");
    // One attachment line with name, size text and a third field, separated by tabs and ending in
    // a newline. The name carries markup.
    m.attaches = QStringLiteral("<a href='x'>файл</a>.pdf\t1 КБайт\t0123\n");
    m.attachesCount = 1;
    QVERIFY(insert(0, table(JournalKind::Input), m));
    CJournalInputMessagesModel model;
    QCOMPARE(model.load(day, day, true, true, true, true, false), QString());
    const QString html = JournalDetails::messageHtml(model, 0);
    // No raw <b> survives in the HTML, while the plain text shows the tags as typed, so markup is
    // escaped and not stripped.
    QVERIFY(!html.contains(QStringLiteral("<b>")));
    const QString text = plain(html);
    QVERIFY2(text.contains(m.title), qPrintable(text));
    QVERIFY(text.contains(m.sender));
    QVERIFY(text.contains(QStringLiteral("<a href='x'>файл</a>.pdf")));
    QVERIFY(text.contains(QStringLiteral("Дата получения:")));
    // 'Не задан' is expected for the default Message, whose deadline is null.
    QVERIFY(text.contains(QStringLiteral("Не задан")));
}

void TestJournalModels::detailsRejectMalformedTables_data()
{
    QTest::addColumn<QString>("statuses");
    QTest::addColumn<QString>("attaches");
    QTest::addColumn<QString>("logLine");
    // A two-line status table whose second line has two fields instead of three.
    QTest::newRow("statuses") << "10.12.2026 09:00:00\tСоздано\t \n10.12.2026 09:01:00\tДоставлено" << QString()
                              << "Ошибка чтения журнала 'Исходящие сообщения' (секретность - 1): некорректные данные в колонке статусов '";
    // An empty status text is logged as missing data, not as malformed data.
    QTest::newRow("empty statuses") << QStringLiteral("") << QString()
                                    << "Ошибка чтения журнала 'Исходящие сообщения' (секретность - 1): отсутствуют данные в колонке статусов";
    // The statuses are valid. The attachment table's second line holds only a name.
    QTest::newRow("attaches") << "10.12.2026 09:00:00\tСоздано\t " << "a.txt\t1 КБайт\tff\nb.txt\n"
                              << "Ошибка чтения журнала 'Исходящие сообщения' (секретность - 1): некорректные данные в колонке вложений '";
}

void TestJournalModels::detailsRejectMalformedTables()
{
    QFETCH(QString, statuses);
    QFETCH(QString, attaches);
    QFETCH(QString, logLine);
    Message m;
    m.statuses = statuses;
    m.attaches = attaches;
    // Written at level 1, which the expected log line reports as secrecy 1.
    QVERIFY(insert(1, table(JournalKind::Output), m));
    CJournalOutputMessagesModel model;
    QCOMPARE(model.load(day, day, true, true, true, true, false), QString());
    // The details view shows only a short error. The log line also carries the level and the start
    // of the offending column text.
    QCOMPARE(JournalDetails::messageHtml(model, 0), QStringLiteral("Ошибка чтения журнала 'Исходящие сообщения': некорректные данные"));
    QVERIFY(logText().contains(logLine));
}

void TestJournalModels::actionDetails()
{
    const QDateTime time(day, QTime(9, 0));
    // Type 1 details form a tab table of time, secrecy, id and title, one message per line. The
    // first title contains markup.
    QVERIFY(insertAction(0, time, QStringLiteral("Удалено 2 черновика"), 1,
                         QStringLiteral("10.12.2026 08:00:00\tСекретно\tid-1\t<b>Первый</b>\n10.12.2026 08:10:00\tСекретно\tid-2\tВторой")));
    // Type 1 details with three fields instead of four are rejected as malformed.
    QVERIFY(insertAction(0, time.addSecs(1), QStringLiteral("Сломано"), 1, QStringLiteral("только\tтри\tполя")));
    // Type 0 details are free text. They are expected escaped, with each newline turned into <br>.
    QVERIFY(insertAction(0, time.addSecs(2), QStringLiteral("Экспорт"), 0, QStringLiteral("строка <1>\nстрока 2")));
    CJournalUsersActionsModel model;
    QCOMPARE(model.load(day, day, true, true, true, true, false), QString());
    // The three actions are one second apart, and rows 0, 1 and 2 are read in insertion order
    // below.
    QCOMPARE(model.rowCount(), 3);
    const QString list = JournalDetails::actionHtml(model, 0);
    // Type 1 details render as a table with an id column header 215 wide.
    QVERIFY(list.contains(QStringLiteral("<th width='215'>id сообщения</th>")));
    QVERIFY(plain(list).contains(QStringLiteral("<b>Первый</b>")));
    QVERIFY(plain(list).contains(QStringLiteral("id-2")));
    QCOMPARE(JournalDetails::actionHtml(model, 1), QStringLiteral("Ошибка чтения журнала 'Действия пользователей': некорректные данные"));
    const QString text = JournalDetails::actionHtml(model, 2);
    QVERIFY(text.contains(QStringLiteral("строка &lt;1&gt;<br>строка 2")));
}

QTEST_MAIN(TestJournalModels)
#include "tst_journalmodels.moc"
