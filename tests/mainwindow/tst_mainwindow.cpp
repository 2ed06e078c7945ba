/*
 * Drives the main window through Qt Test against a throwaway installation. Each test builds a
 * MainWindow, often calling init or showThenInit, works its buttons, actions and slots, and checks
 * what results: the title, the side area, values stored in ui.ini, log text, journal rows and
 * message boxes. initTestCase routes message boxes raised through Global into a hook that records
 * "title: text" in m_boxes and answers with m_answer, so no dialog blocks. init resets both and
 * the closing flag before each test, and cleanup checks that no CGod instance is left once the
 * test's windows are gone. Tests that change shared settings or files put them back before
 * returning.
 */
#include "core/applicationclosing.h"
#include "app/cgod.h"
#include "core/access.h"
#include "journals/cjournalsmanager.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "core/settingsfile.h"
#include "notifications/cnotificationswidget.h"
#include "tests/support/testinstallation.h"
#include "gui/cwidgetwindow.h"
#include "ui/mainwindow.h"
#include "ui/cwindowsettingswidget.h"
#include "settingsui/cgeneralsettingswidget.h"
#include "messages/cmessagesmodel.h"
#include "ui/cmessageswidget.h"
#include "abonents/cchannelsmodel.h"
#include "ipc/ctransportipc.h"
#include "tests/settingsstores/bytes.h"

#include <QAbstractButton>
#include <QAction>
#include <QListView>
#include <QCheckBox>
#include <QApplication>
#include <QScreen>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeView>
#include <QHeaderView>
#include <QMenu>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

// Test fixture; Qt Test runs the private slots in declaration order, each between init and
// cleanup, with the _data slots supplying rows for the test of the same name.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void titleToolBarAndShortcuts();
    void windowIsShownBeforeTheSubsystemsComeUp();
    void titleWithoutFullAccess();
    void russianMessageBoxButtons();
    void firstStartWritesDefaultsAndHidesSideArea();
    void sideButtons();
    void tabOrderReachesTheSideButtons();
    void abonentsButtonFollowsTheViewAcrossRestart();
    void defaultColumnsShowDeliveryAt1280_data();
    void defaultColumnsShowDeliveryAt1280();
    void previewIsNotOfferedForIncompleteAndTransit();
    void geometryAndTabSurviveRestart();
    void crashMarker();
    void closeConfirmation();
    void closeCommandFromAnotherCopyDoesNotAsk();
    void closeIsJournalledHoweverOrdered_data();
    void closeIsJournalledHoweverOrdered();
    void lowFreeSpaceIsToldOnlyOnChange();
    void openJournalsComeToTheFront();
    void oldLogsGoAtStart_data();
    void oldLogsGoAtStart();
    void secrecyChangeIsFatal();
    void windowPlugins();
    void resolveSendPaths();
    void channelsViewDefaults();
    void channelsAskedForOnConnectAndDroppedOnDisconnect();
    void channelsContextMenuSwitchesAChannel();
    void channelsContextMenuOnlyOnChannels();
    void channelsLoadErrorIsShownAndLeavesTheViewEmpty();
    void channelsSaveErrorIsShown();

private:
    // The window with the channel report fed in as the transport would send it.
    static void feedChannels(const QByteArray &data);
    // Right-clicks the row's name and returns the texts of the menu that opens; triggers
    // the entry named trigger when given.
    static QStringList channelsMenu(MainWindow &window, const QModelIndex &index, const QString &trigger = QString());
    // Deletes the channels file and its .new and .old siblings, whether each is a file or a
    // directory, so every channel test starts from no stored settings.
    static void removeChannelsFile();
    // Number of journal rows recording a change of channel settings with exactly these details, or
    // -1 when the query fails.
    static int channelActions(const QString &details);
    // Whole text of the current log file, read fresh on each call.
    QString logText() const;
    // Installation the whole process runs against; its ini files are read and written directly by
    // the tests.
    TestInstallation m_inst;
    // Every box the hook was asked to show since the last init, as "title: text".
    QStringList m_boxes;
    // What the hook answers; init sets it back to Yes before every test.
    QMessageBox::StandardButton m_answer = QMessageBox::Yes;
};

void TestMainWindow::initTestCase()
{
    // All later tests depend on the installation; stop here if it could not be set up.
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    // Read once per process: a threshold no test disk reaches makes space always low, and a
    // tool bar style other than the default shows that the key is used.
    m_inst.writeFreePorts();
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/freeSpaceCheckMb"), 1048576},
                                                      {QStringLiteral("Details/toolbarStyle"), 2}});
    // The hook ignores the icon and the buttons offered: every box is only recorded and answered
    // with whatever m_answer holds at that moment.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons) {
        m_boxes << title + QStringLiteral(": ") + text;
        return m_answer;
    });
}

void TestMainWindow::init()
{
    // Boxes from an earlier test would break the exact comparisons of m_boxes.
    m_boxes.clear();
    m_answer = QMessageBox::Yes;
    // Several tests close the window or raise a fatal error, which sets the closing flag; later
    // windows must not start as if closing.
    Global::setApplicationClosing(false);
}

void TestMainWindow::cleanup()
{
    // The god object must die with the test's windows; one left over would carry its state into
    // the next test.
    QVERIFY(!CGod::exists());
}

