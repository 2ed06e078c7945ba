/*
 * Tests CJournalsWidget against real journal databases held by a TestInstallation and filled
 * through the JournalFixture helpers insert, exec, clearAll and db. initTestCase opens the
 * journals manager once and routes message-box texts into m_warnings. Before each test, init calls
 * clearAll and resets the remembered journal, period and header keys. Each test builds its own
 * widget from the secrecy names, then checks rows through filter(), views, children found by
 * object name, or files written through the save-file hooks. CSV exports are read back, either by
 * python3 or byte by byte, to check quoting, formula escaping and encoding.
 */
#include "core/access.h"
#include "core/global.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "journalsui/cjournalfilter.h"
#include "journalsui/cjournalmodel.h"
#include "journalsui/cjournalswidget.h"
#include "journalsprint/cprintingpreviewdialog.h"
#include "journalsprint/cstatisticsmodel.h"
#include "settings/csecrecymodel.h"
#include "tests/journalsui/journalfixture.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTextCodec>
#include <QTextEdit>
#include <QTreeView>
#include <QtTest>

using namespace JournalFixture;

namespace {

// The index in this list is the secrecy level. Level 3 can never open (see initTestCase), so its
// button stays disabled.
const QStringList names = {QStringLiteral("Несекретно"), QStringLiteral("Для служебного пользования"),
                           QStringLiteral("Секретно"), QStringLiteral("Совершенно секретно")};

// Builds a message created today at 00:minute and received 30 seconds later, so it lies inside the
// default one-day period the widget shows. minute must stay in 0..59, or QTime is invalid.
Message messageToday(const QString &id, const QString &title, int minute)
{
    Message m;
    m.messageId = id;
    m.title = title;
    m.created = QDateTime(QDate::currentDate(), QTime(0, minute));
    m.received = m.created.addSecs(30);
    return m;
}

template <class T> T *child(QWidget &w, const char *name)
{
    // A missing child gives null plus a warning rather than a failure, so callers QVERIFY the
    // result where it matters.
    T *found = w.findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// Typed as an operator would: QTest::keyClicks refuses characters outside Latin-1.
void typeText(QWidget *widget, const QString &text)
{
    // Each character is sent as a press and a release that carry it as text with key code 0, so
    // the line edit inserts it from the text alone.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

} // namespace

class TestJournalsWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void journalSwitch();
    void defaultHeadersAreWhole();
    void secrecyToggle();
    void filterLine();
    void headerMenuHidesColumn();
    void detailsShowMarkupAsText();
    void excelExport();
    void excelEncodingIsChosenAndRemembered_data();
    void excelEncodingIsChosenAndRemembered();
    void refreshOnUpdateOfTheOpenJournal();
    void loadErrorIsShown();
    void statisticsGroupedAsChosen();
    void statisticsShowTheConfiguredLevels();
    void printingPreviewOfTheShownJournal();

private:
    TestInstallation m_inst;
    // Texts of all message boxes shown during a test; init empties it, so each test sees only its
    // own.
    QStringList m_warnings;
};

void TestJournalsWidget::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    // Level 3 cannot be opened: a directory stands where its database would be.
    QVERIFY(QDir().mkpath(m_inst.path(QStringLiteral("data/3/journals_2.2.db"))));
    Access::set(0, true);
    // The manager is opened once for every test and deleted in cleanupTestCase.
    QVERIFY(CJournalsManager::instance()->open());
    // The hook answers Ok at once, so a warning can never block a test waiting for a click.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
        m_warnings << text;
        return QMessageBox::Ok;
    });
}

void TestJournalsWidget::init()
{
    clearAll();
    m_warnings.clear();
    // Index 0 opens the input journal on the first period. An empty byte array means no saved
    // header state, which lets defaultHeadersAreWhole see the default widths.
    Keys::journalsJournalIndex.set(0);
    Keys::journalsPeriodIndex.set(0);
    Keys::journalsInputHeader.set(QByteArray());
}

