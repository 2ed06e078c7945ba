/*
 * Tests the default notification window plugin as the operator and the rest of the program see it.
 * Each test creates a plugin in m_plugin and makes it show a window through displayWarning,
 * displayMessage or displayTest. It then checks the single window the plugin hands out: its rows,
 * its blink timer and fade, the pixels it paints, how clicks reach each line's feedback, and what
 * it saves on closing. initTestCase writes the settings the window reads before any plugin exists,
 * and cleanup deletes the plugin after every test so the next test starts without a window.
 */
#include "core/settingsfile.h"
#include "notifications/cdefaultnotificationplugin.h"
#include "notifications/cnotificationfeedback.h"
#include "tests/support/testinstallation.h"

#include <QLabel>
#include <QPointer>
#include <QTimeLine>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// The stylesheet every lblText label must carry; it is compared as an exact string, so even
// spacing must match.
const char *const labelStyle = "QLabel { color : black; margin-top: 6px;margin-bottom: 6px;margin-left: 10px;"
                               "margin-right: 10px;font-size: 14pt; }";

// Collects the text of every descendant label named lblText in the order findChildren returns
// them; callers compare that order with the order of the display calls.
QStringList rowTexts(const CDefaultNotificationWindow *window)
{
    QStringList texts;
    for (const QLabel *label : window->findChildren<QLabel *>(QStringLiteral("lblText")))
        texts << label->text();
    return texts;
}

} // namespace

class TestDefaultNotificationWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void nameAndDescription();
    void blinkSettings();
    void oneWindowForSeveralCalls();
    void blinksBetweenColours();
    void closing_data();
    void closing();
    void doubleClickActivates();
    void doubleClickTellsWhichLine();
    void clickAcknowledges();
    void geometryRestored();

private:
    // Shared by all tests: settings.ini is written once in initTestCase, and blinkSettings reads
    // back what the window wrote there.
    TestInstallation m_installation;
    // Set by each test that needs a plugin and deleted by cleanup, so a QVERIFY that fails midway
    // still frees the plugin and its window.
    CDefaultNotificationWindowPlugin *m_plugin = nullptr;
};

void TestDefaultNotificationWindow::initTestCase()
{
    QVERIFY(m_installation.isValid());
    // Out of range: the window must fall back to the default and write it back.
    m_installation.writeIni(QStringLiteral("settings.ini"),
                            {{QStringLiteral("Details/defaultNotificationBlinkInterval"), 50},
                             {QStringLiteral("Details/defaultNotificationColor1"), QStringLiteral("navy")},
                             {QStringLiteral("Details/defaultNotificationColor2"), QStringLiteral("no colour")}});
    m_installation.useInProcess();
    // Registers the resource collection named resources in this test executable.
    Q_INIT_RESOURCE(resources);
}

void TestDefaultNotificationWindow::cleanup()
{
    // cleanup runs after every test, including those that never set m_plugin, where this deletes a
    // null pointer and does nothing; resetting it prevents a double delete later.
    delete m_plugin;
    m_plugin = nullptr;
}

void TestDefaultNotificationWindow::nameAndDescription()
{
    CDefaultNotificationWindowPlugin plugin;
    QCOMPARE(plugin.name(), QStringLiteral("Окно уведомления по умолчанию"));
    QCOMPARE(plugin.description(), QStringLiteral("Окно уведомления с плавно мигающим фоном"));
    // No window exists before the first display call; this plugin lives on the stack, so cleanup
    // has nothing to delete.
    QVERIFY(!plugin.window());
}

void TestDefaultNotificationWindow::blinkSettings()
{
    m_plugin = new CDefaultNotificationWindowPlugin;
    m_plugin->displayWarning(nullptr, QStringLiteral("t"), QStringLiteral("x"));
    CDefaultNotificationWindow *window = m_plugin->window();
    QVERIFY(window);

    // initTestCase stored 50; the window must replace it with 1000 in its getter, in its timer and
    // in settings.ini.
    QCOMPARE(window->blinkInterval(), 1000);
    QCOMPARE(window->blinkTimer()->interval(), 1000);
    QVERIFY(window->blinkTimer()->isActive());
    QCOMPARE(m_installation.readIni(QStringLiteral("settings.ini"),
                                    QStringLiteral("Details/defaultNotificationBlinkInterval")).toInt(), 1000);

    const QTimeLine *fade = window->backgroundFade();
    QCOMPARE(fade->duration(), 900);
    QCOMPARE(fade->easingCurve().type(), QEasingCurve::OutSine);
    // The window must expose background as a meta-object property, not only through the C++
    // getter.
    QVERIFY(window->metaObject()->indexOfProperty("background") >= 0);
}