QString TestMainWindow::logText() const
{
    QFile f(Global::logFilePath());
    // An empty string when the log cannot be opened, so contains checks fail instead of aborting.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestMainWindow::titleToolBarAndShortcuts()
{
    // Constructed only, without init: the title, the tool bar and the shortcuts must already be in
    // place.
    MainWindow window;
    // root writes every level: full access.
    QCOMPARE(window.windowTitle(), QStringLiteral("Нирта-В (Полный доступ) - linux edition"));
    auto *toolBar = window.findChild<QToolBar *>(QStringLiteral("mainToolBar"));
    QVERIFY(toolBar);
    // The value 2 written in initTestCase is Qt::ToolButtonTextBesideIcon, which is not Qt's
    // default style, so this proves the key is read.
    QCOMPARE(toolBar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QStringList texts;
    for (QAction *a : toolBar->actions())
        texts << a->text();
    // The order is checked as well as the texts: this is the order the operator sees on the bar.
    QCOMPARE(texts, (QStringList{QStringLiteral("Создать"), QStringLiteral("Журналы"), QStringLiteral("Контроль"),
                                 QStringLiteral("Настройки"), QStringLiteral("Помощь"), QStringLiteral("О программе")}));
    QCOMPARE(window.controlAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+K")));
    QCOMPARE(window.newMessageAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    QCOMPARE(window.journalsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+J")));
    QCOMPARE(window.settingsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
    QVERIFY(window.newMessageAction()->toolTip().contains(QStringLiteral("Создать новое сообщение")));
    QVERIFY(logText().contains(QStringLiteral("Запуск приложения. Полный доступ.")));
}

void TestMainWindow::titleWithoutFullAccess()
{
    // Level 3 cannot be written: the user works at level 0 without full access.
    QDir(Global::dataDir(3).absolutePath()).removeRecursively();
    QFile blocker(Global::dataDir(3).absolutePath());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        MainWindow window;
        // The god object has detected that it cannot write all levels.
        QVERIFY(!CGod::instance()->directWrite());
        CGod::instance()->writeDefaultSecrecyLevels(); // as start-up does
        QCOMPARE(window.windowTitle(), QStringLiteral("Нирта-В (Уровень секретности: Не секретно) - linux edition"));
        QVERIFY(logText().contains(QStringLiteral("Запуск приложения. Уровень секретности 0.")));
        // Access comes back: the title follows the recomputed flag.
        QVERIFY(QFile::remove(Global::dataDir(3).absolutePath()));
        QVERIFY(QDir().mkpath(Global::dataDir(3).absolutePath()));
        // Recomputed on the same window: the title must follow without building the window again.
        CGod::instance()->updateSecrecy();
        QCOMPARE(window.windowTitle(), QStringLiteral("Нирта-В (Полный доступ) - linux edition"));
    }
}

void TestMainWindow::russianMessageBoxButtons()
{
    // No hook, so a real QMessageBox opens and its own buttons and title can be read.
    Global::setMessageBoxHook(nullptr);
    QStringList texts;
    QString title;
    // Runs once the box's modal event loop is spinning; clicking No ends that loop and returns the
    // answer.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        for (QAbstractButton *b : box->buttons())
            texts << b->text();
        box->button(QMessageBox::No)->click();
    });
    const auto answer = Global::questionBox(nullptr, QStringLiteral("Вопрос?"),
                                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Reinstalled before the comparisons, so a failing comparison does not leave later tests with
    // real, blocking boxes.
    initTestCase(); // the hook again
    QCOMPARE(answer, QMessageBox::No);
    QCOMPARE(title, QStringLiteral("Запрос подтверждения"));
    // Sorted because the order of the buttons depends on the platform style; only their texts
    // matter here.
    texts.sort();
    QCOMPARE(texts, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена")}));
}

void TestMainWindow::firstStartWritesDefaultsAndHidesSideArea()
{
    {
        MainWindow window;
        // On a first start init writes the defaults to ui.ini and leaves the side area closed.
        window.init();
        auto *stack = window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        QVERIFY(!stack->isVisible());
        QVERIFY(window.isVisible());
        // Flushes the settings object so the file read below sees what was written.
        Global::uiSettings().sync();
        QCOMPARE(m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("MainWindow/tab")).toInt(), 0);
        QCOMPARE(m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("MainWindow/maximized")).toBool(), false);
        QVERIFY(m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("MainWindow/splitter")).isValid());
    }
    // The size is checked only after the window is destroyed, where the final geometry is written.
    QVERIFY(m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("MainWindow/size")).isValid());
}

void TestMainWindow::sideButtons()
{
    MainWindow window;
    window.show();
    auto *stack = window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    auto *channels = window.findChild<QPushButton *>(QStringLiteral("pbnChannels"));
    auto *protocol = window.findChild<QPushButton *>(QStringLiteral("pbnProtocol"));
    // The side buttons act as toggles for pages of one stack: opening one page unchecks the button
    // of the other.
    QTest::mouseClick(channels, Qt::LeftButton);
    QVERIFY(stack->isVisible());
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("pChannels"));
    QTest::mouseClick(protocol, Qt::LeftButton);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("pProtocol"));
    QVERIFY(!channels->isChecked());
    QVERIFY(protocol->isChecked());
    // Clicking the checked button again closes the side area and unchecks that button.
    QTest::mouseClick(protocol, Qt::LeftButton); // a second click closes the side area
    QVERIFY(!stack->isVisible());
    QVERIFY(!protocol->isChecked());
}

