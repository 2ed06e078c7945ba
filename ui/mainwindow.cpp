/*
 * Builds and runs the program's main window: the messages panel, a side stack of pages picked by
 * four checkable side buttons, the status bar, the toolbar with its window plug-ins, and the
 * separate settings, journals, control and plug-in windows. The constructor only wires widgets,
 * signals and timers. showThenInit shows the window, waits for its first exposure or a time limit,
 * and then calls init, which brings up the security daemon link, plug-ins, transport, journals,
 * messages, channels and the working protocol in that order. Shutdown is split between closeEvent,
 * which asks questions, journals the close once and closes the child windows, and the destructor,
 * which saves state and tears things down so that models outlive the views using them. A global
 * application-closing flag, set by closeApp, fatalError, endSession and commitData, skips the
 * close questions and any init still pending.
 */
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/logsautodeletion.h"

#include "core/applicationclosing.h"
#include "app/cgod.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/icons.h"
#include "gui/chelp.h"
#include "gui/messagebox.h"
#include "app/pluginkinds.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "ipc/csecuritydaemonipc.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "journalsui/cjournalswidget.h"
#include "settings/cautodeletionmessages.h"
#include "messages/cmessage.h"
#include "messages/ctask.h"
#include "messages/ctasksmanager.h"
#include "notifications/cnotification.h"
#include "notifications/cnotificationswidget.h"
#include "plugins/cwindowplugin.h"
#include "plugins/pluginexport.h"
#include "abonents/cabonentsmodel.h"
#include "abonents/cchannelsmodel.h"
#include "messages/cmessagesactions.h"
#include "messages/cmessagesmodel.h"
#include "ui/ccontrolwidget.h"
#include "ui/cmessagedialogs.h"
#include "ui/cmessageswidget.h"
#include "gui/cmessagestatisticswidget.h"
#include "ui/cnewmessagedialog.h"
#include "ui/cviewmessagedialog.h"
#include "ui/ctransportstatewidget.h"
#include "ui/cwindowcontext.h"
#include "messages/cmessagesearchindex.h"
#include "messages/cwaitingreasons.h"
#include "ui/cwindowsettingswidget.h"
#include "gui/cwidgetwindow.h"
#include "gui/caboutdialog.h"
#include "gui/cworkingprotocolview.h"
#include "core/cworkingprotocolmodel.h"
#include "core/cworkingprotocolupdater.h"

#include <QShowEvent>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLibrary>
#include <QMenu>
#include <QPushButton>
#include <QSessionManager>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextEdit>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <QToolBar>
#include <QTreeView>

namespace {

// Tag for this window's log lines, and also the name under which pluginKind loads and reports the
// window plug-ins.
const QString category = QStringLiteral("MainWindow");

// How long init waits for the shown window to be painted before it runs anyway.
constexpr int initAfterShowLimitMs = 2000;
// How long a finished save or export stays in the status bar.
constexpr int statusMessageMs = 15000;

// Message trees without a preview.
constexpr int incompleteTree = Incomplete;
constexpr int transitTree = Transit;

} // namespace

