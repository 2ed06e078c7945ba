#include "app/cgod.h"
#include "core/access.h"
#include "core/global.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "settingsui/cgeneralsettingswidget.h"
#include "settingsui/cselectionsettingsdialog.h"
#include "settingsui/csettingsmodel.h"
#include "tests/support/testinstallation.h"
#include "ui/cwindowsettingswidget.h"

#include <QAbstractItemModelTester>
#include <QListView>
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

private:
    TestInstallation m_inst;
};

void TestWindowPages::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    Global::setMessageBoxHook([](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
        qWarning("unexpected box: %s", qPrintable(text));
        return QMessageBox::Ok;
    });
    CGod::instance();
}

void TestWindowPages::cleanupTestCase()
{
    CSelectionSettingsDialog::setHook(nullptr);
    Global::setChooseOpenFileHook(nullptr);
    CGod::deleteInstance();
}

void TestWindowPages::builtInPagesInOrder()
{
    CWindowSettingsWidget window;
    window.addBuiltInPages();
    QAbstractItemModelTester tester(window.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QStringList names;
    for (int row = 0; row < window.model()->rowCount(); ++row) {
        const QModelIndex index = window.model()->index(row, 0);
        names << index.data().toString();
        QVERIFY2(!index.data(Qt::DecorationRole).value<QIcon>().isNull()
                     || !index.data(Qt::DecorationRole).value<QPixmap>().isNull(),
                 qPrintable(names.last()));
    }
    QCOMPARE(names, QStringList({QStringLiteral("Уровни секретности"), QStringLiteral("Каналы связи"),
                                 QStringLiteral("Абоненты"), QStringLiteral("Группы"), QStringLiteral("Уведомления"),
                                 QStringLiteral("Заголовки сообщений"), QStringLiteral("Автоудаление сообщений"),
                                 QStringLiteral("Разное")}));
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
    CWindowSettingsWidget window;
    window.addBuiltInPages();
    window.show();
    auto *general = window.findChild<CGeneralSettingsWidget *>();
    QVERIFY(general);
    QStringList offered;
    CSelectionSettingsDialog::setHook([&offered](const QStringList &sections) {
        offered = sections;
        return QStringList(); // cancelled
    });
    QTest::mouseClick(general->findChild<QPushButton *>(QStringLiteral("pbnExport")), Qt::LeftButton);
    QVERIFY(offered.contains(QStringLiteral("Разное")));
    QVERIFY(offered.contains(QStringLiteral("Настройки оболочки")));

    QString asked;
    Global::setChooseOpenFileHook([&asked](const QString &title, const QString &, const QString &) {
        asked = title;
        return QString(); // cancelled
    });
    QTest::mouseClick(general->findChild<QPushButton *>(QStringLiteral("pbnImport")), Qt::LeftButton);
    QCOMPARE(asked, QStringLiteral("Выберите файл с настройками"));
}

void TestWindowPages::enterAndEscapeAreTheWindows_data()
{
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
    Keys::settingsWindowExtended.set(true); // the secrecy page is an extended one
    Keys::closeChildWindows.set(true);      // Esc closes the window when the operator has chosen so
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        CWindowSettingsWidget window;
        window.addBuiltInPages();
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *list = window.findChild<QListView *>(QStringLiteral("lvSettings"));
        QVERIFY(list);
        const QModelIndexList found = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, page);
        QCOMPARE(found.size(), 1);
        list->setCurrentIndex(found.first());
        auto *widget = window.findChild<QWidget *>(field);
        QVERIFY(widget);
        QVERIFY(widget->isVisible() && widget->isEnabled());
        widget->setFocus();
        QTest::keyClick(widget, key);
        QVERIFY2(!window.isVisible(), qPrintable(QKeySequence(key).toString()));
    }
}

QTEST_MAIN(TestWindowPages)
#include "tst_windowpages.moc"
