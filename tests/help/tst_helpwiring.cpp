// The windows hand their help pages to the controller's help driver: the main window's
// "Помощь" action and F1, the compose dialog's F1 and the settings window's F1 on a page.
#include "app/cgod.h"
#include "core/global.h"
#include "gui/chelp.h"
#include "gui/messagebox.h"
#include "settingsui/ctitlessettingswidget.h"
#include "tests/support/testinstallation.h"
#include "ui/cnewmessagedialog.h"
#include "ui/cwindowsettingswidget.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestHelpWiring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowOpensItsPage_data();
    void windowOpensItsPage();

private:
    QString recorded() const;

    // Members for the whole run: initTestCase sets up the installation and environment once, and
    // init resets only the log and the recorded messages.
    TestInstallation m_inst;
    QTemporaryDir m_data;
    QString m_viewerLog;
    QStringList m_boxes;
};

void TestHelpWiring::initTestCase()
{
    QVERIFY(m_inst.isValid());
    QVERIFY(m_data.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    QFile collection(m_inst.path(QStringLiteral("bin/help.qhc")));
    QVERIFY(collection.open(QIODevice::WriteOnly));
    // Every case shares one fresh data location for the viewer's cache.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
    m_viewerLog = m_inst.path(QStringLiteral("viewer.log"));
    qputenv("NIRTA_FAKE_VIEWER_LOG", QFile::encodeName(m_viewerLog));
    // Records only the message text and answers Ok at once, so no dialog blocks a case.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &, const QString &text,
                                     QMessageBox::StandardButtons) {
        m_boxes << text;
        return QMessageBox::Ok;
    });
}

void TestHelpWiring::init()
{
    m_boxes.clear();
    // Removing the log means each case counts only the commands its own viewer received.
    QFile::remove(m_viewerLog);
}

void TestHelpWiring::cleanup()
{
    // The controller is deleted after each case that created it, so the next case starts without
    // one.
    if (CGod::exists())
        CGod::deleteInstance();
}

QString TestHelpWiring::recorded() const
{
    QFile f(m_viewerLog);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestHelpWiring::windowOpensItsPage_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("page");
    QTest::newRow("main window action") << "action" << QStringLiteral("qthelp://nirta/help/nirta.html");
    QTest::newRow("main window F1") << "main" << QStringLiteral("qthelp://nirta/help/uiMainWindow.html");
    QTest::newRow("compose F1") << "compose" << QStringLiteral("qthelp://nirta/help/uiWinNewMessage.html");
    QTest::newRow("settings F1") << "settings" << QStringLiteral("qthelp://nirta/help/uiSettings.html#titles");
}

void TestHelpWiring::windowOpensItsPage()
{
    QFETCH(QString, window);
    QFETCH(QString, page);

    std::unique_ptr<QWidget> shown;
    std::unique_ptr<MainWindow> main;
    if (window == QLatin1String("action") || window == QLatin1String("main")) {
        main = std::make_unique<MainWindow>();
        // The viewer program is set on the controller's help driver before any help request is
        // made.
        CGod::instance()->help()->setViewerProgram(QStringLiteral(FAKE_VIEWER));
        QVERIFY(main->helpAction()->isEnabled());
        if (window == QLatin1String("action")) {
            main->helpAction()->trigger();
        } else {
            main->show();
            // The window must be active for the F1 key click to reach it.
            QApplication::setActiveWindow(main.get());
            QVERIFY(QTest::qWaitForWindowActive(main.get()));
            QTest::keyClick(main.get(), Qt::Key_F1);
        }
    } else {
        CGod::instance()->help()->setViewerProgram(QStringLiteral(FAKE_VIEWER));
        if (window == QLatin1String("compose")) {
            shown = std::make_unique<CNewMessageDialog>(CGod::instance()->windowContext(), QPoint(300, 300));
        } else {
            auto settings = std::make_unique<CWindowSettingsWidget>(CGod::instance()->windowContext());
            // A single page holding the titles settings widget; F1 on it is expected to open
            // uiSettings.html#titles.
            settings->addPage(QPixmap(), QStringLiteral("Заголовки сообщений"), new CTitlesSettingsWidget);
            settings->start();
            shown = std::move(settings);
        }
        shown->show();
        QApplication::setActiveWindow(shown.get());
        QVERIFY(QTest::qWaitForWindowActive(shown.get()));
        QTest::keyClick(shown.get(), Qt::Key_F1);
    }
    const QString command = QStringLiteral("setSource %1;syncContents\n").arg(page);
    // A freshly started viewer receives the page twice, once at once and once after it settles, so
    // two copies of the same command are expected.
    QTRY_COMPARE(recorded().count(command), 2);
    // And no setSource for any other page.
    QCOMPARE(recorded().count(QStringLiteral("setSource ")), 2);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(QLatin1Char('\n'))));
    // The dialog or settings window is destroyed before the main window.
    shown.reset();
    if (main)
        main.reset(); // destroys the controller, and with it the viewer
}

QTEST_MAIN(TestHelpWiring)
#include "tst_helpwiring.moc"