// m_context and m_crushChecker are read from m_god in this list, and members are initialised in
// declaration order, so the class must declare m_god before both. The four timers are children of
// the window and die with it. The channels model is built on the journals manager instance.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), m_ui(new Ui::MainWindow), m_god(CGod::instance()), m_context(m_god->windowContext()),
      m_crushChecker(m_god->currentSecrecyLevel()),
      m_freeSpaceTimer(new QTimer(this)), m_secrecyTimer(new QTimer(this)), m_previewTimer(new QTimer(this)),
      m_notificationsBlinkTimer(new QTimer(this)), m_channelsModel(new CChannelsModel(CJournalsManager::instance(), this))
{
    NIRTA_TRACE;
    Icons::install(); // the core models' icons, for tests that build the window without main
    m_ui->setupUi(this);
    // When the window widens, the splitter's first widget gets three parts of the extra width for
    // every one part its second widget gets.
    m_ui->splitter->setStretchFactor(0, 3);
    m_ui->splitter->setStretchFactor(1, 1);
    m_god->setMainWindow(this);
    updateTitle();

    // The leading newline keeps each start apart in the log. The line names the access mode: full
    // access under directWrite, otherwise the current secrecy level as a number.
    Global::log(category,
                QStringLiteral("\nЗапуск приложения. %1.")
                    .arg(m_god->directWrite() ? QStringLiteral("Полный доступ")
                                              : QStringLiteral("Уровень секретности %1").arg(m_god->currentSecrecyLevel())),
                dkAlways, lfNoDebugOutput);

    // The controller owns the notifications panel. It is only placed in this window's page here,
    // and the destructor takes it out again before the page's children are destroyed.
    CNotificationsWidget *notifications = m_god->notificationsWidget();
    m_ui->pNotifications->layout()->addWidget(notifications);
    connect(notifications, &CNotificationsWidget::countChanged, this, &MainWindow::notificationsCountChanged);
    // The controller's fatal errors, secrecy changes and calls to close the message dialogs are
    // all handled by this window's slots.
    connect(m_god, &CGod::onFatalError, this, &MainWindow::fatalError);
    connect(m_god, &CGod::secreciesChanged, this, &MainWindow::updateTitle);
    // Tasks from the transport come through taskHandler. A task that cannot be created only brings
    // up a warning box.
    connect(m_god->tasksManager(), &CTasksManager::newTaskFromTransport, this, &MainWindow::taskHandler);
    connect(m_god, &CGod::closeMessageDialogs, this, &MainWindow::closeViewMessageDialogs);
    connect(m_god->tasksManager(), &CTasksManager::taskNotCreated, this, [this](const QString &text) {
        Global::warning(this, QStringLiteral("Внимание"), text, QMessageBox::Ok);
    });

    // The panel is a child of its placeholder. The destructor deletes it explicitly, after the
    // dialogs and before the transport stops.
    m_messagesWidget = new CMessagesWidget(m_context, m_ui->wMessagesPlaceholder);
    m_ui->wMessagesPlaceholder->layout()->addWidget(m_messagesWidget);
    // The dialogs object needs the panel, and connectMessagesWidget needs both, so these three
    // steps keep this order.
    m_dialogs = new CMessageDialogs(m_context, this, m_messagesWidget);
    connectMessagesWidget();
    m_ui->tvChannels->setModel(m_channelsModel);
    // The waiting reasons read the channels from this model, so it is handed over before any
    // channel is loaded.
    m_context->waiting->setChannels(m_channelsModel);
    m_transportStateWidget = new CTransportStateWidget(m_context, this);
    m_transportStateWidget->setObjectName(QStringLiteral("CTransportStateWidget"));
    // The lambda is evaluated each time the transport state widget asks, so it reflects the
    // current row count rather than the empty model seen here.
    m_transportStateWidget->environment().channelsEmpty = [this] { return m_channelsModel->rowCount() == 0; };
    statusBar()->addWidget(m_transportStateWidget);
    // Beside the transport state, which a temporary message of the status bar would hide.
    m_statusMessage = new QLabel(this);
    m_statusMessage->setObjectName(QStringLiteral("lbStatusMessage"));
    m_statusMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // It takes what room is left and never squeezes the transport state; the whole text is
    // in its tool tip.
    m_statusMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // With stretch 1 the label takes the status bar's free width. The transport state widget,
    // added without stretch, keeps its own width.
    statusBar()->addWidget(m_statusMessage, 1);
    // The clear fires once. showStatusMessage restarts the timer, so each new text stays the full
    // time even when it replaces an older one.
    m_statusMessageTimer.setSingleShot(true);
    connect(&m_statusMessageTimer, &QTimer::timeout, m_statusMessage, &QLabel::clear);
    // The model asks for the whole tree to be expanded, and the view does it.
    connect(m_channelsModel, &CChannelsModel::expandAll, m_ui->tvChannels, &QTreeView::expandAll);
    m_statisticsWidget = new CMessageStatisticsWidget(this);
    statusBar()->addPermanentWidget(m_statisticsWidget);
    // Message counts go to the permanent status bar widget on the right, which temporary messages
    // never cover.
    connect(m_god->messagesModel(), &CMessagesModel::statisticsChanged, m_statisticsWidget,
            &CMessageStatisticsWidget::setStatistics);
    // A search index being built says how far it is; the search answers in part meanwhile.
    if (CMessageSearchIndex *search = m_context->search) {
        // Progress shows only while the work is unfinished. With done 40 and total 100 the bar
        // reads "40 из 100". With done 100 and total 100, or with total 0, nothing is shown.
        connect(search, &CMessageSearchIndex::progress, this, [this](int done, int total) {
            if (total > 0 && done < total)
                showStatusMessage(QStringLiteral("Подготовка поиска по сообщениям: %1 из %2").arg(done).arg(total));
        });
        connect(search, &CMessageSearchIndex::readyChanged, this, [this](bool ready) {
            // The ready text replaces only the preparation text, so a status message shown since
            // then is left alone.
            if (ready && m_statusMessage->text().startsWith(QStringLiteral("Подготовка поиска")))
                showStatusMessage(QStringLiteral("Поиск по сообщениям готов"));
        });
    }

    // All four side buttons share one slot, which finds the pressed button through sender().
    for (QPushButton *button : sideButtons())
        connect(button, &QPushButton::clicked, this, &MainWindow::tabButtonClicked);
    connect(m_ui->pbnAbonentsRight, &QPushButton::clicked, m_messagesWidget, &CMessagesWidget::toogleAbonensOnline);
    // The abonents button starts in the state the panel restored for itself.
    m_ui->pbnAbonentsRight->setChecked(m_messagesWidget->abonentsShown());
    // Left to right: the messages panel, the side page, the side buttons from the top.
    QWidget *previous = m_messagesWidget->lastInTabOrder();
    for (QWidget *next : {static_cast<QWidget *>(m_ui->leTitle), static_cast<QWidget *>(m_ui->teText),
                          static_cast<QWidget *>(m_ui->tvChannels), static_cast<QWidget *>(m_ui->teWorkingProtocol),
                          static_cast<QWidget *>(m_ui->pbnNotifications), static_cast<QWidget *>(m_ui->pbnPreview),
                          static_cast<QWidget *>(m_ui->pbnChannels), static_cast<QWidget *>(m_ui->pbnProtocol),
                          static_cast<QWidget *>(m_ui->pbnAbonentsRight)}) {
        setTabOrder(previous, next);
        previous = next;
    }

    // A zero modifier leaves the preview fonts alone. Otherwise qMax keeps the size at least 1:
    // with a size of 9 and a modifier of -10, the size becomes 1 instead of -1.
    if (const int modifier = Keys::messagesFontSizeModifier) {
        for (QWidget *w : {static_cast<QWidget *>(m_ui->leTitle), static_cast<QWidget *>(m_ui->teText)}) {
            QFont font = w->font();
            font.setPointSize(qMax(1, font.pointSize() + modifier));
            w->setFont(font);
        }
    }

    // The toolbar is built before the plug-ins load, so plug-in actions come after the built-in
    // ones.
    createToolBar();
    loadWindowPlugins();

    // Besides the regular interval, free space is checked once a second after construction, so a
    // full disk is reported without waiting a whole interval.
    connect(m_freeSpaceTimer, &QTimer::timeout, this, &MainWindow::checkFreeSpace);
    m_freeSpaceTimer->start(Keys::freeSpaceCheckInterval);
    QTimer::singleShot(1000, this, &MainWindow::checkFreeSpace);
    // The secrecy level is polled; any change found is turned into a fatal error by
    // checkSecrecyChange.
    connect(m_secrecyTimer, &QTimer::timeout, this, &MainWindow::checkSecrecyChange);
    m_secrecyTimer->start(Keys::secrecyChangeCheckInterval);
    // Single-shot: a previewed unread message becomes viewed only after it has stayed on screen
    // for the whole timeout. updatePreview stops the timer and starts it again.
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(Keys::previewStateChangeTimeout);
    connect(m_previewTimer, &QTimer::timeout, this, &MainWindow::setPreviewedMessageViewed);
    // Every 500 ms the notifications icon toggles, while notificationsCountChanged keeps the timer
    // running.
    m_notificationsBlinkTimer->setInterval(500);
    connect(m_notificationsBlinkTimer, &QTimer::timeout, this, &MainWindow::blinkNotifications);

    // The side stack stays hidden until a side button is checked. restoreGeometryFromSettings may
    // check one.
    m_ui->stackedWidget->hide();
}

// The order of teardown matters. The closing flag comes first, so that anything triggered during
// teardown sees it. State is saved while the widgets still exist. Dialogs and the panel are
// deleted before the transport stops and the controller singletons go.
MainWindow::~MainWindow()
{
    NIRTA_TRACE;
    Global::setApplicationClosing(true);
    saveState();
    // The message dialogs are closed before the panel saves its state, and deleted only after that
    // save.
    m_dialogs->closeAll();
    m_messagesWidget->closeSaveMessageDialogs();
    m_messagesWidget->saveState();
    // Dialogs and the panel's views hold the controller's models: they go first.
    m_dialogs->deleteAll();
    delete m_messagesWidget;
    // The pointer is cleared so that nothing called later during destruction reaches the deleted
    // panel.
    m_messagesWidget = nullptr;
    m_god->transportIpc()->stop();
    // Plug-in windows are deleted before their plug-in instances and libraries are unloaded.
    releaseWindowPlugins();
    // The notifications panel belongs to the controller, not to this window's page.
    if (CNotificationsWidget *notifications = m_god->notificationsWidget())
        notifications->setParent(nullptr);
    // The controller goes before the journals manager and the security daemon link.
    // CSettingsFile's protected route is then reset with nulls.
    CGod::deleteInstance();
    CJournalsManager::deleteInstance();
    CSecurityDaemonIpc::deleteInstance();
    CSettingsFile::setProtectedRoute(nullptr, nullptr);
}

