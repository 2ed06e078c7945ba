/*
 * Shows the transport daemon's state as a coloured label, follows the link's connect, disconnect
 * and stopping events, and polls the link's last sign of life on a timer to tell working from not
 * responding. An unexpected disconnect counts as a crash and schedules a delayed restart, up to a
 * set number of attempts, unless the service manager restarts the transport itself. Start and stop
 * come from a menu and go through a shared debounce and a direct-or-daemon control route. Every
 * outside action (control, clock, warnings, journal, beep) goes through the function objects of
 * m_env, which the constructor fills in.
 */
#include "ui/ctransportstatewidget.h"
#include "ui_ctransportstatewidget.h"

#include "ui/cwindowcontext.h"
#include "core/applicationclosing.h"
#include "core/global.h"
#include "core/log.h"
#include "core/servicecontrol.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "ipc/csecuritydaemonipc.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "core/servicecontrol.h"

#include <QApplication>
#include <QMenu>

namespace {

// The log category for every line this widget writes.
const QString category = QStringLiteral("CTransportStateWidget");
// The one name passed to both control routes and to the service manager's restart check.
const QString serviceName = QStringLiteral("nirtaTransport");

// A connection this short ended because the transport would not run, not because it crashed.
constexpr qint64 shortConnectionMs = 3000;

// The text is a UTF-8 literal turned into a QString in setState; an empty colour means no style
// sheet at all.
struct StateLook
{
    const char *text;
    QString colour;
};

// Read once per process, as the state colours are.
StateLook look(CTransportStateWidget::State state)
{
    static const QString on = Keys::transportStateOn.value();
    static const QString off = Keys::transportStateOff.value();
    static const QString notRespond = Keys::transportStateNotRespond.value();
    // Crashed reuses the not-responding colour; NotRunning and any value not listed fall through
    // to the off look.
    switch (state) {
    case CTransportStateWidget::Working:
        return {"Работает", on};
    case CTransportStateWidget::NotResponding:
        return {"Не отвечает", notRespond};
    case CTransportStateWidget::Crashed:
        return {"Авария", notRespond};
    case CTransportStateWidget::NotRunning:
        break;
    }
    return {"Не запущен", off};
}

} // namespace

// The link pointer is copied into a local so that the lastAlive lambda captures the link and not
// this; the lambdas capture context by pointer and use it later, so it has to stay valid as long
// as the widget.
CTransportStateWidget::CTransportStateWidget(CWindowContext *context, QWidget *parent)
    : QWidget(parent), m_ui(new Ui::CTransportStateWidget), m_link(context->transport)
{
    CTransportIpc *link = m_link;
    m_ui->setupUi(this);
    // Both control routes return an error text that is empty on success, which control() relies on
    // to choose the fallback.
    m_env.controlDirectly = [](bool start) {
        return start ? Platform::startService(serviceName) : Platform::stopService(serviceName);
    };
    m_env.controlByDaemon = [](bool start) { return CSecurityDaemonIpc::instance()->daemonControl(serviceName, start); };
    // The daemon route is the only one when the context has no direct write or when the security
    // daemon's worker is running.
    m_env.mustAskDaemon = [context] {
        return !context->directWrite || CSecurityDaemonIpc::instance()->isWorkerRunning();
    };
    m_env.restartedByService = [] { return Platform::serviceRestartedByManager(serviceName); };
    m_env.lastAlive = [link] { return link->lastAlive(); };
    m_env.now = [] { return QDateTime::currentDateTime(); };
    // As filled in here it is always true, so each recovery in checkTransport asks for the
    // channels' state.
    m_env.channelsEmpty = [] { return true; };
    m_env.requestChannels = [] { emit _CTransportIpcProxy::instance()->requestChannelsState(); };
    m_env.warnInPanel = context->warning;
    m_env.journal = [context](const QString &action) {
        context->journal->addUserAction(QDateTime::currentDateTime(), Global::userName(), action, QString());
    };
    m_env.beep = [] { QApplication::beep(); };

    // Interval and timeouts are read once here, in milliseconds as QTimer takes them; later
    // changes to the settings do not reach this widget.
    m_checkTimer.setInterval(Keys::transportCheckInterval.value());
    m_zeroSpeedTimer.setSingleShot(true);
    m_zeroSpeedTimer.setInterval(Keys::transportSpeedUpdateTimeout.value());
    connect(link, &CTransportIpc::connected, this, &CTransportStateWidget::connectedToTransport);
    connect(link, &CTransportIpc::disconnected, this, &CTransportStateWidget::disconnectedFromTransport);
    // A stop announced by the link marks the next disconnect as planned and gives later crashes a
    // fresh count of restart attempts.
    connect(link, &CTransportIpc::stopping, this, [this] {
        m_plannedStop = true;
        m_restartAttempts = 0;
    });
    connect(link, &CTransportIpc::speed, this, &CTransportStateWidget::setSpeed);
    connect(&m_checkTimer, &QTimer::timeout, this, &CTransportStateWidget::checkTransport);
    connect(&m_zeroSpeedTimer, &QTimer::timeout, this, &CTransportStateWidget::setZeroSpeed);
    // m_state is already NotRunning, so this sets the look without emitting transportOff; the
    // speed labels are zeroed by the explicit call after it.
    setState(NotRunning);
    setZeroSpeed();
}

