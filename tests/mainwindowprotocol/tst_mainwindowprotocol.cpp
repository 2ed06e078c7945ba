/*
 * Drives a MainWindow in-process to check two things: that its working-protocol page shows today's
 * log file from the daemon log directory and picks up lines appended to it, and that the About
 * action opens a CAboutDialog whose contacts link reaches the window's help handler. initTestCase
 * runs first. It prepares the test installation and sends every message box into m_boxes without
 * showing it, so a test can assert that none appeared. The protocol updater exists only after
 * init(), so both tests call init() before using the page or the action.
 */
#include "app/cgod.h"
#include "core/applicationclosing.h"
#include "core/cworkingprotocolupdater.h"
#include "core/global.h"
#include "gui/caboutdialog.h"
#include "gui/messagebox.h"
#include "tests/support/testinstallation.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QLabel>
#include <QTextEdit>
#include <QtTest>

class TestMainWindowProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void protocolPageFollowsTodaysFile();
    void aboutActionOpensTheDialog();

private:
    TestInstallation m_inst;
    // Each message box raised through the Global hook, as "title: text"; the protocol test
    // requires it to stay empty.
    QStringList m_boxes;
};

void TestMainWindowProtocol::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    // Answers every box with Ok at once, so no modal dialog blocks the run.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons) {
        m_boxes << title + QStringLiteral(": ") + text;
        return QMessageBox::Ok;
    });
    Global::setApplicationClosing(false);
}

void TestMainWindowProtocol::protocolPageFollowsTodaysFile()
{
    const QString path = CWorkingProtocolUpdater::defaultFilePath();
    QCOMPARE(QFileInfo(path).absolutePath(), Global::daemonLogDir().absolutePath());
    QVERIFY(QFileInfo(path).fileName().startsWith(
        QStringLiteral("workingProtocol_%1").arg(QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd")))));
    QDir().mkpath(Global::daemonLogDir().absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Tab-separated time, padded level and message with a CRLF ending; the page is expected to
    // show the time, five spaces and the message, without the level.
    file.write("10:00:01\t  информация  \tТранспорт запущен\r\n");
    file.close();

    MainWindow window;
    QVERIFY(!window.workingProtocolUpdater());
    window.init();
    // init() is what creates the updater.
    QVERIFY(window.workingProtocolUpdater());
    auto *page = window.findChild<QTextEdit *>(QStringLiteral("teWorkingProtocol"));
    QVERIFY(page);
    QCOMPARE(page->toPlainText(), QStringLiteral("10:00:01     Транспорт запущен"));

    QVERIFY(file.open(QIODevice::Append));
    file.write("10:00:02\tпредупреждение\tнет связи\r\n");
    file.close();
    // QTRY_COMPARE keeps the event loop running while it polls, giving the updater time to see the
    // appended line; lines are joined by a single newline and the CR is gone.
    QTRY_COMPARE(page->toPlainText(), QStringLiteral("10:00:01     Транспорт запущен\n10:00:02     нет связи"));
    QCOMPARE(m_boxes, QStringList());
}

void TestMainWindowProtocol::aboutActionOpensTheDialog()
{
    MainWindow window;
    window.init();
    QStringList asked;
    window.setHelpHandler([&asked](const QString &url) { asked << url; });
    QVERIFY(window.aboutAction()->isEnabled());
    window.aboutAction()->trigger();
    auto *dialog = window.findChild<CAboutDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // Emitting linkActivated directly acts as a click on the contacts link; the dialog must pass
    // it on to the handler set above.
    emit dialog->findChild<QLabel *>(QStringLiteral("lblAbout"))->linkActivated(CAboutDialog::contactsUrl);
    QCOMPARE(asked, QStringList(QStringLiteral("qthelp://nirta/help/contacts.html")));
}

QTEST_MAIN(TestMainWindowProtocol)
#include "tst_mainwindowprotocol.moc"