void TestJournalsWidget::cleanupTestCase()
{
    Global::setMessageBoxHook(nullptr);
    Global::setChooseSaveFileHook(nullptr);
    Global::setChooseSaveFileFilterHook(nullptr);
    // The manager is deleted only after the hooks are cleared, since it lives through every test.
    CJournalsManager::deleteInstance();
}

// Without widths of the operator's own, no journal's header is cut.
void TestJournalsWidget::defaultHeadersAreWhole()
{
    CJournalsWidget w(names, CJournalsManager::instance());
    for (QTableView *view : w.findChildren<QTableView *>()) {
        if (view->objectName() == QLatin1String("tvStatistics"))
            continue;
        QHeaderView *header = view->horizontalHeader();
        // Hidden sections are skipped. Every visible section must be at least as wide as its size
        // hint, and the failure message names the view, the column and both sizes.
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                     qPrintable(QStringLiteral("%1, column %2: %3 of %4")
                                    .arg(view->objectName()).arg(column).arg(header->sectionSize(column))
                                    .arg(header->sectionSizeHint(column))));
        }
    }
}

void TestJournalsWidget::journalSwitch()
{
    // Rows go to levels 0 and 2 only, so the input filter counts 1 and the output filter counts 2
    // across the two levels.
    QVERIFY(insert(0, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-0"), QStringLiteral("Вход"), 1)));
    QVERIFY(insert(2, QStringLiteral("outputMessages"), messageToday(QStringLiteral("out-2"), QStringLiteral("Исход"), 2)));
    QVERIFY(insert(2, QStringLiteral("outputMessages"), messageToday(QStringLiteral("out-3"), QStringLiteral("Исход"), 3)));
    CJournalsWidget w(names, CJournalsManager::instance());
    auto *type = child<QComboBox>(w, "cbxType");
    auto *stack = child<QStackedWidget>(w, "swJournals");
    QVERIFY(type && stack);
    QCOMPARE(w.filter(JournalKind::Input)->rowCount(), 1);

    // The combo box indices follow the JournalKind values. Switching the type must bring up the
    // stack page that holds that journal's view.
    type->setCurrentIndex(int(JournalKind::Output));
    QVERIFY(stack->currentWidget()->isAncestorOf(child<QTableView>(w, "tvOutputMessage")));
    // The tester watches the output filter for model-consistency faults while the rows are read.
    QAbstractItemModelTester tester(w.filter(JournalKind::Output), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(w.filter(JournalKind::Output)->rowCount(), 2);

    type->setCurrentIndex(int(JournalKind::Statistics));
    QVERIFY(stack->currentWidget()->isAncestorOf(child<QWidget>(w, "tvStatistics")));
    // Switching among journals must not raise a warning, even though level 3 cannot be opened.
    QVERIFY(m_warnings.isEmpty());
}

void TestJournalsWidget::secrecyToggle()
{
    QVERIFY(insert(0, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-0"), QStringLiteral("Ноль"), 1)));
    QVERIFY(insert(1, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-1"), QStringLiteral("Один"), 2)));
    CJournalsWidget w(names, CJournalsManager::instance());
    auto *level1 = child<QPushButton>(w, "pbnSecrecy1");
    // There is one pbnSecrecyN button per level. Its tooltip names the level from names and gives
    // its status. Level 3 is disabled and marked unavailable because its database is a directory.
    auto *level3 = child<QPushButton>(w, "pbnSecrecy3");
    QVERIFY(level1 && level3);
    QVERIFY(!level3->isEnabled());
    QCOMPARE(level3->toolTip(), QStringLiteral("Уровень секретности: Совершенно секретно\nСтатус: Не доступен"));
    QCOMPARE(level1->toolTip(), QStringLiteral("Уровень секретности: Для служебного пользования\nСтатус: Отображается"));
    QCOMPARE(w.filter(JournalKind::Input)->rowCount(), 2);

    // Clicking hides level 1, so in-1 drops out and in-0 remains; column 8 holds the message id.
    // The statistics label then lists only the shown levels, 0 and 2, leaving out both the hidden
    // level and the unavailable one.
    QTest::mouseClick(level1, Qt::LeftButton);
    QCOMPARE(w.filter(JournalKind::Input)->rowCount(), 1);
    QCOMPARE(w.filter(JournalKind::Input)->index(0, 8).data().toString(), QStringLiteral("in-0"));
    QVERIFY(level1->toolTip().endsWith(QStringLiteral("Статус: Не отображается")));
    QCOMPARE(child<QLabel>(w, "lblStatisticsSecrecy")->text(), QStringLiteral("Уровни секретности: Несекретно, Секретно"));

    // A second click on the same button shows level 1 again.
    QTest::mouseClick(level1, Qt::LeftButton);
    QCOMPARE(w.filter(JournalKind::Input)->rowCount(), 2);
}

void TestJournalsWidget::filterLine()
{
    QVERIFY(insert(0, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-0"), QStringLiteral("Отчёт о работе"), 1)));
    QVERIFY(insert(0, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-1"), QStringLiteral("Сводка"), 2)));
    CJournalsWidget w(names, CJournalsManager::instance());
    auto *filter = child<QLineEdit>(w, "leFilter");
    QVERIFY(filter);
    // The filter is typed in upper case but the title is in mixed case, "Отчёт о работе", so a
    // match means Cyrillic letters, including Ё, are compared without regard to case.
    typeText(filter, QStringLiteral("ОТЧЁТ"));
    QCOMPARE(filter->text(), QStringLiteral("ОТЧЁТ"));
    QCOMPARE(w.filter(JournalKind::Input)->rowCount(), 1);
    QCOMPARE(w.filter(JournalKind::Input)->index(0, 8).data().toString(), QStringLiteral("in-0"));
    // Clearing the line restores every row.
    filter->clear();
    QCOMPARE(w.filter(JournalKind::Input)->rowCount(), 2);
}

void TestJournalsWidget::headerMenuHidesColumn()
{
    CJournalsWidget w(names, CJournalsManager::instance());
    QHeaderView *header = w.view(JournalKind::Input)->horizontalHeader();
    QVERIFY(!header->isSectionHidden(2));
    // The menu holds one checkable action per input column, 12 in all. Action 2 is the title
    // column, and unchecking it hides section 2 of the header.
    w.headerContextMenu(QPoint(5, 5));
    auto *menu = w.findChild<QMenu *>(QStringLiteral("headerMenu"));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 12);
    QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("Заголовок"));
    QVERIFY(menu->actions().at(2)->isChecked());
    menu->actions().at(2)->trigger();
    QVERIFY(header->isSectionHidden(2));
    // The menu is closed so it does not stay open after the test.
    menu->close();
}

void TestJournalsWidget::detailsShowMarkupAsText()
{
    // The title mixes HTML tags with "%3". The details pane must show both literally, neither
    // rendered as markup nor consumed by an arg() substitution.
    const QString title = QStringLiteral("<h1>Крупно</h1><script>x()</script> %3");
    QVERIFY(insert(0, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-0"), title, 1)));
    CJournalsWidget w(names, CJournalsManager::instance());
    QTableView *view = w.view(JournalKind::Input);
    // Setting the current index on row 0 is what fills teDetails with that message.
    view->setCurrentIndex(view->model()->index(0, 0));
    const QString text = child<QTextEdit>(w, "teDetails")->toPlainText();
    QVERIFY2(text.contains(title), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("in-0")));
}

void TestJournalsWidget::excelExport()
{
    // The titles cover a quote plus the separator, an embedded newline, and the four
    // formula-leading characters =, +, - and @.
    const QStringList titles = {QStringLiteral("Кавычки \"внутри\"; и точка с запятой"),
                                QStringLiteral("Строка 1\nСтрока 2"),
                                QStringLiteral("=1+2"),
                                QStringLiteral("+7 (900)"),
                                QStringLiteral("-3"),
                                QStringLiteral("@SUM(A1)")};
    for (int i = 0; i < titles.size(); ++i)
        QVERIFY(insert(i % 3, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-%1").arg(i), titles.at(i), i)));
    const QString file = m_inst.path(QStringLiteral("export.csv"));
    QString offered;
    // The hook records the start path the widget offers and answers with the fixed file.
    Global::setChooseSaveFileHook([&](const QString &, const QString &start, const QString &) {
        offered = start;
        return file;
    });
    CJournalsWidget w(names, CJournalsManager::instance());
    QTableView *view = w.view(JournalKind::Input);
    // Hidden column 3 must be left out of the export; the expected rows below skip it too.
    view->horizontalHeader()->setSectionHidden(3, true);
    QTest::mouseClick(child<QPushButton>(w, "pbnExcel"), Qt::LeftButton);
    QVERIFY(m_warnings.isEmpty());
    // The suggested name is "Журнал <journal name> dd.MM.yyyy.csv", built with today's date.
    QVERIFY(offered.endsWith(QStringLiteral("Журнал Входящие сообщения %1.csv").arg(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")))));

    QProcess python;
    // Python's csv module parses the file independently, as cp1251 with ';' as the delimiter, and
    // prints every row as a JSON array of arrays. python3 must be on PATH.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], encoding='cp1251', newline='') as f:\n"
                                 "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n"),
                  file});
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    const QJsonArray parsed = QJsonDocument::fromJson(python.readAllStandardOutput()).array();

    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    // Six preamble rows come first: the title, the period, a blank, the shown levels (the three
    // that open), the filter, and a blank. Rows that end with a trailing ';' parse with an extra
    // empty cell.
    QList<QStringList> expected = {
        {QStringLiteral("Входящие сообщения"), QString()},
        {QStringLiteral("Период отображения: %1 - %1").arg(today), QString()},
        {},
        {QStringLiteral("Секретности: Несекретно, Для служебного пользования, Секретно"), QString()},
        {QStringLiteral("Фильтр: Отсутствует")},
        {},
    };
    const QAbstractItemModel *model = view->model();
    QStringList header;
    for (int column = 0; column < model->columnCount(); ++column) {
        if (column != 3)
            header << model->headerData(column, Qt::Horizontal).toString();
    }
    // The header row takes the model's headers without column 3, plus the empty cell from the
    // trailing separator.
    expected << (header << QString());
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column) {
            if (column == 3)
                continue;
            QString text = model->index(row, column).data().toString();
            // A title starting with =, +, - or @ gets a leading apostrophe, so "-3" is expected as
            // "'-3" and a spreadsheet keeps it as text.
            if (column == 2 && QStringLiteral("=+-@").contains(text.at(0)))
                text.prepend(QLatin1Char('\''));
            cells << text;
        }
        expected << (cells << QString());
    }
    QCOMPARE(parsed.size(), expected.size());
    QStringList exportedTitles;
    for (int i = 0; i < parsed.size(); ++i) {
        QStringList row;
        for (const QJsonValue &cell : parsed.at(i).toArray())
            row << cell.toString();
        QCOMPARE(row, expected.at(i));
        // Rows 0 to 5 are the preamble and row 6 is the header. Each later row is a message, whose
        // cell 2 is the title.
        if (i > 6)
            exportedTitles << row.at(2);
    }
    // The formula-leading titles stay text, the others are exactly as written.
    for (const QString &expectedTitle : {titles.at(0), titles.at(1), QStringLiteral("'=1+2"), QStringLiteral("'+7 (900)"),
                                         QStringLiteral("'-3"), QStringLiteral("'@SUM(A1)")})
        QVERIFY2(exportedTitles.contains(expectedTitle), qPrintable(expectedTitle));

    // The export is logged in level 0's userActions table, with the journal name and the file path
    // as details.
    QSqlQuery q(db(0));
    QVERIFY(q.exec(QStringLiteral("SELECT action, details FROM userActions")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("Экспорт журнала в Excel"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("Журнал: Входящие сообщения\n") + file);
}

void TestJournalsWidget::excelEncodingIsChosenAndRemembered_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("utf8");
    // Each row pairs the filter picked in the save dialog with whether UTF-8 output is expected.
    QTest::newRow("Windows-1251") << QStringLiteral("Файлы CSV (*.csv)") << false;
    QTest::newRow("UTF-8") << QStringLiteral("Файлы CSV, UTF-8 (*.csv)") << true;
}

void TestJournalsWidget::excelEncodingIsChosenAndRemembered()
{
    QFETCH(QString, filter);
    QFETCH(bool, utf8);
    const QString title = QStringLiteral("Донесение №1 «Ёлка»");
    QVERIFY(insert(0, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-0"), title, 1)));
    const QString file = m_inst.path(QStringLiteral("export.csv"));
    // The other encoding was chosen last time.
    Keys::excelUtf8.set(!utf8);
    // The opposite encoding is stored first, so the filter offered as preselected must come from
    // the saved setting.
    const QString otherFilter = utf8 ? QStringLiteral("Файлы CSV (*.csv)") : QStringLiteral("Файлы CSV, UTF-8 (*.csv)");
    QString filters, offered;
    // The hook captures the whole filter list and the preselected filter, then overwrites the
    // selection with the row's filter, just as an operator choosing it would.
    Global::setChooseSaveFileFilterHook([&](const QString &, const QString &, const QString &all, QString *selected) {
        filters = all;
        offered = *selected;
        *selected = filter;
        return file;
    });
    CJournalsWidget w(names, CJournalsManager::instance());
    QSignalSpy status(&w, &CJournalsWidget::statusMessage);
    QTest::mouseClick(child<QPushButton>(w, "pbnExcel"), Qt::LeftButton);
    QCOMPARE(filters, QStringLiteral("Файлы CSV (*.csv);;Файлы CSV, UTF-8 (*.csv);;Все файлы (*)"));
    QCOMPARE(offered, otherFilter);

    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // The UTF-8 byte-order mark must be present exactly when UTF-8 was chosen.
    const QByteArray bom("\xEF\xBB\xBF");
    QCOMPARE(bytes.startsWith(bom), utf8);
    const QByteArray encodedTitle =
        utf8 ? title.toUtf8() : QTextCodec::codecForName("Windows-1251")->fromUnicode(title);
    QVERIFY(bytes.contains(encodedTitle));
    const QString decoded = utf8 ? QString::fromUtf8(bytes.mid(bom.size()))
                                 : QTextCodec::codecForName("Windows-1251")->toUnicode(bytes);
    // The decoded text must begin with the journal name and its separator, then the period line.
    QVERIFY2(decoded.startsWith(QStringLiteral("Входящие сообщения;\nПериод отображения: ")), qPrintable(decoded));
    // The export emits exactly one statusMessage, naming the file with native separators.
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.first().first().toString(),
             QStringLiteral("Журнал сохранён в файл '%1'").arg(QDir::toNativeSeparators(file)));

    // Remembered: the next export offers the same encoding first.
    QCOMPARE(Keys::excelUtf8.value(), utf8);
    // On the second export the hook sees the filter chosen just before as preselected, which
    // proves it was remembered.
    QTest::mouseClick(child<QPushButton>(w, "pbnExcel"), Qt::LeftButton);
    QCOMPARE(offered, filter);
    // The hook captures locals by reference, so it is cleared before they go out of scope.
    Global::setChooseSaveFileFilterHook(nullptr);
    QVERIFY(m_warnings.isEmpty());
}

void TestJournalsWidget::refreshOnUpdateOfTheOpenJournal()
{
    QVERIFY(insert(0, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-0"), QStringLiteral("Первое"), 1)));
    CJournalsWidget w(names, CJournalsManager::instance());
    QCOMPARE(w.filter(JournalKind::Input)->rowCount(), 1);
    QVERIFY(insert(1, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-1"), QStringLiteral("Второе"), 2)));
    // An update of the output journal must not reload the input view, so the new level 1 row stays
    // unseen. Only wasUpdate(Input) brings the count to 2.
    emit CJournalsManager::instance()->wasUpdate(Output);
    QCOMPARE(w.filter(JournalKind::Input)->rowCount(), 1);
    emit CJournalsManager::instance()->wasUpdate(Input);
    QCOMPARE(w.filter(JournalKind::Input)->rowCount(), 2);
}

void TestJournalsWidget::loadErrorIsShown()
{
    QVERIFY(insert(0, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-0"), QStringLiteral("Первое"), 1)));
    // Renaming the table makes reading level 1 fail. The widget still shows the level 0 row and
    // raises one warning that names the journal and level 1.
    QVERIFY(exec(1, QStringLiteral("ALTER TABLE inputMessages RENAME TO inputMessagesAside")));
    {
        CJournalsWidget w(names, CJournalsManager::instance());
        QCOMPARE(w.filter(JournalKind::Input)->rowCount(), 1);
    }
    // The name is restored so the fixture can clear the table before later tests.
    QVERIFY(exec(1, QStringLiteral("ALTER TABLE inputMessagesAside RENAME TO inputMessages")));
    QCOMPARE(m_warnings, QStringList{QStringLiteral("Не удалось прочитать данные из журнала 'Входящие сообщения' (Уровень секретности журнала - 1)")});
}

void TestJournalsWidget::statisticsGroupedAsChosen()
{
    QVERIFY(insert(0, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-0"), QStringLiteral("Вход"), 1)));
    QVERIFY(insert(0, QStringLiteral("outputMessages"), messageToday(QStringLiteral("out-0"), QStringLiteral("Исход"), 2)));
    QVERIFY(insert(1, QStringLiteral("outputMessages"), messageToday(QStringLiteral("out-1"), QStringLiteral("Исход"), 3)));
    // All three grouping keys are 0, meaning nothing chosen, so the model holds only a root row
    // counting all 3 messages, input and output together.
    Keys::journalsStatisticsComboBox0.set(0);
    Keys::journalsStatisticsComboBox1.set(0);
    Keys::journalsStatisticsComboBox2.set(0);
    CJournalsWidget w(names, CJournalsManager::instance());
    child<QComboBox>(w, "cbxType")->setCurrentIndex(int(JournalKind::Statistics));
    CStatisticsModel *statistics = w.statisticsModel();
    QAbstractItemModelTester tester(statistics, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Nothing chosen: the root alone with every message.
    QCOMPARE(statistics->rowCount(), 1);
    QCOMPARE(statistics->index(0, CStatisticsModel::ColumnCount).data().toString(), QStringLiteral("3"));

    // Grouped by secrecy first: the second choice no longer offers it.
    auto *first = child<QComboBox>(w, "cbxStatistics0");
    auto *second = child<QComboBox>(w, "cbxStatistics1");
    const int secrecy = first->findData(int(CStatisticsModel::Secrecy), Qt::UserRole);
    QVERIFY(secrecy >= 0);
    first->setCurrentIndex(secrecy);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand, as an operator's
    // choice would emit it.
    emit first->activated(secrecy);
    // Once secrecy is taken by the first combo box, the second stops offering it but still offers
    // Category.
    QCOMPARE(second->findData(int(CStatisticsModel::Secrecy), Qt::UserRole), -1);
    QVERIFY(second->findData(int(CStatisticsModel::Category), Qt::UserRole) >= 0);
    const QModelIndex root = statistics->index(0, 0);
    QMap<QString, QString> counts;
    // Root children are keyed by level name. Level 0 holds in-0 and out-0, giving 2, and level 1
    // holds out-1, giving 1.
    for (int row = 0; row < statistics->rowCount(root); ++row)
        counts.insert(statistics->index(row, CStatisticsModel::ColumnName, root).data().toString(),
                      statistics->index(row, CStatisticsModel::ColumnCount, root).data().toString());
    QCOMPARE(counts.value(names.at(0)), QStringLiteral("2"));
    QCOMPARE(counts.value(names.at(1)), QStringLiteral("1"));
    // The choice is saved as the enum value itself.
    QCOMPARE(Keys::journalsStatisticsComboBox0.value(), int(CStatisticsModel::Secrecy));
    QVERIFY(m_warnings.isEmpty());
}

void TestJournalsWidget::statisticsShowTheConfiguredLevels()
{
    QVERIFY(insert(0, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-0"), QStringLiteral("Вход"), 1)));
    QVERIFY(insert(1, QStringLiteral("outputMessages"), messageToday(QStringLiteral("out-1"), QStringLiteral("Исход"), 2)));
    // An installation of two levels, as the secrecy store holds them.
    CSecrecyModel store;
    // An empty string from save() and load() means success. The widget is then built from the list
    // read back, not from names.
    store.fromList({QStringLiteral("Открыто"), QStringLiteral("Закрыто")});
    QCOMPARE(store.save(), QString());
    CSecrecyModel configured;
    QCOMPARE(configured.load(), QString());
    // Grouping by secrecy alone lists one node per configured level under the root.
    Keys::journalsStatisticsComboBox0.set(int(CStatisticsModel::Secrecy));
    Keys::journalsStatisticsComboBox1.set(0);
    Keys::journalsStatisticsComboBox2.set(0);
    CJournalsWidget w(configured.toList(), CJournalsManager::instance());
    child<QComboBox>(w, "cbxType")->setCurrentIndex(int(JournalKind::Statistics));

    const QAbstractItemModel *shown = child<QTreeView>(w, "tvStatistics")->model();
    const QModelIndex root = shown->index(0, 0);
    QStringList nodes;
    for (int row = 0; row < shown->rowCount(root); ++row)
        nodes << shown->index(row, 0, root).data().toString() + QLatin1Char('=')
                     + shown->index(row, CStatisticsModel::ColumnCount, root).data().toString();
    // The nodes appear in level order with one message each, and the root counts both.
    QCOMPARE(nodes, (QStringList{QStringLiteral("Открыто=1"), QStringLiteral("Закрыто=1")}));
    QCOMPARE(shown->index(0, CStatisticsModel::ColumnCount).data().toString(), QStringLiteral("2"));
    QVERIFY(m_warnings.isEmpty());
}

void TestJournalsWidget::printingPreviewOfTheShownJournal()
{
    QVERIFY(insert(0, QStringLiteral("inputMessages"), messageToday(QStringLiteral("in-0"), QStringLiteral("Печатаемое"), 1)));
    CJournalsWidget w(names, CJournalsManager::instance());
    auto *print = child<QPushButton>(w, "pbnPrinting");
    QVERIFY(print && print->isEnabled());
    // The preview is modal: it is looked at and closed from the event loop.
    QString title;
    // The timer fires inside the preview's modal loop. qobject_cast makes sure the modal widget is
    // the preview, and reject() closes it so the click can return.
    QTimer::singleShot(0, this, [&title] {
        auto *dialog = qobject_cast<CPrintingPreviewDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle();
        dialog->reject();
    });
    QTest::mouseClick(print, Qt::LeftButton);
    // title is only assigned when the timer found the preview dialog.
    QVERIFY(!title.isNull());
}

QTEST_MAIN(TestJournalsWidget)
#include "tst_journalswidget.moc"