void TestMainWindow::tabOrderReachesTheSideButtons()
{
    MainWindow window;
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWidget *start = window.findChild<QWidget *>(QStringLiteral("tvDirs"));
    start->setFocus();
    QStringList order;
    // At most 20 steps, so a focus chain that never comes back to the start still ends the loop.
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Back at the start means the whole chain has been walked; the start itself is left out of
        // the list.
        if (QApplication::focusWidget() == start)
            break;
        order << QApplication::focusWidget()->objectName();
    }
    // Left to right, top to bottom (the transport's button in the status bar last); buttons
    // with nothing to act on are skipped.
    QCOMPARE(order, (QStringList{QStringLiteral("tvMessages"), QStringLiteral("pbnNew"), QStringLiteral("pbnNotifications"),
                                 QStringLiteral("pbnPreview"), QStringLiteral("pbnChannels"), QStringLiteral("pbnProtocol"),
                                 QStringLiteral("pbnAbonentsRight"), QStringLiteral("tbnState")}));
}

void TestMainWindow::abonentsButtonFollowsTheViewAcrossRestart()
{
    {
        MainWindow window;
        window.show();
        auto *button = window.findChild<QPushButton *>(QStringLiteral("pbnAbonentsRight"));
        QVERIFY(!button->isChecked());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->isChecked());
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("tvAbonents"))->isVisible());
    }
    // A new window reads the shown abonents view back from ui.ini and checks the button to match.
    MainWindow window;
    window.show();
    auto *button = window.findChild<QPushButton *>(QStringLiteral("pbnAbonentsRight"));
    QVERIFY(window.findChild<QWidget *>(QStringLiteral("tvAbonents"))->isVisible());
    QVERIFY(button->isChecked());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!button->isChecked());
    QVERIFY(!window.findChild<QWidget *>(QStringLiteral("tvAbonents"))->isVisible());
}

void TestMainWindow::defaultColumnsShowDeliveryAt1280_data()
{
    // Each row gives the window size and the stored tab: 0 keeps the side area closed, 1 opens a
    // side page, which leaves less width to the message view.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("tab");
    QTest::newRow("1280, side area closed") << QSize(1280, 900) << 0;
    QTest::newRow("1024, side page open") << QSize(1024, 600) << 1;
}

// Without widths of the operator's own, what a message is and how far it got are seen
// unscrolled, and no header is cut.
void TestMainWindow::defaultColumnsShowDeliveryAt1280()
{
    QFETCH(QSize, size);
    QFETCH(int, tab);
    // Empty header and splitter values leave no widths of the operator's own, so the defaults are
    // laid out.
    m_inst.writeIni(QStringLiteral("ui.ini"), {{QStringLiteral("CMessagesWidget/header"), QByteArray()},
                                               {QStringLiteral("MainWindow/splitter"), QByteArray()},
                                               {QStringLiteral("MainWindow/tab"), tab}});
    {
        // Wider than the offscreen screen: sized after it is shown, which would keep it on screen.
        MainWindow window;
        window.init();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(size);
        // Lets the resize and the layouts settle before the header geometry is read.
        QApplication::processEvents();
        auto *view = window.findChild<QTreeView *>(QStringLiteral("tvMessages"));
        QHeaderView *header = view->header();
        // The title column carries the tree's expand marks.
        QCOMPARE(view->treePosition(), int(CMessagesModel::TitleColumn));
        for (int column : {int(CMessagesModel::TitleColumn), int(CMessagesModel::ProgressColumn),
                           int(CMessagesModel::StatusColumn)}) {
            QVERIFY(!header->isSectionHidden(column));
            // Right edge of the column inside the viewport: a column at position 400 with width
            // 200 ends at 600, which must not pass the viewport's width.
            const int end = header->sectionViewportPosition(column) + header->sectionSize(column);
            QVERIFY2(end <= view->viewport()->width(),
                     qPrintable(QStringLiteral("column %1 ends at %2 of %3").arg(column).arg(end).arg(view->viewport()->width())));
        }
        for (int column = 0; column < CMessagesModel::ColumnsCount; ++column) {
            // No section may be narrower than the width its header text needs.
            QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                     qPrintable(QStringLiteral("header of column %1 is cut: %2 of %3")
                                    .arg(column)
                                    .arg(header->sectionSize(column))
                                    .arg(header->sectionSizeHint(column))));
        }
        // A width chosen by hand, saved with the header when this window is destroyed.
        header->resizeSection(CMessagesModel::TitleColumn, 600);
    }
    // The operator's own widths are kept as they are.
    MainWindow again;
    // Built without init: the saved width is already restored at construction.
    QCOMPARE(again.findChild<QTreeView *>(QStringLiteral("tvMessages"))->header()->sectionSize(CMessagesModel::TitleColumn), 600);
}

void TestMainWindow::previewIsNotOfferedForIncompleteAndTransit()
{
    MainWindow window;
    window.show();
    auto *stack = window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    auto *preview = window.findChild<QPushButton *>(QStringLiteral("pbnPreview"));
    QTest::mouseClick(preview, Qt::LeftButton);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("pPreview"));
    QVERIFY(stack->isVisible());
    // The side area closes and the preview button is unchecked.
    window.dirTypeChanged(4); // transit: the preview closes
    QVERIFY(!stack->isVisible());
    QVERIFY(!preview->isChecked());
    QTest::mouseClick(preview, Qt::LeftButton); // and cannot be opened
    QVERIFY(!stack->isVisible());
    QVERIFY(!preview->isChecked());
    // With type 1 the preview can be opened again.
    window.dirTypeChanged(1);
    QTest::mouseClick(preview, Qt::LeftButton);
    QVERIFY(stack->isVisible());
}