CTransportStateWidget::~CTransportStateWidget() = default;

QString CTransportStateWidget::stateText() const
{
    return m_ui->lState->text();
}

// transportOff is emitted only on a change from on (Working, NotResponding) to off (NotRunning,
// Crashed); Crashed to NotRunning emits nothing. m_state must be assigned last, after the
// comparison with the old state.
void CTransportStateWidget::setState(CTransportStateWidget::State state)
{
    const StateLook l = look(state);
    m_ui->lState->setText(QString::fromUtf8(l.text));
    m_ui->lState->setStyleSheet(l.colour.isEmpty() ? QString() : QStringLiteral("color: %1").arg(l.colour));
    const bool off = state == NotRunning || state == Crashed;
    const bool wasOff = m_state == NotRunning || m_state == Crashed;
    if (off && !wasOff) {
        emit transportOff();
        setZeroSpeed();
    }
    m_state = state;
}

// --- The link's events ------------------------------------------------------------------------

void CTransportStateWidget::connectedToTransport()
{
    // The connect time feeds the brief-connection test in disconnectedFromTransport; the restart
    // count is not reset here, only on a planned stop.
    setState(Working);
    m_checkTimer.start();
    m_connectedAt = m_env.now();
    m_plannedStop = false;
}

void CTransportStateWidget::disconnectedFromTransport()
{
    m_checkTimer.stop();
    // Example: connected at 10:00:00.000 and disconnected at 10:00:02.500 gives 2500 ms, at most
    // 3000, so the state becomes NotRunning and no restart follows. Before any connection
    // m_connectedAt is invalid and the disconnect is never brief.
    const bool brief = m_connectedAt.isValid() && m_connectedAt.msecsTo(m_env.now()) <= shortConnectionMs;
    // The program's own end stops the link: no crash of the transport, nothing to restart.
    if (m_plannedStop || brief || Global::applicationClosing()) {
        setState(NotRunning);
        return;
    }
    setState(Crashed);
    Global::log(category, QStringLiteral("Обнаружено падение транспорта"));
    // One restart authority: under systemd the unit restarts the transport, also when no
    // operator is logged in, and a restart of ours would race it.
    if (m_env.restartedByService()) {
        Global::log(category, QStringLiteral("Транспорт перезапускает systemd"));
        return;
    }
    // With a maximum of 3, crashes with 0, 1 and 2 attempts behind them schedule restarts; the
    // fourth only warns in the panel.
    if (m_restartAttempts >= Keys::transportRestartMaxAttempts.value()) {
        m_env.warnInPanel(QStringLiteral("Транспорт неожиданно завершился"),
                          QStringLiteral("Обнаружено неожиданное завершение транспорта\nРекомендуется экспортировать "
                                         "логи и передать их разработчику"));
        return;
    }
    ++m_restartAttempts;
    // The attempt is counted before the delayed restart runs; the single shot uses this as
    // context, so it is dropped if the widget is destroyed first.
    QTimer::singleShot(Keys::transportRestartTimeout.value(), this, &CTransportStateWidget::tryToRestartTransport);
}

void CTransportStateWidget::tryToRestartTransport()
{
    // By now the transport may have reconnected or been stopped, or restarting may be off in the
    // settings; in any of these cases nothing is done, though the attempt stays counted.
    if (m_state != Crashed || !Keys::transportRestart.value())
        return;
    Global::log(category, QStringLiteral("Попытка перезапуска транспорта"));
    m_env.warnInPanel(QStringLiteral("Перезапуск транспорта"),
                      QStringLiteral("Обнаружено неожиданное завершение транспорта. Попытка перезапуска транспорта."));
    // Goes as a manual start, so it passes through the debounce and is journalled like the
    // operator's own start.
    startTransport(true);
}

void CTransportStateWidget::checkTransport()
{
    const QDateTime alive = m_env.lastAlive();
    // A null time means nothing has been heard from the transport yet, so no judgement is made.
    if (alive.isNull())
        return;
    const int allowed = Keys::transportMaxResponseTimeout.value();
    const qint64 silent = alive.secsTo(m_env.now());
    // Both sides are in seconds; the log line is written only on entering NotResponding, so later
    // ticks of the same silence do not repeat it.
    if (silent > allowed) {
        if (m_state != NotResponding)
            Global::log(category, QStringLiteral("Нет ответа от транспорта в течении %1 сек.").arg(silent));
        setState(NotResponding);
        return;
    }
    // Only a transport that was not responding is set back to Working here; Working stays as it
    // is.
    if (m_state == NotResponding) {
        Global::log(category, QStringLiteral("Транспорт вернулся к жизни"));
        setState(Working);
        if (m_env.channelsEmpty())
            m_env.requestChannels();
    }
}

