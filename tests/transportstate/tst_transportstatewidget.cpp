/*
 * Tests the widget that shows and controls the transport's state. It checks how the link's
 * connected, stopping and disconnected signals move the widget between states, when a crash leads
 * to an automatic restart, how start commands are routed and debounced, how speeds are shown and
 * fall back to zero, and which menu actions each state allows. Every outside effect of the widget
 * goes through its Environment of functions. init replaces them with recorders and a clock the
 * tests move by hand, and builds a fresh link and widget for each test, which cleanup destroys.
 */
#include "core/applicationclosing.h"
#include "core/rangedsetting.h"
#include "gui/messagebox.h"
#include "ipc/ctransportipc.h"
#include "tests/support/testinstallation.h"
#include "ui/ctransportstatewidget.h"
#include "ui/cwindowcontext.h"

#include <QLabel>
#include <QMenu>
#include <QtTest>

class TestTransportStateWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void crashIsRestarted();
    void endsThatAreNoCrash_data();
    void endsThatAreNoCrash();
    void restartSwitchedOffOrExhausted();
    void crashUnderServiceManagerIsLeftToIt();
    void keepAliveCheck();
    void commandRoutesAndDebounce_data();
    void commandRoutesAndDebounce();
    void speedsFallToZero();
    void menuFollowsTheState_data();
    void menuFollowsTheState();

private:
    void call(const char *slot, bool manual = true);

    TestInstallation m_inst;
    std::unique_ptr<CTransportIpc> m_link;
    CWindowContext m_context;
    std::unique_ptr<CTransportStateWidget> m_widget;
    QDateTime m_now;
    QDateTime m_alive;
    QStringList m_calls;
    QStringList m_boxes;
    QStringList m_panel;
    QString m_directError;
    QString m_daemonError;
    bool m_mustAskDaemon = false;
    bool m_restartedByService = false;
    int m_beeps = 0;
    int m_channelRequests = 0;
};

void TestTransportStateWidget::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    // A one-second restart timeout and 100 ms speed updates keep the waits below short.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/transportRestartTimeout"), 1000},
                                                      {QStringLiteral("Details/transportSpeedUpdateTimeout"), 100}});
    // Message boxes are recorded and answered Ok at once, so no test blocks on a dialog.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
        m_boxes << text;
        return QMessageBox::Ok;
    });
}

void TestTransportStateWidget::init()
{
    m_calls.clear();
    m_boxes.clear();
    m_panel.clear();
    m_directError.clear();
    m_daemonError.clear();
    m_mustAskDaemon = false;
    m_restartedByService = false;
    m_beeps = 0;
    m_channelRequests = 0;
    // A fixed clock; tests move m_now forward to make the transport seem to have run for a given
    // time.
    m_now = QDateTime(QDate(2026, 12, 13), QTime(10, 0));
    // An invalid time stands for no keep-alive received yet.
    m_alive = QDateTime();
    m_link = std::make_unique<CTransportIpc>();
    m_context.transport = m_link.get();
    // The context gets the new link before the widget is built from it, so the widget listens to
    // this test's link.
    m_widget = std::make_unique<CTransportStateWidget>(&m_context);
    CTransportStateWidget::Environment &env = m_widget->environment();
    // Each control function records its call and returns the error the row set, empty meaning
    // success.
    env.controlDirectly = [this](bool start) {
        m_calls << (start ? QStringLiteral("direct start") : QStringLiteral("direct stop"));
        return m_directError;
    };
    env.controlByDaemon = [this](bool start) {
        m_calls << (start ? QStringLiteral("daemon start") : QStringLiteral("daemon stop"));
        return m_daemonError;
    };
    env.mustAskDaemon = [this] { return m_mustAskDaemon; };
    env.restartedByService = [this] { return m_restartedByService; };
    env.lastAlive = [this] { return m_alive; };
    env.now = [this] { return m_now; };
    env.channelsEmpty = [] { return true; };
    env.requestChannels = [this] { ++m_channelRequests; };
    env.warnInPanel = [this](const QString &title, const QString &) { m_panel << title; };
    env.journal = [this](const QString &action) { m_calls << QStringLiteral("journal ") + action; };
    env.beep = [this] { ++m_beeps; };
}

void TestTransportStateWidget::cleanup()
{
    // The widget goes first, before the link it listens to.
    m_widget.reset();
    m_link.reset();
}

// Invokes a slot by name through the meta-object; only startTransport takes the manual flag.
void TestTransportStateWidget::call(const char *slot, bool manual)
{
    if (qstrcmp(slot, "startTransport") == 0)
        QVERIFY(QMetaObject::invokeMethod(m_widget.get(), slot, Q_ARG(bool, manual)));
    else
        QVERIFY(QMetaObject::invokeMethod(m_widget.get(), slot));
}

