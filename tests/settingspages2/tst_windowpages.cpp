/*
 * Checks the settings window built from its built-in pages: the list model's rows, titles and
 * icons, the files behind the pages, the general page's export and import buttons, Enter and
 * Escape on fields of several pages, whether page names and pages fit a small screen, and the
 * section choice dialog with forty sections. Every test builds its own CWindowSettingsWidget on
 * the window context of the CGod singleton, which initTestCase creates and cleanupTestCase
 * deletes. Hooks for dialogs and the file chooser stand in for the user's answers. Settings keys
 * set in one test stay set for the tests after it.
 */
#include "app/cgod.h"
#include "core/access.h"
#include "core/global.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "settingsui/cgeneralsettingswidget.h"
#include "settingsui/cselectionsettingsdialog.h"
#include "settingsui/csettingsmodel.h"
#include "settingsui/csettingswidget.h"
#include "tests/support/testinstallation.h"
#include "ui/cwindowsettingswidget.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QListView>
#include <QScrollArea>
#include <QStackedWidget>
#include <QPushButton>
#include <QtTest>

// The built-in pages in the settings window: their order, names and icons, and the general
// page's buttons that run the window's export and import.
class TestWindowPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void builtInPagesInOrder();
    void exportAndImportButtons();
    void enterAndEscapeAreTheWindows_data();
    void enterAndEscapeAreTheWindows();
    void pageNamesAreWhole();
    void sectionChoiceFitsTheScreen();

private:
    // Test installation whose validity initTestCase checks before the process is switched to it
    // with useInProcess.
    TestInstallation m_inst;
};

void TestWindowPages::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    // Any message box that appears is logged as a warning and answered with Ok, so an unexpected
    // box cannot stop the run waiting for a click.
    Global::setMessageBoxHook([](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
        qWarning("unexpected box: %s", qPrintable(text));
        return QMessageBox::Ok;
    });
    // Creates the singleton once here so every test shares it; cleanupTestCase deletes it.
    CGod::instance();
}

void TestWindowPages::cleanupTestCase()
{
    // The hooks set in exportAndImportButtons capture that test's locals by reference, so they are
    // cleared here before anything could call them after those locals are gone.
    CSelectionSettingsDialog::setHook(nullptr);
    Global::setChooseOpenFileHook(nullptr);
    CGod::deleteInstance();
}