void TestDefaultNotificationWindow::oneWindowForSeveralCalls()
{
    m_plugin = new CDefaultNotificationWindowPlugin;
    CNotificationFeedback *f1 = m_plugin->displayWarning(nullptr, QStringLiteral("t"), QStringLiteral("внимание"));
    CNotificationFeedback *f2 =
        m_plugin->displayMessage(nullptr, QStringLiteral("t"), QStringLiteral("сообщение"), 2);
    CNotificationFeedback *f3 = m_plugin->displayTest(nullptr);

    // One window; each line hands back its own feedback.
    QVERIFY(f1 && f2 && f3);
    // Each call must return a different feedback object, so each line can signal on its own.
    QVERIFY(f1 != f2 && f2 != f3 && f1 != f3);
    CDefaultNotificationWindow *window = m_plugin->window();
    QCOMPARE(window->lines().size(), 3);
    QCOMPARE(window->lines().at(0)->feedback(), f1);
    QCOMPARE(window->lines().at(1)->feedback(), f2);
    QCOMPARE(window->lines().at(2)->feedback(), f3);
    // No nested notification window is created; the three calls share one top-level window.
    QCOMPARE(window->findChildren<CDefaultNotificationWindow *>().size(), 0);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Уведомления"));
    QCOMPARE(window->rowCount(), 3);

    const QStringList texts = rowTexts(window);
    QCOMPARE(texts.size(), 3);
    QCOMPARE(texts.at(0), QStringLiteral("внимание"));
    QCOMPARE(texts.at(1), QStringLiteral("сообщение"));
    // The text of the test line is accepted in either of two forms, and a mismatch prints the
    // actual text.
    QVERIFY2(texts.at(2) == QStringLiteral("Тестовое уведомление")
                 || texts.at(2) == QStringLiteral("Получено новое сообщение"),
             qPrintable(texts.at(2)));
    for (const QLabel *label : window->findChildren<QLabel *>(QStringLiteral("lblText")))
        QCOMPARE(label->styleSheet(), QString::fromUtf8(labelStyle));
    const QList<QLabel *> pixmaps = window->findChildren<QLabel *>(QStringLiteral("lblPixmap"));
    QCOMPARE(pixmaps.size(), 3);
    for (const QLabel *label : pixmaps) {
        // Qt::ReturnByValue selects the QLabel::pixmap overload that returns a QPixmap, not a
        // pointer; each of the three rows needs a non-null 24×24 icon.
        QVERIFY(!label->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(24, 24));
    }
}

void TestDefaultNotificationWindow::blinksBetweenColours()
{
    m_plugin = new CDefaultNotificationWindowPlugin;
    m_plugin->displayWarning(nullptr, QStringLiteral("t"), QStringLiteral("x"));
    CDefaultNotificationWindow *window = m_plugin->window();
    // grab() only shows real painting once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // navy comes from defaultNotificationColor1 in initTestCase.
    const QColor first(QStringLiteral("navy"));
    // An unreadable colour setting gives the default colour.
    const QColor second(QStringLiteral("#ff3232"));

    // What the operator sees: the window's edge and the list's empty part take the colour.
    const auto shown = [window] {
        const QImage image = window->grab().toImage();
        const QWidget *list = window->findChild<QWidget *>(QStringLiteral("wList"));
        // Samples a pixel 3 px in from the bottom-right of wList, mapped into window coordinates
        // because the grabbed image uses the window's origin; (2,2) samples the window's edge.
        const QPoint inList = list->mapTo(window, QPoint(list->width() - 3, list->height() - 3));
        return qMakePair(image.pixelColor(2, 2), image.pixelColor(inList));
    };
    // Waits up to 5 s for the fading property to reach each end colour in turn; QColor equality is
    // exact, so the fade must land on both colours precisely.
    QTRY_COMPARE_WITH_TIMEOUT(window->background(), second, 5000);
    QCOMPARE(shown(), qMakePair(second, second));
    QTRY_COMPARE_WITH_TIMEOUT(window->background(), first, 5000);
    QCOMPARE(shown(), qMakePair(first, first));
}

void TestDefaultNotificationWindow::closing_data()
{
    // Both ways of closing run the same checks.
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("close") << false;
    QTest::newRow("escape") << true;
}

void TestDefaultNotificationWindow::closing()
{
    QFETCH(bool, byEscape);

    m_plugin = new CDefaultNotificationWindowPlugin;
    CNotificationFeedback *feedback = m_plugin->displayWarning(nullptr, QStringLiteral("t"), QStringLiteral("x"));
    // QPointer turns null once the window object is deleted, which lets the test observe a
    // deletion that happens after close returns.
    QPointer<CDefaultNotificationWindow> window = m_plugin->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QSignalSpy closeSpy(feedback, &CNotificationFeedback::aboutToClose);
    QSignalSpy saveSpy(feedback, &CNotificationFeedback::saveUiSettings);
    // The timer pointer is taken before closing so its state can be checked right after.
    const QTimer *timer = window->blinkTimer();
    QVERIFY(timer->isActive());

    if (byEscape)
        QTest::keyClick(window, Qt::Key_Escape);
    else
        window->close();

    QCOMPARE(closeSpy.count(), 1);
    QVERIFY(!timer->isActive());
    QMap<QString, QVariant> saved;
    // saveUiSettings carries a key and a value; the map keeps one value per key and sorts the
    // keys, so the comparison does not depend on emission order.
    for (const QList<QVariant> &call : saveSpy)
        saved.insert(call.at(0).toString(), call.at(1));
    QCOMPARE(saved.keys(), QStringList({QStringLiteral("CDefaultNotificationWindow/pos"),
                                        QStringLiteral("CDefaultNotificationWindow/size")}));
    QCOMPARE(saved.value(QStringLiteral("CDefaultNotificationWindow/size")).toSize(), window->size());
    // The plugin drops the window as soon as it closes, before the object itself is gone.
    QVERIFY(!m_plugin->window());
    QTRY_VERIFY(window.isNull());

    // The next notification opens a fresh window.
    m_plugin->displayWarning(nullptr, QStringLiteral("t"), QStringLiteral("снова"));
    QVERIFY(m_plugin->window());
    QCOMPARE(rowTexts(m_plugin->window()), QStringList({QStringLiteral("снова")}));
    // The new window does not signal through the old feedback.
    QCOMPARE(closeSpy.count(), 1);
}

