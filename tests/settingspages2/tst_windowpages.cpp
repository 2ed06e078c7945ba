#include "app/cgod.h"
#include "core/access.h"
#include "core/global.h"
#include "gui/messagebox.h"
#include "settingsui/cgeneralsettingswidget.h"
#include "settingsui/cselectionsettingsdialog.h"
#include "settingsui/csettingsmodel.h"
#include "tests/support/testinstallation.h"
#include "ui/cwindowsettingswidget.h"

#include <QAbstractItemModelTester>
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
    Global::setFileNameHook(nullptr);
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
                                 QStringLiteral("Уведомления"), QStringLiteral("Заголовки сообщений"),
                                 QStringLiteral("Автоудаление сообщений"), QStringLiteral("Разное")}));
    QStringList files;
    for (CSettingsWidget *page : window.model()->pages())
        files << page->settings();
    QCOMPARE(files, QStringList({QStringLiteral("secrecy.conf"), QStringLiteral("notifications.conf"),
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
    Global::setFileNameHook([&asked](bool, const QString &title, const QString &, const QString &) {
        asked = title;
        return QString(); // cancelled
    });
    QTest::mouseClick(general->findChild<QPushButton *>(QStringLiteral("pbnImport")), Qt::LeftButton);
    QCOMPARE(asked, QStringLiteral("Выберите файл с настройками"));
}

QTEST_MAIN(TestWindowPages)
#include "tst_windowpages.moc"