void TestTransportStateWidget::crashIsRestarted()
{
    QSignalSpy off(m_widget.get(), &CTransportStateWidget::transportOff);
    QCOMPARE(m_widget->stateText(), QStringLiteral("Не запущен"));
    emit m_link->connected();
    QCOMPARE(m_widget->state(), CTransportStateWidget::Working);
    QCOMPARE(m_widget->stateText(), QStringLiteral("Работает"));
    QCOMPARE(m_widget->findChild<QLabel *>(QStringLiteral("lState"))->styleSheet(), QStringLiteral("color: #1bbc18"));
    // The transport ran 60 seconds before ending, long enough for the end to count as a crash.
    m_now = m_now.addSecs(60);
    emit m_link->disconnected();
    QCOMPARE(m_widget->stateText(), QStringLiteral("Авария"));
    QCOMPARE(off.count(), 1);
    QCOMPARE(m_widget->restartAttempts(), 1);
    // One restart timeout later the transport is started again, automatically and journalled.
    QTRY_COMPARE_WITH_TIMEOUT(m_calls, (QStringList{QStringLiteral("direct start"),
                                                    QStringLiteral("journal Запуск транспортного сервиса")}), 5000);
    QCOMPARE(m_panel, QStringList{QStringLiteral("Перезапуск транспорта")});
    QCOMPARE(m_widget->stateText(), QStringLiteral("Запускается"));
}

void TestTransportStateWidget::endsThatAreNoCrash_data()
{
    QTest::addColumn<bool>("planned");
    QTest::addColumn<int>("lastedSeconds");
    QTest::addColumn<bool>("closing");
    QTest::newRow("planned stop") << true << 60 << false;
    // A stop announced by the link, an end 3 seconds after connecting, and an end while the
    // program closes: none of them counts as a crash.
    QTest::newRow("stopped right after starting") << false << 3 << false;
    QTest::newRow("the program closing") << false << 60 << true;
}

void TestTransportStateWidget::endsThatAreNoCrash()
{
    QFETCH(bool, planned);
    QFETCH(int, lastedSeconds);
    QFETCH(bool, closing);
    emit m_link->connected();
    m_now = m_now.addSecs(60);
    emit m_link->disconnected(); // a crash first: one restart attempt counted
    emit m_link->connected();
    if (planned)
        emit m_link->stopping();
    m_now = m_now.addSecs(lastedSeconds);
    // Set only around the disconnect and cleared at once, so later tests see a running program.
    Global::setApplicationClosing(closing);
    emit m_link->disconnected();
    Global::setApplicationClosing(false);
    QCOMPARE(m_widget->stateText(), QStringLiteral("Не запущен"));
    // A planned stop resets the attempts to 0; the other ends leave the crash's 1 as it was.
    QCOMPARE(m_widget->restartAttempts(), planned ? 0 : 1);
    // Longer than the one-second restart timeout, so any restart the widget planned would have
    // been called by now.
    QTest::qWait(1500);
    // Only the crash's own restart, none for this end.
    QCOMPARE(m_calls.count(QStringLiteral("direct start")), 0);
}

void TestTransportStateWidget::restartSwitchedOffOrExhausted()
{
    // With restarts switched off, the crash is shown but nothing is started.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/transportRestart"), false}});
    emit m_link->connected();
    m_now = m_now.addSecs(60);
    emit m_link->disconnected();
    QTest::qWait(1500);
    QCOMPARE(m_widget->stateText(), QStringLiteral("Авария"));
    QCOMPARE(m_calls, QStringList());
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/transportRestart"), true},
                                                      {QStringLiteral("Details/transportRestartMaxAttempts"), 0}});
    // Cached ranged settings are dropped so the new maximum of 0 is read.
    CRangedSetting::resetAllForTesting();
    emit m_link->connected();
    m_now = m_now.addSecs(60);
    emit m_link->disconnected();
    // With no attempts allowed, the operator gets the unexpected-end warning instead of the
    // restart warning.
    QCOMPARE(m_panel, QStringList{QStringLiteral("Транспорт неожиданно завершился")});
    // Restores a large maximum, since every test shares the one INI file.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/transportRestartMaxAttempts"), 666}});
    CRangedSetting::resetAllForTesting();
}

void TestTransportStateWidget::crashUnderServiceManagerIsLeftToIt()
{
    // The service manager restarts the unit itself, so the widget counts no attempt and starts
    // nothing.
    m_restartedByService = true;
    emit m_link->connected();
    m_now = m_now.addSecs(60);
    emit m_link->disconnected();
    QCOMPARE(m_widget->stateText(), QStringLiteral("Авария"));
    QCOMPARE(m_widget->restartAttempts(), 0);
    // Well past the restart timeout: no start of ours beside the unit's own restart.
    QTest::qWait(1500);
    QCOMPARE(m_calls, QStringList());
    QCOMPARE(m_panel, QStringList());
    // The unit's restart brings the link back; the operator may still start it by hand.
    emit m_link->connected();
    QCOMPARE(m_widget->stateText(), QStringLiteral("Работает"));
    // Forced into the crashed state, where start is allowed, to show that a start by hand still
    // goes out directly.
    m_widget->setState(CTransportStateWidget::Crashed);
    call("startTransport");
    QCOMPARE(m_calls, (QStringList{QStringLiteral("direct start"), QStringLiteral("journal Запуск транспортного сервиса")}));
}