void MainWindow::createToolBar()
{
    // The stored style is an integer cast straight to Qt::ToolButtonStyle, so it must hold one of
    // that enum's values.
    m_ui->mainToolBar->setToolButtonStyle(Qt::ToolButtonStyle(int(Keys::toolbarStyle)));

    // Each action is added to the toolbar as it is created, so creation order is toolbar order.
    // The object names let the actions be found by name.
    m_newMessageAction = m_ui->mainToolBar->addAction(QIcon(QStringLiteral(":/images/newMessage.png")),
                                                     QStringLiteral("Создать"));
    m_newMessageAction->setObjectName(QStringLiteral("actionNewMessage"));
    m_newMessageAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    m_newMessageAction->setToolTip(QStringLiteral(
        "<html><head/><body><p>Создать новое сообщение</p><p><span style=\" font-style:italic;\">(Ctrl + N)</span></p></body></html>"));

    m_journalsAction = m_ui->mainToolBar->addAction(QIcon(QStringLiteral(":/images/journals.png")),
                                                   QStringLiteral("Журналы"));
    m_journalsAction->setObjectName(QStringLiteral("actionJournals"));
    m_journalsAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+J")));
    m_journalsAction->setToolTip(QStringLiteral(
        "<html><head/><body><p>Открыть журналы</p><p><span style=\" font-style:italic;\">(Ctrl + J)</span></p></body></html>"));

    m_controlAction = m_ui->mainToolBar->addAction(QIcon(QStringLiteral(":/images/ping.png")), QStringLiteral("Контроль"));
    m_controlAction->setObjectName(QStringLiteral("actionControl"));
    m_controlAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
    m_controlAction->setToolTip(QStringLiteral(
        "<html><head/><body><p>Сообщения, ожидающие отправки, и крайние сроки</p><p><span style=\" "
        "font-style:italic;\">(Ctrl + K)</span></p></body></html>"));

    m_settingsAction = m_ui->mainToolBar->addAction(QIcon(QStringLiteral(":/images/generalSettings.png")),
                                                   QStringLiteral("Настройки"));
    m_settingsAction->setObjectName(QStringLiteral("actionSettings"));
    m_settingsAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    m_settingsAction->setToolTip(QStringLiteral(
        "<html><head/><body><p>Открыть настройки</p><p><span style=\" font-style:italic;\">(Ctrl + P)</span></p></body></html>"));

    m_helpAction = m_ui->mainToolBar->addAction(QIcon(QStringLiteral(":/images/help.png")), QStringLiteral("Помощь"));
    m_helpAction->setObjectName(QStringLiteral("actionHelp"));
    // The action opens the manual's start page, F1 the page of this window.
    connect(m_helpAction, &QAction::triggered, this,
            [this] { m_god->help()->showHelpSlot(QStringLiteral("qthelp://nirta/help/nirta.html")); });
    // The F1 shortcut is a child of the main window and works while this window has focus; the
    // toolbar action opens the manual's start page instead.
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            [this] { m_god->help()->showHelpSlot(QStringLiteral("qthelp://nirta/help/uiMainWindow.html")); });
    m_aboutAction = m_ui->mainToolBar->addAction(QIcon(QStringLiteral(":/images/information.png")),
                                                QStringLiteral("О программе"));
    m_aboutAction->setObjectName(QStringLiteral("actionAbout"));

    // The actions are connected only after all of them exist. The help action was connected when
    // it was created.
    connect(m_newMessageAction, &QAction::triggered, this, &MainWindow::newMessageClicked);
    connect(m_settingsAction, &QAction::triggered, this, &MainWindow::settingsClicked);
    connect(m_journalsAction, &QAction::triggered, this, &MainWindow::journalsClicked);
    connect(m_controlAction, &QAction::triggered, this, &MainWindow::controlClicked);
    connect(m_aboutAction, &QAction::triggered, this, &MainWindow::aboutClicked);
    // The journals open once their databases are.
    for (QAction *action : {m_journalsAction})
        action->setEnabled(false);
}

// A window plug-in is accepted only if extraCheck returns an empty string. The check builds one
// trial widget with the current access mode and deletes it at once. Each accepted plug-in gets a
// toolbar action, and its library and object are kept under that action until
// releaseWindowPlugins.
void MainWindow::loadWindowPlugins()
{
    NIRTA_TRACE;
    PluginKind kind = pluginKind(PluginType::Window, category);
    CGod *god = m_god;
    // The lambda captures the controller pointer, not the window, so it depends only on m_god.
    kind.extraCheck = [god](void *object, const QString &path) {
        CWindowPluginWidget *widget = static_cast<CWindowPlugin *>(object)->createWidget(god->directWrite(), god);
        if (!widget)
            return QStringLiteral("Не удалось получить виджет в плагине окна %1").arg(path);
        delete widget;
        return QString();
    };
    // Plug-in load warnings are shown through the window context's warning function.
    kind.warn = m_context->warning;

    for (const LoadedPlugin &p : loadPlugins(kind)) {
        auto *plugin = static_cast<CWindowPlugin *>(p.object);
        QAction *action = m_ui->mainToolBar->addAction(plugin->icon(), plugin->name());
        connect(action, &QAction::triggered, this, &MainWindow::toolBarPluginButtonClicked);
        // The map is keyed by the toolbar action. toolBarPluginButtonClicked finds the plug-in for
        // the pressed action here, and releaseWindowPlugins walks the same map.
        m_windowPlugins.insert(action, {p.library, plugin});
    }
}

void MainWindow::releaseWindowPlugins()
{
    // Windows go first, while their plug-ins are still loaded. A QPointer that is already null
    // gives delete a null pointer, which does nothing.
    for (auto it = m_pluginWindows.begin(); it != m_pluginWindows.end(); ++it)
        delete it.value().data();
    m_pluginWindows.clear();
    // noDeleteInstance is a text with one placeholder, filled with the library's file name when
    // deletePluginInstance reports failure. The library object is deleted in either case.
    const QString noDeleteInstance = pluginKind(PluginType::Window, category).noDeleteInstance;
    for (const WindowPluginEntry &entry : qAsConst(m_windowPlugins)) {
        if (!deletePluginInstance(entry.library, entry.plugin))
            Global::log(category, noDeleteInstance.arg(QFileInfo(entry.library->fileName()).fileName()));
        delete entry.library;
    }
    m_windowPlugins.clear();
}

// This order numbers the side pages. saveState stores index + 1, with 0 meaning no page.
// restoreGeometryFromSettings clicks the button at tab - 1. tabButtonClicked's pages array follows
// the same order.
QList<QPushButton *> MainWindow::sideButtons() const
{
    return {m_ui->pbnNotifications, m_ui->pbnPreview, m_ui->pbnChannels, m_ui->pbnProtocol};
}

void MainWindow::restoreGeometryFromSettings()
{
    // A position is used only when stored as a point, and a size only when stored as a valid size.
    // Without a size, the current size is fitted to the screen around the window's centre.
    const QVariant pos = Keys::mainWindowPos.value();
    if (pos.type() == QVariant::Point)
        move(pos.toPoint());
    const QVariant size = Keys::mainWindowSize.value();
    if (size.type() == QVariant::Size && size.toSize().isValid())
        resize(size.toSize());
    else
        resize(Global::fitOnScreen(this->size(), geometry().center()));
    Global::keepOnScreen(this);
    const QByteArray splitterState = Keys::mainWindowSplitter.value();
    if (!splitterState.isEmpty())
        m_ui->splitter->restoreState(splitterState);
    // click() on the unchecked button checks it and emits clicked, so tabButtonClicked opens the
    // page just as a press by the operator would.
    const int tab = Keys::mainWindowTab.value();
    if (tab >= 1)
        sideButtons().at(tab - 1)->click();
}

void MainWindow::restoreChannelsHeader()
{
    const QByteArray state = Keys::mainWindowChannelsHeader.value();
    QHeaderView *header = m_ui->tvChannels->header();
    // A saved header state wins whenever it restores. Otherwise the first four columns get fixed
    // widths, and only as many as the header actually has.
    if (!state.isEmpty() && header->restoreState(state))
        return;
    const int widths[] = {150, 300, 100, 100};
    for (int i = 0; i < 4 && i < header->count(); ++i)
        header->resizeSection(i, widths[i]);
}