void TestMainWindow::windowIsShownBeforeTheSubsystemsComeUp()
{
    const QString pluginsLoaded = QStringLiteral("плагинов настроек:");
    // The log grows across the whole run, so only the increase made by this test is counted.
    const int loadsBefore = logText().count(pluginsLoaded);
    MainWindow window;
    // Unlike init, shows the window first and brings the rest up later through the event loop.
    window.showThenInit();
    // The window is up at once; the plug-in scans and the journals wait for it to be painted.
    QVERIFY(window.isVisible());
    // The journals action stays disabled until the deferred start-up has run.
    QVERIFY(!window.journalsAction()->isEnabled());
    QCOMPARE(logText().count(pluginsLoaded), loadsBefore);
    // Spins the event loop until the deferred start-up has run.
    QTRY_VERIFY(window.journalsAction()->isEnabled());
    QCOMPARE(logText().count(pluginsLoaded), loadsBefore + 1);
    // Painted, and later past the time it would have waited for that: still brought up once.
    QTest::qWait(2500);
    QCOMPARE(logText().count(pluginsLoaded), loadsBefore + 1);
}

void TestMainWindow::geometryAndTabSurviveRestart()
{
    // The offscreen screen is 800 by 600: a window of 760 by 520 with its frame fits it
    // while the side page is closed.
    m_inst.writeIni(QStringLiteral("ui.ini"), {{QStringLiteral("MainWindow/tab"), 0}});
    {
        MainWindow window;
        window.init();
        // The window is never shown; the position and size are still saved when it is destroyed.
        window.move(10, 20);
        window.resize(760, 520);
    }
    QCOMPARE(m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("MainWindow/size")).toSize(), QSize(760, 520));
    {
        MainWindow window;
        window.init();
        QCOMPARE(window.size(), QSize(760, 520));
        QCOMPARE(window.pos(), QPoint(10, 20));
        // Opening the notifications page makes tab 1 the one saved on destruction.
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pbnNotifications")), Qt::LeftButton);
    }
    QCOMPARE(m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("MainWindow/tab")).toInt(), 1);
    // A size or place that no longer fits the screen is brought onto it.
    m_inst.writeIni(QStringLiteral("ui.ini"), {{QStringLiteral("MainWindow/size"), QSize(1600, 1200)},
                                               {QStringLiteral("MainWindow/pos"), QPoint(700, 500)}});
    MainWindow window;
    window.init();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Top and bottom, frame included, lie inside the available area.
    QVERIFY(window.y() >= area.top() && window.frameGeometry().bottom() <= area.bottom());
    // The width leaves 16 pixels of the screen free unless the window's minimum is wider than
    // that.
    QVERIFY(window.width() <= qMax(area.width() - 16, window.minimumSizeHint().width()));
    QCOMPARE(window.pos().y(), 0);
    QCOMPARE(window.pos().x(), 0); // the side page makes the window wider than this screen
    auto *stack = window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    // The saved tab 1 reopens the notifications page.
    QVERIFY(stack->isVisible());
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("pNotifications"));
    // Values of the wrong type are ignored, not trusted.
    m_inst.writeIni(QStringLiteral("ui.ini"), {{QStringLiteral("MainWindow/size"), QStringLiteral("huge")},
                                               {QStringLiteral("MainWindow/tab"), QStringLiteral("x")}});
}

void TestMainWindow::crashMarker()
{
    QString marker;
    {
        MainWindow window;
        // The marker path is known from construction, before init creates the file.
        marker = window.crushChecker().path();
        QCOMPARE(QFileInfo(marker).fileName(), QStringLiteral(".crushCheck_") + Global::safeFileName(Global::userName()));
        QCOMPARE(QFileInfo(marker).absolutePath(), Global::dataDir(0).absolutePath());
        window.init();
        // init writes the marker, and a clean first start posts no notification.
        QVERIFY(QFile::exists(marker));
        QCOMPARE(CGod::instance()->notificationsWidget()->entries().size(), 0);
    }
    QVERIFY(!QFile::exists(marker)); // a normal end removes it

    // A marker left behind by a run that did not end: one warning, one log line, recreated.
    QFile left(marker);
    QVERIFY(left.open(QIODevice::WriteOnly));
    left.close();
    // The warning text written to the log differs from the one in the notification; only the log
    // one is counted.
    const int before = logText().count(QStringLiteral("Обнаружено неожиданное завершение программы при прошлом запуске"));
    MainWindow window;
    window.init();
    const QList<CNotificationWidget *> entries = CGod::instance()->notificationsWidget()->entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first()->title(), QStringLiteral("Внимание"));
    QVERIFY(entries.first()->text().startsWith(QStringLiteral("Обнаружено неожиданное завершение программы во время предыдущего запуска")));
    QCOMPARE(logText().count(QStringLiteral("Обнаружено неожиданное завершение программы при прошлом запуске")), before + 1);
    QFile content(marker);
    QVERIFY(content.open(QIODevice::ReadOnly));
    // The marker is written again for this run with its fixed content.
    QCOMPARE(QString::fromUtf8(content.readAll()), QStringLiteral("Файл контроля успешного завершения приложения"));
}

void TestMainWindow::closeConfirmation()
{
    Global::generalSettings().setValue(QStringLiteral("closeConfirmation"), true);
    MainWindow window;
    window.show();
    // Declining keeps the window open and the closing flag unset.
    m_answer = QMessageBox::No;
    window.close();
    QVERIFY(window.isVisible());
    // Exactly one question, with the title and text the hook recorded.
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Запрос подтверждения: Вы действительно хотите закрыть приложение?")});
    QVERIFY(!Global::applicationClosing());
    m_answer = QMessageBox::Yes;
    window.close();
    QVERIFY(!window.isVisible());
    QVERIFY(Global::applicationClosing());
    // Switched back off so later tests can close windows without a question.
    Global::generalSettings().setValue(QStringLiteral("closeConfirmation"), false);
}