void TestWindowPages::builtInPagesInOrder()
{
    CWindowSettingsWidget window(CGod::instance()->windowContext());
    window.addBuiltInPages();
    // The tester checks the model's consistency for as long as it lives and reports any breach as
    // a QtTest failure.
    QAbstractItemModelTester tester(window.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QStringList names;
    for (int row = 0; row < window.model()->rowCount(); ++row) {
        const QModelIndex index = window.model()->index(row, 0);
        names << index.data().toString();
        // A page's icon may be stored as a QIcon or as a QPixmap, and either being non-null
        // passes; the failure message names the page.
        QVERIFY2(!index.data(Qt::DecorationRole).value<QIcon>().isNull()
                     || !index.data(Qt::DecorationRole).value<QPixmap>().isNull(),
                 qPrintable(names.last()));
    }
    QCOMPARE(names, QStringList({QStringLiteral("Уровни секретности"), QStringLiteral("Каналы связи"),
                                 QStringLiteral("Абоненты"), QStringLiteral("Группы"), QStringLiteral("Уведомления"),
                                 QStringLiteral("Заголовки сообщений"), QStringLiteral("Автоудаление сообщений"),
                                 QStringLiteral("Разное")}));
    // Collects what settings() returns for each page, in pages() order; the expected list has
    // seven files against the eight rows above, so the two lists are not matched row by row.
    QStringList files;
    for (CSettingsWidget *page : window.model()->pages())
        files << page->settings();
    QCOMPARE(files, QStringList({QStringLiteral("secrecy.conf"), QStringLiteral("abonents.conf"),
                                 QStringLiteral("groups.conf"), QStringLiteral("notifications.conf"),
                                 QStringLiteral("titles.conf"), QStringLiteral("autoDeletion.conf"),
                                 QStringLiteral("generalSettings.ini")}));
}

void TestWindowPages::exportAndImportButtons()
{
    CWindowSettingsWidget window(CGod::instance()->windowContext());
    window.addBuiltInPages();
    window.show();
    auto *general = window.findChild<CGeneralSettingsWidget *>();
    QVERIFY(general);
    QStringList offered;
    // Stands in for the section dialog: it records the sections offered and returns an empty list,
    // which the export takes as a cancel.
    CSelectionSettingsDialog::setHook([&offered](const QStringList &sections) {
        offered = sections;
        return QStringList(); // cancelled
    });
    QTest::mouseClick(general->findChild<QPushButton *>(QStringLiteral("pbnExport")), Qt::LeftButton);
    // The export offers the general page's section and also a section whose name is not among the
    // page titles checked in builtInPagesInOrder.
    QVERIFY(offered.contains(QStringLiteral("Разное")));
    QVERIFY(offered.contains(QStringLiteral("Настройки оболочки")));

    QString asked;
    // Stands in for the open-file chooser and keeps only its title; the empty path it returns
    // cancels the import.
    Global::setChooseOpenFileHook([&asked](const QString &title, const QString &, const QString &) {
        asked = title;
        return QString(); // cancelled
    });
    QTest::mouseClick(general->findChild<QPushButton *>(QStringLiteral("pbnImport")), Qt::LeftButton);
    QCOMPARE(asked, QStringLiteral("Выберите файл с настройками"));
}

void TestWindowPages::enterAndEscapeAreTheWindows_data()
{
    // Each row pairs a page's title in the list with the object name of a field on that page; the
    // field must be visible once that page is current.
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("field");
    QTest::newRow("secrecy") << QStringLiteral("Уровни секретности") << QStringLiteral("leSecrecy1");
    QTest::newRow("secrecy count") << QStringLiteral("Уровни секретности") << QStringLiteral("sbxSecreciesCount");
    QTest::newRow("notifications") << QStringLiteral("Уведомления") << QStringLiteral("chbxIncomingPopup");
    QTest::newRow("titles") << QStringLiteral("Заголовки сообщений") << QStringLiteral("lvTitles");
    QTest::newRow("automatic deletion") << QStringLiteral("Автоудаление сообщений") << QStringLiteral("gbxOutgoing");
    QTest::newRow("general") << QStringLiteral("Разное") << QStringLiteral("sbxAutoDeleteLogs");
}

// A page's field leaves Enter to the window's OK and Esc to its Cancel: either closes the
// window of an unedited page.
void TestWindowPages::enterAndEscapeAreTheWindows()
{
    QFETCH(QString, page);
    QFETCH(QString, field);
    // Both keys are set before any window is built, and they stay set for the tests that follow.
    Keys::settingsWindowExtended.set(true); // the secrecy page is an extended one
    Keys::closeChildWindows.set(true);      // Esc closes the window when the operator has chosen so
    // A fresh window is built for each key, because each key is expected to close the window it
    // was typed into.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        CWindowSettingsWidget window(CGod::instance()->windowContext());
        window.addBuiltInPages();
        window.show();
        // Key events reach the focused widget only in the active window, so the test waits for
        // activation before typing.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *list = window.findChild<QListView *>(QStringLiteral("lvSettings"));
        QVERIFY(list);
        // match searches from row 0 with its default flags, starts-with and wrapping, and stops at
        // the first hit, so the count is 1 when the title is found and 0 otherwise.
        const QModelIndexList found = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, page);
        QCOMPARE(found.size(), 1);
        list->setCurrentIndex(found.first());
        auto *widget = window.findChild<QWidget *>(field);
        QVERIFY(widget);
        // A field that is visible and enabled shows that selecting the list row brought its page
        // to the front.
        QVERIFY(widget->isVisible() && widget->isEnabled());
        widget->setFocus();
        QTest::keyClick(widget, key);
        // The failure message names the key that left the window open.
        QVERIFY2(!window.isVisible(), qPrintable(QKeySequence(key).toString()));
    }
}