void TestTransportStateWidget::keepAliveCheck()
{
    emit m_link->connected();
    call("checkTransport"); // no keep-alive yet: nothing to judge
    QCOMPARE(m_widget->state(), CTransportStateWidget::Working);
    // 31 seconds without a keep-alive is past the limit; 30 is not, as the last check shows.
    m_alive = m_now.addSecs(-31);
    call("checkTransport");
    QCOMPARE(m_widget->stateText(), QStringLiteral("Не отвечает"));
    QCOMPARE(m_channelRequests, 0);
    m_alive = m_now.addSecs(-2);
    call("checkTransport");
    QCOMPARE(m_widget->stateText(), QStringLiteral("Работает"));
    // Coming back to Working asks for the channels once.
    QCOMPARE(m_channelRequests, 1);
    m_alive = m_now.addSecs(-30); // the limit itself is still alive
    call("checkTransport");
    QCOMPARE(m_widget->state(), CTransportStateWidget::Working);
}

void TestTransportStateWidget::commandRoutesAndDebounce_data()
{
    QTest::addColumn<bool>("mustAskDaemon");
    QTest::addColumn<QString>("directError");
    QTest::addColumn<QString>("daemonError");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("boxes");
    const QStringList journalled{QStringLiteral("journal Запуск транспортного сервиса")};
    QTest::newRow("directly") << false << QString() << QString() << QStringList{QStringLiteral("direct start")} + journalled
                              << QStringList();
    // A failed direct start falls back to the daemon, and the direct error is not shown when the
    // daemon succeeds.
    QTest::newRow("direct fails, daemon starts")
        << false << QStringLiteral("нет прав") << QString()
        << QStringList{QStringLiteral("direct start"), QStringLiteral("daemon start")} + journalled << QStringList();
    QTest::newRow("only the daemon may") << true << QString() << QString()
                                         << QStringList{QStringLiteral("daemon start")} + journalled << QStringList();
    // When the daemon fails, the box shows the heading, a blank line and its error, the state
    // returns to not started, and nothing is journalled.
    QTest::newRow("the daemon fails")
        << true << QString() << QStringLiteral("Не удалось найти службу 'nirtaTransport'.") << QStringList{QStringLiteral("daemon start")}
        << QStringList{QStringLiteral("Ошибка запуска транспортного сервиса\n\nНе удалось найти службу 'nirtaTransport'.")};
}

void TestTransportStateWidget::commandRoutesAndDebounce()
{
    QFETCH(bool, mustAskDaemon);
    QFETCH(QString, directError);
    QFETCH(QString, daemonError);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, boxes);
    m_mustAskDaemon = mustAskDaemon;
    m_directError = directError;
    m_daemonError = daemonError;
    call("startTransport");
    QCOMPARE(m_calls, calls);
    QCOMPARE(m_boxes, boxes);
    QCOMPARE(m_widget->stateText(), boxes.isEmpty() ? QStringLiteral("Запускается") : QStringLiteral("Не запущен"));
    // A second click within the pause only beeps.
    call("startTransport");
    QCOMPARE(m_beeps, 1);
    QCOMPARE(m_calls, calls);
}

void TestTransportStateWidget::speedsFallToZero()
{
    auto *in = m_widget->findChild<QLabel *>(QStringLiteral("lInSpeed"));
    auto *out = m_widget->findChild<QLabel *>(QStringLiteral("lOutSpeed"));
    // The label checks show the first argument as outgoing and the second as incoming.
    emit m_link->speed(1000, 250000);
    QCOMPARE(in->text(), Global::bitRateText(250000));
    QCOMPARE(out->text(), Global::bitRateText(1000));
    QCOMPARE(in->toolTip(), Global::speedText(250000));
    // With no new speed for longer than the 100 ms update period, both labels drop to zero; 2 s
    // leaves room.
    QTRY_COMPARE_WITH_TIMEOUT(in->text(), QStringLiteral("0 бит/с"), 2000);
    QCOMPARE(out->text(), QStringLiteral("0 бит/с"));
}

void TestTransportStateWidget::menuFollowsTheState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("stop");
    // Start is offered when the transport is not running or has crashed; stop is offered when it
    // runs, does not answer, or has crashed.
    QTest::newRow("Не запущен") << 0 << true << false;
    QTest::newRow("Работает") << 1 << false << true;
    QTest::newRow("Не отвечает") << 2 << false << true;
    QTest::newRow("Авария") << 3 << true << true;
}

void TestTransportStateWidget::menuFollowsTheState()
{
    QFETCH(int, state);
    QFETCH(bool, start);
    QFETCH(bool, stop);
    m_widget->setState(CTransportStateWidget::State(state));
    std::unique_ptr<QMenu> menu(m_widget->createMenu(nullptr));
    // Exactly two actions, start first and stop second.
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Запустить"));
    QCOMPARE(menu->actions().at(0)->isEnabled(), start);
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Остановить"));
    QCOMPARE(menu->actions().at(1)->isEnabled(), stop);
}

QTEST_MAIN(TestTransportStateWidget)
#include "tst_transportstatewidget.moc"