void TestMainWindow::closeCommandFromAnotherCopyDoesNotAsk()
{
    Global::generalSettings().setValue(QStringLiteral("closeConfirmation"), true);
    MainWindow window;
    window.show();
    QSignalSpy fatal(CGod::instance(), &CGod::onFatalError);
    // Closes at once although confirmation is switched on: no box is recorded.
    window.closeApp();
    QVERIFY(!window.isVisible());
    QVERIFY(m_boxes.isEmpty());
    // A fatal error raised while closing shows nothing more.
    CGod::instance()->fatalError(QStringLiteral("late"));
    // Once closing has begun, a fatal error no longer emits onFatalError.
    QCOMPARE(fatal.count(), 0);
    QVERIFY(logText().contains(QStringLiteral("Получена команда завершения от другой копии приложения")));
    Global::generalSettings().setValue(QStringLiteral("closeConfirmation"), false);
}

void TestMainWindow::closeIsJournalledHoweverOrdered_data()
{
    // All four combinations: closed by the operator or by another copy, with or without unsaved
    // settings.
    QTest::addColumn<bool>("byAnotherCopy");
    QTest::addColumn<bool>("unsavedSettings");
    QTest::newRow("by the operator") << false << false;
    QTest::newRow("by another copy") << true << false;
    QTest::newRow("after going back to unsaved settings") << false << true;
    QTest::newRow("by another copy over unsaved settings") << true << true;
}

void TestMainWindow::closeIsJournalledHoweverOrdered()
{
    QFETCH(bool, byAnotherCopy);
    QFETCH(bool, unsavedSettings);
    // Number of close records in the user actions journal of the current level, or -1 when the
    // query fails, which QVERIFY(before >= 0) catches.
    auto closes = [] {
        // Uses the journal connection the application already set up, without asking to open it.
        QSqlQuery query(QSqlDatabase::database(CJournalsManager::connectionName(Access::currentSecrecyLevel()), false));
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM userActions WHERE action = 'Закрытие программы'")) || !query.next())
            return -1;
        return query.value(0).toInt();
    };
    {
        MainWindow window;
        window.init();
        window.show();
        const int before = closes();
        QVERIFY(before >= 0);
        if (unsavedSettings) {
            // Opens the settings, picks the page titled "Разное" and toggles one check box, so the
            // page holds unsaved data when the close comes.
            window.settingsAction()->trigger();
            auto *list = window.settingsWidget()->findChild<QListView *>(QStringLiteral("lvSettings"));
            const QModelIndexList found =
                list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("Разное"));
            QCOMPARE(found.size(), 1);
            list->setCurrentIndex(found.first());
            auto *page = window.settingsWidget()->findChild<CGeneralSettingsWidget *>();
            QVERIFY(page);
            auto *box = page->findChild<QCheckBox *>(QStringLiteral("chbxCloseChildWindows"));
            QVERIFY(box);
            box->click();
            QVERIFY(page->hasUnsavedData());
            if (!byAnotherCopy) {
                // "Вернуться": the program stays, and nothing is recorded.
                m_answer = QMessageBox::Cancel;
                window.close();
                QVERIFY(window.isVisible());
                QCOMPARE(closes(), before);
                // Discard lets the next close go ahead and drop the changes.
                m_answer = QMessageBox::Discard;
            }
        }
        // Another copy's command closes without asking, even over unsaved settings.
        if (byAnotherCopy)
            window.closeApp();
        else
            window.close();
        QVERIFY(!window.isVisible());
        // Whatever the path taken, exactly one close is recorded.
        QCOMPARE(closes(), before + 1);
        window.close(); // a second close records nothing more
        QCOMPARE(closes(), before + 1);
    }
    // The closes above set the closing flag.
    Global::setApplicationClosing(false);
}

// Ctrl+J over an open journals window, minimised and behind the main window, brings it back.
void TestMainWindow::openJournalsComeToTheFront()
{
    MainWindow window;
    window.init();
    window.show();
    window.journalsAction()->trigger();
    QWidget *journals = nullptr;
    // The journals window is its own top-level widget, found by its visible title.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowTitle() == QStringLiteral("Журналы"))
            journals = top;
    }
    QVERIFY(journals);
    // Minimised and behind the active main window: the state Ctrl+J must undo.
    journals->showMinimized();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Raised over the others: without a window manager activation alone would leave it behind.
    int raised = 0;
    // Counts ZOrderChange events reaching the journals window; returning false lets every event go
    // on as usual.
    struct RaiseCounter : QObject
    {
        int *count;
        explicit RaiseCounter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            *count += event->type() == QEvent::ZOrderChange;
            return false;
        }
    } counter(&raised);
    journals->installEventFilter(&counter);
    // Ctrl+J while a journals window is already open.
    QTest::keyClick(&window, Qt::Key_J, Qt::ControlModifier);
    journals->removeEventFilter(&counter);
    QVERIFY(raised > 0);
    QTRY_VERIFY(!journals->isMinimized());
    QTRY_COMPARE(QApplication::activeWindow(), journals);
    int open = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        open += top->isVisible() && top->windowTitle() == QStringLiteral("Журналы");
    // Exactly one journals window: the shortcut raised the open one rather than making a second.
    QCOMPARE(open, 1);
    window.close();
    // Closing the main window set the closing flag.
    Global::setApplicationClosing(false);
}

