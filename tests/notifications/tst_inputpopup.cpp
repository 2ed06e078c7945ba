// The main window against the transport stand-in: messages received from one sender at
// one level each have a line of their own in the pop-up that says which message it is; a
// click acknowledges the pop-up, a double click on a line opens that message.
#include "app/cgod.h"
#include "core/global.h"
#include "gui/messagebox.h"
#include "ipc/ctransportipc.h"
#include "messages/cmessage.h"
#include "notifications/cdefaultnotificationplugin.h"
#include "settings/cnotificationssettings.h"
#include "tests/integration/daemonprocess.h"
#include "tests/support/testinstallation.h"
#include "ui/cviewmessagedialog.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QtTest>

namespace {

// Builds one scenario event of type "inputMessage". Every event has the same sender 'Пункт-1',
// level 0 and single receiver, so only "after", the title and the priority differ. Here the two
// events use "after" 1000 and 1500, Normal and High priority, and land in one pop-up as two lines.
QJsonObject inputMessage(int after, const QString &title, int priority)
{
    return {{QStringLiteral("after"), after},
            {QStringLiteral("type"), QStringLiteral("inputMessage")},
            {QStringLiteral("level"), 0},
            {QStringLiteral("sender"), QStringLiteral("Пункт-1")},
            {QStringLiteral("receivers"), QJsonArray{QStringLiteral("Центр")}},
            {QStringLiteral("title"), title},
            {QStringLiteral("text"), QStringLiteral("Текст")},
            {QStringLiteral("priority"), priority}};
}

// Returns the first visible notification window that is not already closing, or null if there is
// none. A window that is fading out therefore does not count as the pop-up.
CDefaultNotificationWindow *popUp()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<CDefaultNotificationWindow *>(w);
        if (window && window->isVisible() && !window->isClosing())
            return window;
    }
    return nullptr;
}

// Lists the text of each line of the shown pop-up, in the window's own line order. The list is
// empty when no pop-up is shown, so QTRY_COMPARE on its size keeps polling until the window
// appears.
QStringList lineTexts()
{
    QStringList texts;
    if (CDefaultNotificationWindow *window = popUp()) {
        for (const CDefaultNotificationLine *line : window->lines())
            texts << line->text();
    }
    return texts;
}

} // namespace

class TestInputPopUp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void linesSayWhichMessageAndOpenIt();

private:
    TestInstallation m_inst;
    // Stays null when scenarioArgs or the checks before it fail, which is why cleanupTestCase
    // tests it before calling terminate.
    std::unique_ptr<DaemonProcess> m_transport;
    // Each message box the application would have shown, recorded as "title: text" by the hook.
    // The test requires this list to be empty.
    QStringList m_boxes;
};

void TestInputPopUp::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    QCoreApplication::setApplicationName(QStringLiteral("tst_inputpopup"));
    // The hook records the box and answers Ok at once, so no modal box blocks the event loop
    // during the test.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons) {
        m_boxes << title + QStringLiteral(": ") + text;
        return QMessageBox::Ok;
    });
    // Pop-ups of the built-in kind, without sound (the test machine has none).
    CNotificationsSettings settings;
    settings.incomingSound.enabled = false;
    settings.incomingPopup = true;
    settings.popupType = CDefaultNotificationWindowPlugin().name();
    // save() must return an empty string for the test to go on. The settings have to be written
    // before the transport process and the main window start.
    QCOMPARE(settings.save(), QString());

    const QJsonObject scenario{{QStringLiteral("events"),
                                QJsonArray{inputMessage(1000, QStringLiteral("Сводка"), CMessage::Normal),
                                           inputMessage(1500, QStringLiteral("Срочно"), CMessage::High)}}};
    // An empty argument list means the scenario could not be prepared, so the test stops before
    // launching the process.
    const QStringList args = DaemonProcess::scenarioArgs(m_inst, scenario);
    QVERIFY(!args.isEmpty());
    m_transport = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-transportd"), args);
    QVERIFY(m_transport->start());
}

void TestInputPopUp::cleanupTestCase()
{
    if (m_transport)
        m_transport->terminate();
    // Cleared last, after the transport process has been stopped.
    Global::setMessageBoxHook(nullptr);
}

void TestInputPopUp::linesSayWhichMessageAndOpenIt()
{
    {
        // Scoped so that the main window is destroyed before the CGod::exists() check at the end.
        MainWindow window;
        window.init();
        const QString announcement = QStringLiteral("Получено новое сообщение секретностью 'Не секретно' от абонента 'Пункт-1'");
        // Waits up to 20000 ms for both scenario messages to arrive and get their own lines.
        QTRY_COMPARE_WITH_TIMEOUT(lineTexts().size(), 2, 20000);
        // The Normal message's second line gives only the title; the High one also says
        // "приоритет: 'Высокий'".
        QCOMPARE(lineTexts(), (QStringList{announcement + QStringLiteral("\nЗаголовок: 'Сводка'"),
                                           announcement + QStringLiteral("\nЗаголовок: 'Срочно', приоритет: 'Высокий'")}));
        CDefaultNotificationWindow *shown = popUp();
        QVERIFY(QTest::qWaitForWindowExposed(shown));

        // One click: seen, the blinking stops; the window stays.
        QVERIFY(shown->isBlinking());
        // A single left click near the top-left corner of the window acknowledges it.
        QTest::mouseClick(shown, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QVERIFY(!shown->isBlinking());
        QVERIFY(shown->isVisible());

        // A double click on the urgent line opens that message.
        QTest::mouseDClick(shown->lines().at(1)->findChild<QLabel *>(QStringLiteral("lblText")), Qt::LeftButton);
        // QTRY because the dialog may appear only after queued events are handled.
        QTRY_COMPARE(window.findChildren<CViewMessageDialog *>().size(), 1);
        CViewMessageDialog *dialog = window.findChildren<CViewMessageDialog *>().first();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Входящее сообщение \"Срочно\""));
        QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(QLatin1Char('\n'))));
        QCOMPARE(window.close(), true);
    }
    // Once the main window has been destroyed, CGod::exists() must report false.
    QVERIFY(!CGod::exists());
}

QTEST_MAIN(TestInputPopUp)
#include "tst_inputpopup.moc"