// --- Starting and stopping --------------------------------------------------------------------

bool CTransportStateWidget::commandAllowed(bool manual)
{
    // Only manual commands are debounced, yet every allowed command restarts the clock. Start and
    // stop share it: with a pause of 2000 ms, a stop 800 ms after a start is refused with a beep.
    const int pause = Keys::transportControlTimeout.value();
    if (manual && m_lastCommand.isValid() && m_lastCommand.elapsed() < pause) {
        m_env.beep();
        return false;
    }
    m_lastCommand.restart();
    return true;
}

QString CTransportStateWidget::control(bool start)
{
    // Without the daemon as the only route, the direct control is tried first and the daemon is
    // asked only when it returns an error; the error given back is then the daemon's.
    if (m_env.mustAskDaemon())
        return m_env.controlByDaemon(start);
    const QString error = m_env.controlDirectly(start);
    return error.isEmpty() ? error : m_env.controlByDaemon(start);
}

void CTransportStateWidget::startTransport(bool manual)
{
    if (!commandAllowed(manual))
        return;
    const QString error = control(true);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось запустить транспорт. %1").arg(error));
        // While the application is closing the failure is only logged, with no message box.
        if (!Global::applicationClosing())
            Global::warningBox(this, QStringLiteral("Ошибка запуска транспортного сервиса\n\n%1").arg(error));
        return;
    }
    Global::log(category, QStringLiteral("Запуск транспортного сервиса"));
    if (manual)
        m_env.journal(QStringLiteral("Запуск транспортного сервиса"));
    // Only the label changes; m_state stays as it was until the link's connected event sets
    // Working.
    m_ui->lState->setText(QStringLiteral("Запускается"));
}

// The parameterless overload serves as the menu's slot, picked there by qOverload.
void CTransportStateWidget::startTransport()
{
    startTransport(true);
}

void CTransportStateWidget::stopTransport()
{
    if (!commandAllowed(true))
        return;
    const QString error = control(false);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось остановить транспорт. %1").arg(error));
        if (!Global::applicationClosing())
            Global::warningBox(this, QStringLiteral("Ошибка остановки транспортного сервиса\n\n%1").arg(error));
        return;
    }
    Global::log(category, QStringLiteral("Остановка транспортного сервиса"));
    // Stopping is always journalled, as it comes only from the operator's menu.
    m_env.journal(QStringLiteral("Остановка транспортного сервиса"));
}

// --- Speeds and menus -------------------------------------------------------------------------

void CTransportStateWidget::setSpeed(int sended, int received)
{
    // The incoming label shows the received figure and the outgoing one the sent figure.
    m_ui->lInSpeed->setText(Global::bitRateText(received));
    m_ui->lInSpeed->setToolTip(Global::speedText(received));
    m_ui->lOutSpeed->setText(Global::bitRateText(sended));
    m_ui->lOutSpeed->setToolTip(Global::speedText(sended));
    // Each update restarts the single-shot timer; if no update comes within its timeout the labels
    // fall back to zero.
    m_zeroSpeedTimer.start();
}

void CTransportStateWidget::setZeroSpeed()
{
    for (QLabel *label : {m_ui->lInSpeed, m_ui->lOutSpeed}) {
        label->setText(QStringLiteral("0 бит/с"));
        label->setToolTip(QStringLiteral("0 бит/с"));
    }
}

QMenu *CTransportStateWidget::createMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *start = menu->addAction(QIcon(QStringLiteral(":/images/start.png")), QStringLiteral("Запустить"), this,
                                     qOverload<>(&CTransportStateWidget::startTransport));
    QAction *stop = menu->addAction(QIcon(QStringLiteral(":/images/stop.png")), QStringLiteral("Остановить"), this,
                                    &CTransportStateWidget::stopTransport);
    // Start is offered only while the transport is off; stop is refused only in NotRunning, so a
    // crashed transport offers both.
    start->setEnabled(m_state == NotRunning || m_state == Crashed);
    stop->setEnabled(m_state != NotRunning);
    return menu;
}

void CTransportStateWidget::on_tbnState_clicked()
{
    // The menu is deleted when exec returns; it opens below the button's bottom-left corner.
    std::unique_ptr<QMenu> menu(createMenu(this));
    menu->exec(m_ui->tbnState->mapToGlobal(QPoint(0, m_ui->tbnState->height())));
}

void CTransportStateWidget::on_CTransportStateWidget_customContextMenuRequested(const QPoint &pos)
{
    std::unique_ptr<QMenu> menu(createMenu(this));
    menu->exec(mapToGlobal(pos));
}