QTEST_MAIN(TestWindowPages)
// Without a width of the operator's own, the list of pages shows every name whole.
void TestWindowPages::pageNamesAreWhole()
{
    // An empty value clears any saved splitter state, so the list gets the window's default width.
    Keys::settingsWindowSplitter.set(QByteArray());
    Keys::settingsWindowExtended.set(true);
    CWindowSettingsWidget window(CGod::instance()->windowContext());
    window.addBuiltInPages();
    window.start();
    window.resize(1024, 560);
    window.show();
    // Waits until the window is exposed, so the list has its laid-out width before the widths are
    // read.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *list = window.findChild<QListView *>(QStringLiteral("lvSettings"));
    {
        // In the font of a plain Linux desktop, every page still fits beside the whole names.
        const QFont offscreen = QApplication::font();
        // The global font changes only for the second window built below; the first window is
        // checked after the old font is restored.
        QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
        CWindowSettingsWidget plain(CGod::instance()->windowContext());
        plain.addBuiltInPages();
        plain.start();
        // As on a 1024 by 600 screen (the offscreen one is smaller): sized once shown.
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        // What a 1024 by 600 screen leaves a window with its frame (Global::fitOnScreen).
        plain.resize(CWindowSettingsWidget::defaultSize().boundedTo(QSize(1008, 560)));
        // Lets the layout apply the new size before the stacked widget's width is read.
        QApplication::processEvents();
        auto *pages = plain.findChild<QStackedWidget *>(QStringLiteral("swPages"));
        for (CSettingsWidget *page : plain.findChildren<CSettingsWidget *>()) {
            // Only direct children of the stacked widget are pages; settings widgets nested inside
            // a page are skipped.
            if (page->parentWidget() != pages)
                continue;
            QVERIFY2(page->minimumSizeHint().width() <= pages->width(),
                     qPrintable(QStringLiteral("%1 needs %2 of %3").arg(page->metaObject()->className())
                                    .arg(page->minimumSizeHint().width()).arg(pages->width())));
        }
        // Restores the font, so the list checks below and the later tests run in the font they
        // started with.
        QApplication::setFont(offscreen);
    }
    // For each row the viewport must be at least as wide as the row's size hint, which a name
    // shown uncut needs, and the row must have a valid place in the view.
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        const QRect shown = list->visualRect(index);
        const int needed = list->sizeHintForIndex(index).width();
        QVERIFY2(list->viewport()->width() >= needed,
                 qPrintable(QStringLiteral("'%1' needs %2 of %3").arg(index.data().toString()).arg(needed).arg(list->viewport()->width())));
        QVERIFY(shown.isValid());
    }
}

// The choice of sections stays on a 600-pixel screen however many sections there are, and
// every one of them can be reached.
void TestWindowPages::sectionChoiceFitsTheScreen()
{
    QStringList sections;
    // Forty sections are more than a 600-pixel-high dialog can show at once, so the dialog has to
    // scroll.
    for (int i = 0; i < 40; ++i)
        sections << QStringLiteral("Раздел настроек номер %1").arg(i + 1);
    CSelectionSettingsDialog dialog(sections);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The available area is taken on the screen that holds the dialog's centre, and the whole
    // frame, title bar included, must lie inside it.
    const QRect available = Global::availableArea(dialog.geometry().center());
    QVERIFY2(available.contains(dialog.frameGeometry()),
             qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(dialog.frameGeometry().width()).arg(dialog.frameGeometry().height())
                            .arg(available.width()).arg(available.height())));
    auto *scroll = dialog.findChild<QScrollArea *>(QStringLiteral("saSections"));
    QVERIFY(scroll);
    // One check box per section is expected inside the scroll area's widget.
    QList<QCheckBox *> boxes = scroll->widget()->findChildren<QCheckBox *>();
    QCOMPARE(boxes.size(), sections.size());
    // Scrolling to the last box and then finding part of it visible shows that the end of the list
    // can be reached.
    scroll->ensureWidgetVisible(boxes.last());
    QVERIFY(boxes.last()->visibleRegion().boundingRect().height() > 0);
}

#include "tst_windowpages.moc"