void MainWindow::initChannels()
{
    CTransportIpc *link = m_god->transportIpc();
    // On a load error the operator is warned and no transport connections are made, so the tree is
    // neither refreshed on connect nor cleared on disconnect.
    const QString error = m_channelsModel->init(link);
    if (!error.isEmpty()) {
        Global::warning(this, QStringLiteral("Внимание"),
                        QStringLiteral("Ошибка загрузки настройки рабочих каналов\n\n%1").arg(error), QMessageBox::Ok);
        return;
    }
    // The transport reports channels on change only: a fresh connection asks for the whole
    // state, and a lost one leaves no tree that nobody updates any more.
    connect(link, &CTransportIpc::connected, this, [] { emit _CTransportIpcProxy::instance()->requestChannelsState(); });
    // UniqueConnection keeps a second call from clearing the model twice per disconnect.
    connect(link, &CTransportIpc::disconnected, m_channelsModel, &CChannelsModel::clear, Qt::UniqueConnection);
}

void MainWindow::showWindow()
{
    // Once this is set, init does not restore the geometry again and does not show the window a
    // second time.
    m_windowShown = true;
    if (Keys::mainWindowMaximized.value())
        showMaximized();
    else
        show();
}

void MainWindow::showThenInit()
{
    NIRTA_TRACE;
    // Set before show, so that the event filter can already see the first exposure.
    m_initPending = true;
    restoreGeometryFromSettings();
    showWindow();
    // Exposure events go to the QWindow behind the widget, so the filter is installed there and
    // not on the MainWindow.
    if (QWindow *window = windowHandle())
        window->installEventFilter(this);
    // A window that is never exposed (started minimised, a display that never answers) must
    // not keep the program from coming up.
    QTimer::singleShot(initAfterShowLimitMs, this, &MainWindow::runPendingInit);
}

// Queued so that init runs after the event loop has finished the exposure and the window is
// painted. Several exposures can queue several calls, but runPendingInit acts only once.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The window paints itself while it handles its first exposure; init follows that.
    if (m_initPending && event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed())
        QMetaObject::invokeMethod(this, &MainWindow::runPendingInit, Qt::QueuedConnection);
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::runPendingInit()
{
    // The pending flag makes the exposure call and the timer call run init at most once between
    // them, whichever comes first.
    if (!m_initPending)
        return;
    m_initPending = false;
    if (QWindow *window = windowHandle())
        window->removeEventFilter(this);
    // Closed (or told to close by another copy) before it was painted: nothing to bring up.
    if (Global::applicationClosing())
        return;
    init();
}

// init can also be called without showThenInit. Clearing the flag here disarms a pending call, and
// the window is then placed at the start and shown at the end.
void MainWindow::init()
{
    NIRTA_TRACE;
    m_initPending = false;
    if (!m_windowShown)
        restoreGeometryFromSettings();

    // The second argument is true unless the program runs with full access.
    CSecurityDaemonIpc::instance()->init(QStringLiteral("Ошибка инициализации"), !m_god->directWrite());

    m_god->writeDefaultSecrecyLevels();
    m_god->updateAbonents();
    m_god->updateTitles();
    // Settings, channel settings and notification plug-ins load before the notification engine
    // learns of the main window and is updated.
    m_god->loadSettingsPlugins();
    m_god->loadChannelSettingsPlugins();
    m_god->loadNotificationPlugins();
    m_god->notification()->setMainWindow(this);
    // UniqueConnection keeps repeated init calls from activating the window more than once per
    // signal.
    connect(m_god->notification(), &CNotification::activated, this, &MainWindow::activateApp, Qt::UniqueConnection);
    connect(m_god->notification(), &CNotification::openMessage, this,
            [this](const QString &id) { viewMessageClicked(m_god->messagesModel()->find(id, false)); });
    m_god->notification()->update();

    // A broken auto-deletion setting is only logged, and start-up goes on.
    const QString autoDeletionError = m_god->autoDeletion()->load();
    if (!autoDeletionError.isEmpty())
        Global::log(category, QStringLiteral("Ошибка загрузки настроек автоматического удаления сообщений. %1").arg(autoDeletionError));
    // The transport starts before the journals are checked. If they fail, fatalError closes the
    // window and exits the event loop with 255, and init returns with nothing after this point
    // run.
    m_god->transportIpc()->start();

    if (!CJournalsManager::checkDriver()) {
        m_god->fatalError(QStringLiteral("Ошибка открытия журналов\nНе обнаружен драйвер базы данных"));
        return;
    }
    CJournalsManager::instance()->setSecrecyNames(m_god->secrecyLevelNames());
    if (!CJournalsManager::instance()->open()) {
        Global::log(category, QStringLiteral("Ошибка открытия журналов"));
        m_god->fatalError(QStringLiteral("Ошибка открытия журналов"));
        return;
    }
    // From here on the journals are open: the toolbar action is enabled, and closeEvent records
    // the close.
    m_journalsOpen = true;
    m_journalsAction->setEnabled(true);

    // Tasks name messages: they are taken once the model knows every message on disk.
    connect(m_god->messagesModel(), &CMessagesModel::loaded, this, [this] {
        if (m_tasksStarted)
            return;
        m_tasksStarted = true;
        m_god->tasksManager()->init(m_god->transportIpc());
    });
    m_god->messagesModel()->load();
    // Channels load after the messages model has been asked to load, and the saved header is
    // restored only once the model has its columns.
    initChannels();

    restoreChannelsHeader();

    // The updater is a child of the window. Its model feeds both the waiting reasons and the
    // protocol page.
    m_protocolUpdater = new CWorkingProtocolUpdater(&CWorkingProtocolUpdater::defaultFilePath, this);
    // The protocol's word that a file is refused holds its message in the waiting reasons.
    CWorkingProtocolModel *protocol = m_protocolUpdater->model();
    CWaitingReasons *waiting = m_context->waiting;
    // Each inserted row's text goes to the waiting reasons. The range is inclusive: first 5 and
    // last 7 pass three lines.
    connect(protocol, &QAbstractItemModel::rowsInserted, waiting, [protocol, waiting](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            waiting->noteProtocolLine(protocol->index(row).data().toString());
    });
    // The view is a child of the updater and is not kept anywhere else. It shows the model in the
    // protocol text edit, with the warning and error colours.
    new CWorkingProtocolView(m_protocolUpdater->model(), m_ui->teWorkingProtocol, CWorkingProtocolView::warningColor(),
                             CWorkingProtocolView::errorColor(), m_protocolUpdater);
    // The first update fills the model, and through the connection above also the waiting reasons.
    m_protocolUpdater->update();

    m_logsAutoDeletion = new CLogsAutoDeletion(this);
    m_logsAutoDeletion->start();

    // The start is journalled only after the journals have opened successfully.
    CJournalsManager::instance()->addUserAction(QDateTime::currentDateTime(), Global::userName(),
                                                QStringLiteral("Запуск программы"), QString());

    // If the checker finds a mark left by the previous run, that run is logged as an unexpected
    // end and the operator is warned in the notifications panel. create() is called for this run
    // in either case.
    if (m_crushChecker.exists()) {
        Global::log(category, QStringLiteral("Обнаружено неожиданное завершение программы при прошлом запуске"));
        m_god->notificationsWidget()->warning(
            QStringLiteral("Внимание"),
            QStringLiteral("Обнаружено неожиданное завершение программы во время предыдущего запуска\nРекомендуется "
                           "экспортировать логи и направить их разработчику"),
            QString());
    }
    m_crushChecker.create();

    if (!m_windowShown)
        showWindow();

    // Everything after the program name, minus empty entries and the word "dev", is taken as files
    // to send in a new message.
    QStringList files = QCoreApplication::arguments().mid(1);
    files.removeAll(QString());
    files.removeAll(QStringLiteral("dev"));
    if (!files.isEmpty())
        send(files);
}