void TestDefaultNotificationWindow::doubleClickActivates()
{
    m_plugin = new CDefaultNotificationWindowPlugin;
    CNotificationFeedback *feedback = m_plugin->displayMessage(nullptr, QStringLiteral("t"), QStringLiteral("x"), 0);
    CDefaultNotificationWindow *window = m_plugin->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QSignalSpy activatedSpy(feedback, &CNotificationFeedback::activated);
    QSignalSpy closeSpy(feedback, &CNotificationFeedback::aboutToClose);

    // A double click on a row label and one on the window itself both count as activation, and
    // neither closes the window.
    QTest::mouseDClick(window->findChild<QLabel *>(QStringLiteral("lblText")), Qt::LeftButton);
    QCOMPARE(activatedSpy.count(), 1);
    QTest::mouseDClick(window, Qt::LeftButton);
    QCOMPARE(activatedSpy.count(), 2);
    QCOMPARE(closeSpy.count(), 0);
}

void TestDefaultNotificationWindow::doubleClickTellsWhichLine()
{
    m_plugin = new CDefaultNotificationWindowPlugin;
    QList<CNotificationFeedback *> feedbacks;
    for (const char *text : {"первое", "второе", "третье"})
        feedbacks << m_plugin->displayMessage(nullptr, QStringLiteral("t"), QString::fromUtf8(text), 1);
    CDefaultNotificationWindow *window = m_plugin->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QList<QSharedPointer<QSignalSpy>> spies;
    for (CNotificationFeedback *feedback : feedbacks)
        spies << QSharedPointer<QSignalSpy>::create(feedback, &CNotificationFeedback::activated);

    // Only the second line's feedback must fire, which shows the window routes a click to the line
    // under it.
    QTest::mouseDClick(window->lines().at(1)->findChild<QLabel *>(QStringLiteral("lblText")), Qt::LeftButton);
    QCOMPARE(spies.at(0)->count(), 0);
    QCOMPARE(spies.at(1)->count(), 1);
    QCOMPARE(spies.at(2)->count(), 0);
}

void TestDefaultNotificationWindow::clickAcknowledges()
{
    m_plugin = new CDefaultNotificationWindowPlugin;
    CNotificationFeedback *feedback = m_plugin->displayMessage(nullptr, QStringLiteral("t"), QStringLiteral("x"), 0);
    CDefaultNotificationWindow *window = m_plugin->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QSignalSpy closeSpy(feedback, &CNotificationFeedback::aboutToClose);
    QVERIFY(window->isBlinking());

    // A single click must stop both the blink timer and a fade already running.
    QTest::mouseClick(window->findChild<QLabel *>(QStringLiteral("lblText")), Qt::LeftButton);
    QVERIFY(!window->isBlinking());
    QCOMPARE(window->backgroundFade()->state(), QTimeLine::NotRunning);
    // The colour stands still, and the window stays until it is closed.
    const QColor still = window->grab().toImage().pixelColor(2, 2);
    // 1.5 s is longer than one 1000 ms blink interval, so a hidden blink would change the sampled
    // pixel.
    QTest::qWait(1500);
    QCOMPARE(window->grab().toImage().pixelColor(2, 2), still);
    QCOMPARE(window->background(), still);
    QVERIFY(window->isVisible());
    QCOMPARE(closeSpy.count(), 0);

    // Something new blinks again.
    m_plugin->displayMessage(nullptr, QStringLiteral("t"), QStringLiteral("y"), 0);
    // The same window is reused, and the new line restarts blinking.
    QCOMPARE(m_plugin->window(), window);
    QVERIFY(window->isBlinking());
}

void TestDefaultNotificationWindow::geometryRestored()
{
    // The size is stored and synced before the plugin exists, so the new window reads it when it
    // is created.
    Global::uiSettings().setValue(QStringLiteral("CDefaultNotificationWindow/size"), QSize(510, 310));
    Global::uiSettings().sync();
    m_plugin = new CDefaultNotificationWindowPlugin;
    m_plugin->displayWarning(nullptr, QStringLiteral("t"), QStringLiteral("x"));
    CDefaultNotificationWindow *window = m_plugin->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->size(), QSize(510, 310));
}

// QTEST_MAIN creates the application object the widgets need; the moc include is required because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestDefaultNotificationWindow)
#include "tst_defaultnotificationwindow.moc"