void TestMainWindow::oldLogsGoAtStart_data()
{
    // keepDays 30 removes logs older than 30 days at start; 0 keeps them.
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<bool>("removed");
    QTest::newRow("on") << 30 << true;
    QTest::newRow("off") << 0 << false;
}

void TestMainWindow::oldLogsGoAtStart()
{
    QFETCH(int, keepDays);
    QFETCH(bool, removed);
    Keys::autoDeleteLogs.set(keepDays);
    const QString path = Global::logDir(2).absoluteFilePath(QStringLiteral("nirta_op_2026.01.01.log"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("line\n");
    f.flush();
    // Modified 31 days ago, one day older than the 30 days of the "on" row.
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-31), QFileDevice::FileModificationTime));
    f.close();
    {
        MainWindow window;
        window.init();
        // The check runs during init, before the window is destroyed.
        QCOMPARE(!QFileInfo::exists(path), removed);
    }
    Global::setApplicationClosing(false);
    QFile::remove(path);
    // 30 is put back for the tests that follow.
    Keys::autoDeleteLogs.set(30);
}

void TestMainWindow::lowFreeSpaceIsToldOnlyOnChange()
{
    MainWindow window;
    CNotificationsWidget *panel = CGod::instance()->notificationsWidget();
    // The threshold of 1048576 MB written in initTestCase is above what any test disk has free, so
    // space is low.
    window.checkFreeSpace();
    QVERIFY(window.lowFreeSpace());
    QCOMPARE(panel->entries().size(), 1);
    QCOMPARE(panel->entries().first()->type(), CNotificationWidget::Type(2));
    // Still low: no second notification, since only a change is told.
    window.checkFreeSpace();
    QCOMPARE(panel->entries().size(), 1);
    Global::generalSettings().setValue(QStringLiteral("checkFreeSpace"), false);
    // Turning the check off clears the low state and removes its notification.
    window.checkFreeSpace();
    QVERIFY(!window.lowFreeSpace());
    QCOMPARE(panel->entries().size(), 0);
    // Put back so later windows check free space again.
    Global::generalSettings().setValue(QStringLiteral("checkFreeSpace"), true);
}

void TestMainWindow::secrecyChangeIsFatal()
{
    MainWindow window;
    QSignalSpy fatal(CGod::instance(), &CGod::onFatalError);
    // The level has not changed, so nothing is signalled.
    window.checkSecrecyChange();
    QCOMPARE(fatal.count(), 0);
    // The user loses write access to level 0: the level becomes 1.
    QVERIFY(QDir(Global::dataDir(0).absolutePath()).removeRecursively());
    QFile blocker(Global::dataDir(0).absolutePath());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    window.checkSecrecyChange();
    // The directory is restored before the comparisons, so a failure does not leave the
    // installation broken for later tests.
    QVERIFY(QFile::remove(Global::dataDir(0).absolutePath()));
    QVERIFY(QDir().mkpath(Global::dataDir(0).absolutePath()));
    QCOMPARE(fatal.count(), 1);
    const QString text = QStringLiteral("Зафиксировано изменение текущего уровня секретности с '0' на '1'\n\nТребуется перезапуск приложения");
    QCOMPARE(fatal.first().first().toString(), text);
    // The fatal error is shown through a box titled "Критическая ошибка" with the same text.
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Критическая ошибка: ") + text});
    // A fatal error also sets the closing flag.
    QVERIFY(Global::applicationClosing());
}

void TestMainWindow::windowPlugins()
{
    const QDir dir = Global::windowPluginsDir();
    QDir().mkpath(dir.absolutePath());
    // Plug-ins built with the tests, from the directory the build passes in TEST_PLUGIN_DIR.
    const QDir built(QStringLiteral(TEST_PLUGIN_DIR));
    // Three copies: only the first yields an action; the second is rejected because its title
    // repeats "Альфа", the third because it gives no widget.
    QVERIFY(QFile::copy(built.absoluteFilePath(QStringLiteral("k4_good.so")), dir.absoluteFilePath(QStringLiteral("a.so"))));
    QVERIFY(QFile::copy(built.absoluteFilePath(QStringLiteral("k4_duplicate.so")), dir.absoluteFilePath(QStringLiteral("b.so"))));
    QVERIFY(QFile::copy(built.absoluteFilePath(QStringLiteral("k4_nowidget.so")), dir.absoluteFilePath(QStringLiteral("c.so"))));
    {
        // The window plug-ins are loaded during construction, without init.
        MainWindow window;
        const QList<QAction *> actions = window.windowPluginActions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first()->text(), QStringLiteral("Альфа"));
        const QString log = logText();
        QVERIFY(log.contains(QStringLiteral("Дублируется название 'Альфа' плагина окон %1").arg(dir.absoluteFilePath(QStringLiteral("b.so")))));
        QVERIFY(log.contains(QStringLiteral("Не удалось получить виджет в плагине окна %1").arg(dir.absoluteFilePath(QStringLiteral("c.so")))));
        QVERIFY(log.contains(QStringLiteral("Загружено 1 плагинов окон: Альфа")));

        actions.first()->trigger();
        // Each plug-in window is a CWidgetWindow child of the main window.
        QList<CWidgetWindow *> windows = window.findChildren<CWidgetWindow *>();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first()->windowTitle(), QStringLiteral("Альфа"));
        QVERIFY(windows.first()->isVisible());
        actions.first()->trigger(); // the open window is raised, not doubled
        QCOMPARE(window.findChildren<CWidgetWindow *>().size(), 1);
    }
    // Removed so windows built by later tests load no plug-ins.
    QDir(dir.absolutePath()).removeRecursively();
}