void MainWindow::saveState()
{
    // Position and size are saved only for a normal window, so a maximised window keeps the normal
    // geometry it returns to.
    Keys::mainWindowMaximized.set(isMaximized());
    if (!isMaximized()) {
        Keys::mainWindowPos.set(pos());
        Keys::mainWindowSize.set(size());
    }
    Keys::mainWindowSplitter.set(m_ui->splitter->saveState());
    Keys::mainWindowChannelsHeader.set(m_ui->tvChannels->header()->saveState());
    int tab = 0;
    const QList<QPushButton *> buttons = sideButtons();
    // The tab is the last checked button's index + 1, or 0 when none is checked. With the channels
    // button checked it is 3.
    for (int i = 0; i < buttons.size(); ++i) {
        if (buttons.at(i)->isChecked())
            tab = i + 1;
    }
    Keys::mainWindowTab.set(tab);
    // Syncing the settings file behind the tab key writes the values to disk now, instead of
    // leaving them for later.
    Keys::mainWindowTab.file().sync();
}

void MainWindow::updateTitle()
{
    // The title is rebuilt whenever the controller reports a secrecy change. Under full access it
    // names no level.
    const QString access = m_god->directWrite()
                               ? QStringLiteral("Полный доступ")
                               : QStringLiteral("Уровень секретности: %1").arg(m_god->secrecyLevelName(m_god->currentSecrecyLevel()));
    setWindowTitle(QStringLiteral("Нирта-В (%1) - %2").arg(access, Global::editionLabel()));
}

bool MainWindow::previewVisible() const
{
    // isVisibleTo asks about visibility relative to the window itself, so the answer does not
    // depend on the window being on screen yet.
    return m_ui->stackedWidget->isVisibleTo(const_cast<MainWindow *>(this))
           && m_ui->stackedWidget->currentWidget() == m_ui->pPreview;
}

void MainWindow::tabButtonClicked()
{
    // Only the side buttons are connected here, so a missing sender means the slot was called
    // directly, and nothing happens.
    auto *clicked = qobject_cast<QPushButton *>(sender());
    if (!clicked)
        return;
    // The button has already toggled when clicked arrives: an unchecked button means the operator
    // closed its page.
    if (!clicked->isChecked()) {
        m_ui->stackedWidget->hide();
        return;
    }
    // Only one side button is checked at a time: all are cleared, then the pressed one is checked
    // again.
    for (QPushButton *button : sideButtons())
        button->setChecked(false);
    clicked->setChecked(true);
    // In incomplete and transit trees the preview is refused: the button is unchecked again, and
    // the stack keeps its current page and visibility.
    if (clicked == m_ui->pbnPreview && (m_currentDirType == incompleteTree || m_currentDirType == transitTree)) {
        clicked->setChecked(false);
        return;
    }
    QWidget *pages[] = {m_ui->pNotifications, m_ui->pPreview, m_ui->pChannels, m_ui->pProtocol};
    // The page is picked by the button's position in sideButtons, which matches the pages array.
    m_ui->stackedWidget->setCurrentWidget(pages[sideButtons().indexOf(clicked)]);
    m_ui->stackedWidget->show();
    // Opening the preview marks the shown message viewed at once, without waiting for the preview
    // timer.
    if (clicked == m_ui->pbnPreview)
        setPreviewedMessageViewed();
}

void MainWindow::taskHandler(CTask *task)
{
    NIRTA_TRACE;
    CNotification *engine = m_god->notification();
    // processed is set only for tasks handled here. A task left unprocessed is not taken as done
    // by this window.
    switch (task->type) {
    case CTask::MessageStatus: {
        auto *status = static_cast<CTaskMessageStatus *>(task);
        engine->proccessNewOutputMessageStatus(status->messageId, status->secrecy, status->abonent,
                                               CMessageStatusModel::Status(status->status));
        task->processed = true;
        return;
    }
    case CTask::OutputMessageAutoDeleted: {
        auto *deleted = static_cast<CTaskOutputMessageAutoDeleted *>(task);
        // The auto-deleted message is reported as an output message.
        engine->proccessAutoDeletionMessage(deleted->messageId, deleted->secrecy, Output);
        task->processed = true;
        return;
    }
    case CTask::Warning: {
        // The transport's warnings sound like the panel's own when the operator wants that.
        auto *warning = static_cast<CTaskWarning *>(task);
        // The panel's notification is handed to the engine, which can then give it the panel's
        // sound.
        engine->processNotification(m_god->notificationsWidget()->warningWithFeedback(warning->title, warning->text));
        task->processed = true;
        return;
    }
    case CTask::NewInputMessage: {
        auto *input = static_cast<CTaskNewInputMessage *>(task);
        // A message not yet in the model leaves the task unprocessed.
        const CMessagesModel::MessageNode *node = m_god->messagesModel()->find(input->messageId, false);
        if (!node)
            return; // not loaded yet: the task comes back at the next scan
        // A new-message task for a message outside the input folder is logged and left
        // unprocessed; no notification is made.
        if (node->dirType != Input) {
            Global::log(category, QStringLiteral("Получена задача с уведомлением о новом сообщении, но это сообщение "
                                                 "располагается не в каталоге входящих. id '%1', %2")
                                      .arg(input->messageId, node->dirPath));
            return;
        }
        engine->proccessNewInputMessage(
            QStringLiteral("Получено новое сообщение"),
            CNotification::inputMessageText(
                QStringLiteral("Получено новое сообщение секретностью '%1' от абонента '%2'")
                    .arg(m_god->secrecyLevelName(node->message.secrecyLevel), node->message.sender.name),
                node->message.title, node->message.priority),
            input->messageId, node->message.secrecyLevel);
        task->processed = true;
        return;
    }
    default:
        // Deleted output messages are the transport's business.
        return;
    }
}

void MainWindow::dirTypeChanged(int type)
{
    // The tree type is kept for tabButtonClicked, which refuses the preview for incomplete and
    // transit trees.
    m_currentDirType = type;
    // Clearing the previewed id makes a preview timer still running do nothing when it fires.
    if (previewVisible() && (type == incompleteTree || type == transitTree)) {
        m_previewedMessageId.clear();
        m_ui->leTitle->clear();
        m_ui->teText->clear();
        m_ui->pbnPreview->setChecked(false);
        m_ui->stackedWidget->hide();
    }
}

void MainWindow::notificationsCountChanged(int count)
{
    // With no notifications left, blinking stops on the plain icon and the button's font returns
    // to weight 50 (normal in Qt 5). Any count above zero starts the blinking if it is not
    // running.
    if (count == 0) {
        m_notificationsBlinkTimer->stop();
        m_blinkOn = false;
        m_ui->pbnNotifications->setIcon(QIcon(QStringLiteral(":/images/notifications.png")));
        QFont font = m_ui->pbnNotifications->font();
        font.setWeight(50);
        m_ui->pbnNotifications->setFont(font);
        return;
    }
    if (!m_notificationsBlinkTimer->isActive())
        m_notificationsBlinkTimer->start();
}

void MainWindow::blinkNotifications()
{
    // The icon toggles on each tick; the timer's 500 ms gives one full blink per second.
    m_blinkOn = !m_blinkOn;
    m_ui->pbnNotifications->setIcon(QIcon(m_blinkOn ? QStringLiteral(":/images/notificationsBip.png")
                                                   : QStringLiteral(":/images/notifications.png")));
}

void MainWindow::checkFreeSpace()
{
    CNotificationsWidget *notifications = m_god->notificationsWidget();
    // When the check is switched off, a low-space warning already raised is withdrawn once, and
    // nothing else is done.
    if (!Keys::checkFreeSpace.value()) {
        if (m_lowSpace) {
            m_lowSpace = false;
            notifications->lowFreeSpace(false);
        }
        return;
    }
    // The threshold is in megabytes, converted to bytes in 64 bits: 5000 MB is 5242880000 bytes,
    // beyond the range of int.
    const qint64 threshold = qint64(int(Keys::freeSpaceCheckMb)) * 1048576;
    const bool low = Global::freeSpace(Global::appDir()) < threshold;
    // The panel hears only about changes, so a disk that stays low raises one warning, not one per
    // check.
    if (low != m_lowSpace) {
        m_lowSpace = low;
        notifications->lowFreeSpace(low);
    }
}

void MainWindow::checkSecrecyChange()
{
    // The level fixed at start is compared with the level the system reports now. Any difference,
    // up or down, ends the program.
    const int level = Global::currentSecrecyLevel();
    if (level != m_god->currentSecrecyLevel())
        m_god->fatalError(QStringLiteral("Зафиксировано изменение текущего уровня секретности с '%1' на '%2'\n\nТребуется "
                                         "перезапуск приложения")
                              .arg(m_god->currentSecrecyLevel())
                              .arg(level));
}

QStringList MainWindow::resolveSendPaths(const QStringList &paths)
{
    QStringList candidates = paths;
    // A single argument that is not a file is split at spaces and put back together. For "C:/My
    // Docs/a b.txt C:/x.txt", where "C:/My Docs/a b.txt" exists, the pieces are joined from
    // "C:/My" until that file is found, then the scan goes on with "C:/x.txt". A piece that never
    // joins into a file is kept alone, and the loop below drops it with a log line.
    if (paths.size() == 1 && !QFileInfo(paths.first()).isFile()) {
        // An unquoted path with spaces may arrive as one text: rebuild the existing files.
        candidates.clear();
        const QStringList pieces = paths.first().split(QLatin1Char(' '));
        for (int i = 0; i < pieces.size(); ++i) {
            QString joined = pieces.at(i);
            int j = i;
            // Joining goes on until a file exists or the pieces run out. If no file turns up, i
            // does not move, and the next piece is tried on its own.
            while (!QFileInfo(joined).isFile() && j + 1 < pieces.size())
                joined += QLatin1Char(' ') + pieces.at(++j);
            if (QFileInfo(joined).isFile()) {
                candidates.append(joined);
                i = j;
            } else {
                candidates.append(pieces.at(i));
            }
        }
    }
    QStringList files;
    for (const QString &path : qAsConst(candidates)) {
        const QFileInfo info(path);
        // Missing paths and paths that are not files, such as folders, are logged and skipped; the
        // rest keep their order.
        if (!info.exists()) {
            Global::log(category, QStringLiteral("Не удалось найти файл переданный через параметр '%1'").arg(path));
            continue;
        }
        if (!info.isFile()) {
            Global::log(category, QStringLiteral("Переданный через параметр путь не является файлом '%1'").arg(path));
            continue;
        }
        files.append(path);
    }
    return files;
}

void MainWindow::send(const QStringList &paths)
{
    NIRTA_TRACE;
    // The paths are joined with "'; '", so inside the outer quotes each path reads as quoted.
    Global::log(category, QStringLiteral("Отправка через контекстное меню '%1'").arg(paths.join(QStringLiteral("'; '"))));
    const QStringList files = resolveSendPaths(paths);
    if (files.isEmpty())
        return;
    CNewMessageDialog *dialog = createNewMessageDialog();
    // The dialogs object may return no dialog, and then nothing is sent.
    if (!dialog)
        return;
    QFileInfoList infos;
    for (const QString &file : files)
        infos << QFileInfo(file);
    // The attachments are set before the dialog is shown.
    dialog->setAttaches(infos);
    dialog->show();
}

void MainWindow::activateApp()
{
    // Only a minimised window is restored. A maximised one stays maximised, unlike in
    // bringToFront.
    if (isMinimized())
        showNormal();
    setFocus(Qt::ActiveWindowFocusReason);
    activateWindow();
    raise();
}

void MainWindow::closeApp()
{
    // With the flag set first, closeEvent skips the close confirmation and the settings question,
    // so the command from the other copy cannot be stopped by a dialog.
    Global::setApplicationClosing(true);
    Global::log(category, QStringLiteral("Получена команда завершения от другой копии приложения"));
    close();
    QApplication::closeAllWindows();
}