void TestMainWindow::resolveSendPaths()
{
    // The directory and the files made in it are removed when the test ends.
    QTemporaryDir dir;
    const QString spaced = dir.filePath(QStringLiteral("отчёт за год.txt"));
    const QString plain = dir.filePath(QStringLiteral("b.txt"));
    // Empty files are enough: only existence and being a file are checked.
    for (const QString &p : {spaced, plain}) {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString missing = dir.filePath(QStringLiteral("нет.txt"));
    // Existing files are kept in the order given.
    QCOMPARE(MainWindow::resolveSendPaths({spaced, plain}), (QStringList{spaced, plain}));
    // A missing path and a directory are dropped and each is logged; the file between them stays.
    QCOMPARE(MainWindow::resolveSendPaths({missing, plain, dir.path()}), QStringList{plain});
    // One text holding unquoted paths with spaces is split back into the files.
    QCOMPARE(MainWindow::resolveSendPaths({spaced + QLatin1Char(' ') + plain}), (QStringList{spaced, plain}));
    // Text that names no file at all gives an empty list.
    QCOMPARE(MainWindow::resolveSendPaths({QStringLiteral("no such file")}), QStringList());
    QVERIFY(logText().contains(QStringLiteral("Не удалось найти файл переданный через параметр '%1'").arg(missing)));
    QVERIFY(logText().contains(QStringLiteral("Переданный через параметр путь не является файлом '%1'").arg(dir.path())));
}

namespace {

// The channel report in the form the transport sends, built with the HandBytes helpers; the tests
// rely on it giving two top-level rows, the first with a child row, and the second being COM1,
// stored under channel number 4.
QByteArray channelsReport()
{
    using namespace HandBytes;
    return i32(2) + i32(1) + str(QStringLiteral("IP")) + str(QStringLiteral("Работает")) + i32(1)
           + str(QStringLiteral("Узел-1")) + str(QStringLiteral("Соединение")) + i64(100) + i64(5) + i32(4)
           + str(QStringLiteral("COM1")) + str(QStringLiteral("Ожидание")) + i32(0);
}

} // namespace

void TestMainWindow::feedChannels(const QByteArray &data)
{
    // Emitted as the transport itself would, so the window's slots run before this returns.
    emit CGod::instance()->transportIpc()->channelsState(data);
}

QStringList TestMainWindow::channelsMenu(MainWindow &window, const QModelIndex &index, const QString &trigger)
{
    auto *view = window.findChild<QTreeView *>(QStringLiteral("tvChannels"));
    // The centre of the row's rectangle, in viewport coordinates; the channels page must be shown
    // for the rectangle to be valid.
    const QPoint pos = view->visualRect(index).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view->viewport()->mapToGlobal(pos));
    // Delivered at once, so any menu it opens already exists when the search below runs.
    QApplication::sendEvent(view->viewport(), &event);
    QMenu *menu = nullptr;
    // The menu is looked for among the visible top-level menus; no such menu gives an empty list.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible())
            menu = m;
    }
    QStringList texts;
    if (!menu)
        return texts;
    for (QAction *action : menu->actions()) {
        texts << action->text();
        // Triggering while the texts are collected lets one call both read and use the menu.
        if (action->text() == trigger)
            action->trigger();
    }
    // Closed, so the next call does not find this menu still open.
    menu->close();
    return texts;
}

void TestMainWindow::removeChannelsFile()
{
    // The save test makes the .new path a directory, so directories are removed too.
    for (const QString &suffix : {QString(), QStringLiteral(".new"), QStringLiteral(".old")}) {
        QFile::remove(Global::channelsFile() + suffix);
        QDir(Global::channelsFile() + suffix).removeRecursively();
    }
}

int TestMainWindow::channelActions(const QString &details)
{
    QSqlQuery query(QSqlDatabase::database(CJournalsManager::connectionName(Access::currentSecrecyLevel()), false));
    // Bound as a parameter, so the quotes in the details text need no escaping.
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM userActions WHERE action = 'Изменение настроек рабочих каналов' "
                                 "AND details = :details"));
    query.bindValue(QStringLiteral(":details"), details);
    if (!query.exec() || !query.next())
        return -1;
    return query.value(0).toInt();
}

void TestMainWindow::channelsViewDefaults()
{
    removeChannelsFile();
    // An empty channels header value leaves the view with its default column widths.
    m_inst.writeIni(QStringLiteral("ui.ini"), {{QStringLiteral("MainWindow/channelsHeader"), QByteArray()}});
    MainWindow window;
    window.init();
    auto *view = window.findChild<QTreeView *>(QStringLiteral("tvChannels"));
    // The view shows the window's own channels model.
    QCOMPARE(view->model(), static_cast<QAbstractItemModel *>(window.channelsModel()));
    // The default widths of the first three columns are 150, 300 and 100.
    QCOMPARE(view->header()->sectionSize(0), 150);
    QCOMPARE(view->header()->sectionSize(1), 300);
    QCOMPARE(view->header()->sectionSize(2), 100);
    feedChannels(channelsReport());
    // The report's two top-level rows, the first shown expanded.
    QCOMPARE(window.channelsModel()->rowCount(), 2);
    QVERIFY(view->isExpanded(window.channelsModel()->index(0, 0)));
    // No channels file at all is not an error: no box is shown.
    QCOMPARE(m_boxes, QStringList());
}

// The transport reports channels on change only: each connection asks for the whole state,
// and a lost connection leaves no tree behind that nothing updates.
void TestMainWindow::channelsAskedForOnConnectAndDroppedOnDisconnect()
{
    removeChannelsFile();
    MainWindow window;
    window.init();
    CTransportIpc *link = CGod::instance()->transportIpc();
    // Every request for the whole state goes through the proxy's signal.
    QSignalSpy asked(_CTransportIpcProxy::instance(), &_CTransportIpcProxy::requestChannelsState);
    // Each connection asks once for the full state.
    emit link->connected();
    QCOMPARE(asked.count(), 1);
    feedChannels(channelsReport());
    QCOMPARE(window.channelsModel()->rowCount(), 2);
    // A lost connection empties the model instead of leaving a tree that nothing updates.
    emit link->disconnected();
    QVERIFY(window.channelsModel()->isEmpty());
    emit link->connected();
    QCOMPARE(asked.count(), 2);
}

void TestMainWindow::channelsContextMenuSwitchesAChannel()
{
    removeChannelsFile();
    MainWindow window;
    window.init();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Opens the channels page so the tree is visible and its rows have rectangles to click.
    window.findChild<QPushButton *>(QStringLiteral("pbnChannels"))->click();
    feedChannels(channelsReport());
    CChannelsModel *model = window.channelsModel();
    QSignalSpy told(_CTransportIpcProxy::instance(), &_CTransportIpcProxy::channelsEnableSettingsChanged);
    // Counted before the change, since the journal keeps rows from earlier tests.
    const int before = channelActions(QStringLiteral("Выключен канал 'COM1'"));

    // On an enabled channel the menu offers only switching it off, and triggering it does so.
    QCOMPARE(channelsMenu(window, model->index(1, 0), QStringLiteral("Выключить канал")),
             QStringList{QStringLiteral("Выключить канал")});
    QVERIFY(!model->node(model->index(1, 0))->enabled);
    // The transport is told of the change, and the change is journalled once.
    QCOMPARE(told.count(), 1);
    QCOMPARE(channelActions(QStringLiteral("Выключен канал 'COM1'")), before + 1);
    // Reads back what was saved: load returns an empty string on success, and channel 4 is stored
    // as off.
    CChannelEnableSettings stored;
    QCOMPARE(stored.load(), QString());
    QCOMPARE(stored.channels(), (QMap<int, bool>{{4, false}}));

    // The same menu now offers switching the channel back on.
    QCOMPARE(channelsMenu(window, model->index(1, 0), QStringLiteral("Включить канал")),
             QStringList{QStringLiteral("Включить канал")});
    QVERIFY(model->node(model->index(1, 0))->enabled);
    QCOMPARE(told.count(), 2);
    QCOMPARE(stored.load(), QString());
    QCOMPARE(stored.channels(), (QMap<int, bool>{{4, true}}));
    QCOMPARE(m_boxes, QStringList());
}

void TestMainWindow::channelsContextMenuOnlyOnChannels()
{
    removeChannelsFile();
    MainWindow window;
    window.init();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QPushButton *>(QStringLiteral("pbnChannels"))->click();
    feedChannels(channelsReport());
    CChannelsModel *model = window.channelsModel();
    // A child row of the first item is not a channel, so no menu opens at all.
    QCOMPARE(channelsMenu(window, model->index(0, 0, model->index(0, 0))), QStringList());
}

void TestMainWindow::channelsLoadErrorIsShownAndLeavesTheViewEmpty()
{
    removeChannelsFile();
    QFile file(Global::channelsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Content that is not a valid channels file.
    file.write("not a channels file");
    file.close();
    {
        MainWindow window;
        window.init();
        // The load error is shown once, while the window starts.
        QCOMPARE(m_boxes, QStringList{QStringLiteral("Внимание: Ошибка загрузки настройки рабочих каналов\n\n"
                                                     "Не удалось расшифровать файл")});
        feedChannels(channelsReport());
        // After a failed load even a fresh report leaves the view empty.
        QVERIFY(window.channelsModel()->isEmpty());
    }
    // Removed so the broken file does not reach later tests.
    removeChannelsFile();
}

void TestMainWindow::channelsSaveErrorIsShown()
{
    removeChannelsFile();
    MainWindow window;
    window.init();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QPushButton *>(QStringLiteral("pbnChannels"))->click();
    feedChannels(channelsReport());
    // A directory where the new content should go: the direct write cannot create it.
    QVERIFY(QDir().mkpath(Global::channelsFile() + QStringLiteral(".new")));
    QSignalSpy told(_CTransportIpcProxy::instance(), &_CTransportIpcProxy::channelsEnableSettingsChanged);
    // Switching off the first channel tries to save and fails.
    channelsMenu(window, window.channelsModel()->index(0, 0), QStringLiteral("Выключить канал"));
    // The failure is shown in one box.
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.first().startsWith(QStringLiteral("Внимание: Ошибка сохранения настройки рабочих каналов\n\n")),
             qPrintable(m_boxes.first()));
    // The transport is not told, since nothing was saved.
    QCOMPARE(told.count(), 0);
    // The model still shows the channel switched off.
    QVERIFY(!window.channelsModel()->node(window.channelsModel()->index(0, 0))->enabled);
    removeChannelsFile();
}

// Creates the application object and runs the slots of TestMainWindow.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