void MainWindow::fatalError(const QString &error)
{
    // The journal may be what failed: the close is not recorded after a fatal error.
    m_fatalClosing = true;
    Global::setApplicationClosing(true);
    Global::log(category, QStringLiteral("Критическая ошибка: %1").arg(error));
    // The box is modal and shown before anything closes, so the operator reads the error while the
    // window is still up.
    Global::critical(this, QStringLiteral("Критическая ошибка"), error, QMessageBox::Ok);
    close();
    QApplication::closeAllWindows();
    // The event loop ends with code 255 after every window has been told to close.
    QCoreApplication::exit(255);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The confirmation is asked only for a close the operator started, and only when the option is
    // on; Yes is the default button. Answering No keeps the program open.
    if (!Global::applicationClosing()
        && Keys::closeConfirmation.value()
        && Global::questionBox(this, QStringLiteral("Вы действительно хотите закрыть приложение?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
               != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // Unsaved settings are asked about first; going back to them keeps the program open.
    if (!Global::applicationClosing() && m_settingsWindow && m_settingsWindow->widget()
        && !m_settingsWindow->widget()->canClose()) {
        event->ignore();
        return;
    }
    // The close happens now, however it was ordered (the operator, another copy, the end of
    // the session): recorded once.
    if (m_journalsOpen && !m_fatalClosing && !m_closeJournalled) {
        m_closeJournalled = true;
        CJournalsManager::instance()->addUserAction(QDateTime::currentDateTime(), Global::userName(),
                                                    QStringLiteral("Закрытие программы"), QString());
    }
    // From here on, questions from child windows and later close events are skipped.
    Global::setApplicationClosing(true);
    m_dialogs->closeAll();
    m_messagesWidget->closeSaveMessageDialogs();
    if (m_settingsWindow)
        m_settingsWindow->close();
    if (m_journalsWindow)
        m_journalsWindow->close();
    if (m_controlWindow)
        m_controlWindow->close();
    // Plug-in windows that are already gone leave null QPointers in the map, and those are
    // skipped.
    for (auto it = m_pluginWindows.begin(); it != m_pluginWindows.end(); ++it) {
        if (it.value())
            it.value()->close();
    }
    event->accept();
}

// An open window comes back over the others: restored, raised and given the focus (a window
// system without a window manager, or one that guards focus, would not raise it on
// activation alone).
void MainWindow::bringToFront(QWidget *window)
{
    // showNormal also takes a maximised window back to its normal size.
    window->showNormal();
    window->raise();
    window->activateWindow();
    window->setFocus();
}

void MainWindow::settingsClicked()
{
    NIRTA_TRACE;
    // Only one settings window exists; a second click brings it to the front.
    if (m_settingsWindow) {
        bringToFront(m_settingsWindow);
        return;
    }
    auto *page = new CWindowSettingsWidget(m_context);
    connect(page, &CWindowSettingsWidget::statusMessage, this, &MainWindow::showStatusMessage);
    // Pages are added before the window exists, and start() runs last, once the page is placed, so
    // the first page is loaded inside the shown window.
    page->addBuiltInPages();
    m_settingsWindow = new CWidgetWindow(this);
    m_settingsWindow->setWindowTitle(QStringLiteral("Настройки"));
    // The window is resized before its offset is computed, so the offset uses the fitted size. A
    // 1024×560 window over a main window centred at (960, 540) gets its top-left corner at (448,
    // 260).
    m_settingsWindow->resize(Global::fitOnScreen(CWindowSettingsWidget::defaultSize(), geometry().center()));
    m_settingsWindow->setWidget(page, geometry().center() - QPoint(m_settingsWindow->width() / 2,
                                                                   m_settingsWindow->height() / 2));
    page->start();
}

void MainWindow::journalsClicked()
{
    NIRTA_TRACE;
    if (m_journalsWindow) {
        bringToFront(m_journalsWindow);
        return;
    }
    // The journals page reads secrecy level names and the journal from the window context.
    auto *page = new CJournalsWidget(m_context->secrecyLevelNames(), m_context->journal);
    // A message journal's row is also found by the words of its message.
    page->setMessageSearch(m_context->search);
    connect(page, &CJournalsWidget::statusMessage, this, &MainWindow::showStatusMessage);
    m_journalsWindow = new CWidgetWindow(this);
    m_journalsWindow->setWindowTitle(QStringLiteral("Журналы"));
    // Placed like the settings window: fitted to the screen around the main window's centre, then
    // centred on it.
    m_journalsWindow->resize(Global::fitOnScreen(QSize(1100, 640), geometry().center()));
    m_journalsWindow->setWidget(page, geometry().center() - QPoint(m_journalsWindow->width() / 2,
                                                                   m_journalsWindow->height() / 2));
}

void MainWindow::controlClicked()
{
    NIRTA_TRACE;
    if (m_controlWindow) {
        bringToFront(m_controlWindow);
        return;
    }
    auto *page = new CControlWidget(m_context);
    // The control page names messages by id, and they are looked up in the context's messages
    // model before the view dialog opens.
    connect(page, &CControlWidget::openMessage, this,
            [this](const QString &id) { viewMessageClicked(m_context->messages->find(id)); });
    connect(page, &CControlWidget::showChannels, this, [this] {
        // The button is clicked only when unchecked, because clicking a checked button would close
        // the channels page instead of showing it.
        if (!m_ui->pbnChannels->isChecked())
            m_ui->pbnChannels->click();
        bringToFront(this);
    });
    m_controlWindow = new CWidgetWindow(this);
    m_controlWindow->setWindowTitle(QStringLiteral("Контроль"));
    m_controlWindow->resize(Global::fitOnScreen(QSize(900, 480), geometry().center()));
    m_controlWindow->setWidget(page, geometry().center() - QPoint(m_controlWindow->width() / 2,
                                                                  m_controlWindow->height() / 2));
}

CControlWidget *MainWindow::controlWidget() const
{
    // Null when the window is not open, or when its widget is of another type.
    return m_controlWindow ? qobject_cast<CControlWidget *>(m_controlWindow->widget()) : nullptr;
}

CWindowSettingsWidget *MainWindow::settingsWidget() const
{
    return m_settingsWindow ? qobject_cast<CWindowSettingsWidget *>(m_settingsWindow->widget()) : nullptr;
}

void MainWindow::endSession()
{
    // Like closeApp: the close cannot be stopped by a question.
    Global::setApplicationClosing(true);
    Global::log(category, QStringLiteral("Получен сигнал завершения сеанса"));
    close();
    QApplication::closeAllWindows();
}

void MainWindow::commitData(QSessionManager &manager)
{
    // Without interaction allowed, the closing flag skips every question. Otherwise closeEvent may
    // ask, and may refuse the close.
    if (!manager.allowsInteraction())
        Global::setApplicationClosing(true);
    close();
}

void MainWindow::toolBarPluginButtonClicked()
{
    // Only plug-in toolbar actions are connected here; any other sender is ignored.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString text = action->text();
    // The entry is keyed by the action's text, and operator[] creates a null entry on first use.
    // The new window is stored through this reference.
    QPointer<CWidgetWindow> &window = m_pluginWindows[text];
    if (window) {
        bringToFront(window);
        return;
    }
    // An action text found in m_pluginWindows whose action is not in m_windowPlugins does nothing.
    auto found = m_windowPlugins.constFind(action);
    if (found == m_windowPlugins.constEnd())
        return;
    CWindowPluginWidget *widget = found->plugin->createWidget(m_god->directWrite(), m_god);
    if (!widget)
        return;
    window = new CWidgetWindow(this);
    window->setWindowTitle(text);
    // The window is not resized, so it is centred on the main window by the widget's size hint.
    window->setWidget(widget, geometry().center() - QPoint(widget->sizeHint().width() / 2, widget->sizeHint().height() / 2));
}

void MainWindow::on_tvChannels_customContextMenuRequested(const QPoint &pos)
{
    const QModelIndex index = m_ui->tvChannels->indexAt(pos);
    const CChannelsModel::Node *channel = m_channelsModel->node(index);
    // Only top-level nodes, the ones with no parent, offer the menu; rows under them get none.
    if (!channel || channel->parent)
        return;
    // The id is kept because the menu's actions call slots without arguments, and those read it
    // back through setCurrentChannel.
    m_currentChannelId = channel->channelId;
    // Shown without blocking, so that nothing waits on a menu the operator leaves open.
    auto *menu = new QMenu(this);
    // Deleted when it closes, whether or not an action was chosen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (channel->enabled)
        menu->addAction(QIcon(QStringLiteral(":/images/channelOff.png")), QStringLiteral("Выключить канал"), this,
                        &MainWindow::setCurrentChannelDisable);
    else
        menu->addAction(QIcon(QStringLiteral(":/images/channelOn.png")), QStringLiteral("Включить канал"), this,
                        &MainWindow::setCurrentChannelEnable);
    // The position is the viewport's, which begins just below the header.
    menu->popup(m_ui->tvChannels->viewport()->mapToGlobal(pos));
}

void MainWindow::setCurrentChannelEnable()
{
    setCurrentChannel(true);
}

void MainWindow::setCurrentChannelDisable()
{
    setCurrentChannel(false);
}

void MainWindow::setCurrentChannel(bool enabled)
{
    NIRTA_TRACE;
    // Uses the id stored when the menu opened. A non-empty result is an error text shown to the
    // operator.
    const QString error = m_channelsModel->setChannelEnable(m_currentChannelId, enabled);
    if (!error.isEmpty())
        Global::warning(this, QStringLiteral("Внимание"),
                        QStringLiteral("Ошибка сохранения настройки рабочих каналов\n\n%1").arg(error), QMessageBox::Ok);
}

void MainWindow::on_teWorkingProtocol_customContextMenuRequested(const QPoint &pos)
{
    // Empty protocol text gives no menu.
    if (m_ui->teWorkingProtocol->toPlainText().isEmpty())
        return;
    QMenu menu(this);
    QAction *clear = menu.addAction(QIcon(QStringLiteral(":/images/clear.png")), QStringLiteral("Очистить"));
    // This menu, unlike the channels menu, blocks until the operator chooses or dismisses it.
    if (menu.exec(m_ui->teWorkingProtocol->mapToGlobal(pos)) != clear)
        return;
    // The model goes empty and the page with it; the lines read stay read.
    if (m_protocolUpdater)
        m_protocolUpdater->model()->clear();
    else
        m_ui->teWorkingProtocol->clear();
}

void MainWindow::aboutClicked()
{
    auto *dialog = new CAboutDialog(
        [this](const QString &url) {
            // The help system shows it, unless someone else was handed the job.
            if (m_showHelp)
                m_showHelp(url);
            else if (m_god->help())
                m_god->help()->showHelpSlot(url);
        },
        this);
    // QDialog::open shows the dialog window-modal and returns at once; the dialog deletes itself
    // when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// --- Messages --------------------------------------------------------------------------------

void MainWindow::connectMessagesWidget()
{
    // Most of the panel's requests go to MainWindow slots that pass them straight to the dialogs
    // object. The notifications panel's selectMessage goes to the panel directly.
    CMessagesWidget *panel = m_messagesWidget;
    connect(panel, &CMessagesWidget::dirTypeChanged, this, &MainWindow::dirTypeChanged);
    connect(panel, &CMessagesWidget::updatePreview, this, &MainWindow::updatePreview);
    connect(panel, &CMessagesWidget::newMessageClicked, this, &MainWindow::newMessageClicked);
    connect(panel, &CMessagesWidget::newMessageToAbonent, this, &MainWindow::newMessageToAbonent);
    connect(panel, &CMessagesWidget::editDraftClicked, this, &MainWindow::editMessageClicked);
    connect(panel, &CMessagesWidget::viewMessageClicked, this, &MainWindow::viewMessageClicked);
    connect(panel, &CMessagesWidget::viewMessageReceiverClicked, this, &MainWindow::viewMessageReceiverClicked);
    connect(panel, &CMessagesWidget::closeViewMessageDialog, this, &MainWindow::closeMessageDialog);
    connect(panel, &CMessagesWidget::replyMessageClicked, this, &MainWindow::replyMessageClicked);
    connect(panel, &CMessagesWidget::resendMessageClicked, this, &MainWindow::resendMessageClicked);
    connect(panel, &CMessagesWidget::addSenderClicked, this, &MainWindow::addSenderClicked);
    connect(panel, &CMessagesWidget::statusMessage, this, &MainWindow::showStatusMessage);
    connect(m_god->notificationsWidget(), &CNotificationsWidget::selectMessage, panel, &CMessagesWidget::selectMessage);
}

QList<CViewMessageDialog *> MainWindow::viewDialogs() const
{
    return m_dialogs->viewDialogs();
}

QList<CNewMessageDialog *> MainWindow::newMessageDialogs() const
{
    return m_dialogs->newMessageDialogs();
}

void MainWindow::updatePreview(const QString &messageId)
{
    // The id is kept even when no message is found, and cleared only for an empty id.
    m_previewedMessageId = messageId;
    // Stopped on every change, so the viewed mark needs the whole timeout on the same message.
    // Moving on sooner leaves the earlier message unviewed.
    m_previewTimer->stop();
    const CMessagesModel::MessageNode *node =
        messageId.isEmpty() ? nullptr : m_god->messagesModel()->find(messageId);
    if (!node) {
        m_ui->leTitle->clear();
        m_ui->teText->clear();
        return;
    }
    m_ui->leTitle->setText(node->message.title);
    m_ui->teText->setPlainText(node->message.text);
    // The timer starts only for an unviewed message while the preview page is showing.
    if (previewVisible() && node->unviewed())
        m_previewTimer->start();
}

void MainWindow::setPreviewedMessageViewed()
{
    // Everything is checked again when the timer fires, since the preview may be hidden by now,
    // the message gone, not in the input folder, or already viewed.
    if (m_previewedMessageId.isEmpty() || !previewVisible())
        return;
    CMessagesModel *model = m_god->messagesModel();
    const CMessagesModel::MessageNode *node = model->find(m_previewedMessageId, false);
    if (!node || node->dirType != Input || !node->unviewed())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // The journal entry and the Viewed status share one time. A status error is shown to the
    // operator after the journal entry has been made.
    m_context->actions->journalInputMessageAction(node, now, CMessageStatusModel::Viewed);
    const QString error = m_context->actions->addInputMessageStatus(node, now, CMessageStatusModel::Viewed, QString());
    if (!error.isEmpty())
        Global::warningBox(this, error);
}

CNewMessageDialog *MainWindow::createNewMessageDialog(const CNirtaMessage *message)
{
    return m_dialogs->create(message);
}

void MainWindow::newMessageClicked()
{
    m_dialogs->newMessage();
}

CViewMessageDialog *MainWindow::viewMessageClicked(const CMessagesModel::MessageNode *node)
{
    return m_dialogs->view(node);
}

void MainWindow::viewMessageReceiverClicked(const CMessagesModel::MessageNode *node, const QString &receiver)
{
    m_dialogs->viewReceiver(node, receiver);
}

void MainWindow::newMessageToAbonent(const MessageAbonent &abonent)
{
    m_dialogs->newMessageTo(abonent);
}

void MainWindow::editMessageClicked(const CNirtaMessage *message)
{
    m_dialogs->edit(message);
}

void MainWindow::replyMessageClicked(const QPoint &parentCenter, const CNirtaMessage *message)
{
    m_dialogs->reply(parentCenter, message);
}

void MainWindow::resendMessageClicked(const QPoint &parentCenter, const CNirtaMessage *message)
{
    m_dialogs->resend(parentCenter, message);
}

void MainWindow::closeViewMessageDialogs()
{
    m_dialogs->closeViews();
}

void MainWindow::showStatusMessage(const QString &text)
{
    // The label ignores its size hint and may cut the text short, so the tool tip carries all of
    // it.
    m_statusMessage->setText(text);
    m_statusMessage->setToolTip(text);
    m_statusMessageTimer.start(statusMessageMs);
}

void MainWindow::addSenderClicked(const QString &senderName)
{
    CAbonentsModel *book = m_god->abonentsModel();
    // Nothing changes unless the operator answers Yes.
    if (Global::questionBox(this, QStringLiteral("Добавить абонента '%1' в список абонентов?").arg(senderName))
        != QMessageBox::Yes)
        return;
    // The sender is added as a direct connection with empty details; an invalid index means the
    // address book refused it.
    if (!book->addAbonent(senderName, DirectConnection, QString(), {}, QString()).isValid()) {
        Global::warningBox(this, QStringLiteral("Не удалось добавить абонента '%1'").arg(senderName));
        return;
    }
    // On a save error the operator is warned and the controller is told to update the abonents.
    // The transport hears of a change only after a successful save.
    const QString error = book->saveAbonents();
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Ошибка сохранения списка абонентов. %1").arg(error));
        Global::warningBox(this, QStringLiteral("Ошибка сохранения списка абонентов\n\n%1").arg(error));
        m_god->updateAbonents();
        return;
    }
    // After the save, the transport learns that the abonents file changed, and the messages model
    // checks its messages for abonent errors again.
    emit _CTransportIpcProxy::instance()->abonentsFileChanged();
    m_god->messagesModel()->checkForAbonentsError();
}

void MainWindow::closeMessageDialog(const QString &messageId)
{
    // Closing the dialog for the previewed message also empties the preview.
    m_dialogs->close(messageId);
    if (messageId == m_previewedMessageId)
        updatePreview(QString());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Now the window has its frame, which may push it over the edge it was kept from.
    if (!event->spontaneous() && !isMaximized() && !isFullScreen())
        Global::keepOnScreen(this);
}
