/*
 * Builds the program's shared objects once, inside a singleton that is created lazily. The
 * constructor creates the models, the notification path and the transport link. It connects the
 * transport's signals to the message model and to the waiting reasons, and hands the windows a
 * CWindowContext holding the same objects. Later calls reload secrecy, abonents and titles, react
 * to saved settings pages by their change-kind bits, and load three kinds of plug-ins into lists
 * of library and object pairs. Fatal journal errors reach onFatalError unless the application is
 * closing, and the destructor clears the global handlers before deleting anything.
 */
#include "app/cgod.h"

#include "core/access.h"
#include "core/applicationclosing.h"
#include "core/global.h"
#include "journals/cjournalsmanager.h"
#include "notifications/cnotification.h"
#include "core/log.h"
#include "app/pluginkinds.h"
#include "ipc/csecuritydaemonipc.h"
#include "ipc/ctransportipc.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesactions.h"
#include "messages/cmessagesearchindex.h"
#include "messages/cmessagesmodel.h"
#include "messages/ctasksmanager.h"
#include "abonents/cabonentsmodel.h"
#include "abonents/cabonentsstates.h"
#include "messages/cmessagereminders.h"
#include "messages/cwaitingreasons.h"
#include "notifications/cnotificationwidget.h"
#include "gui/chelp.h"
#include "gui/messagebox.h"
#include "settings/cautodeletionmessages.h"
#include "settings/csecrecymodel.h"
#include "settings/ctitlesmodel.h"
#include "notifications/cdefaultnotificationplugin.h"
#include "notifications/cnotificationswidget.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/cnotificationplugin.h"
#include "plugins/csettingsplugin.h"
#include "plugins/pluginexport.h"
#include "ui/cwindowcontext.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QTimer>
#include <QWidget>

// Null until the first instance() call and again after deleteInstance; exists() reads only this
// pointer, so it never creates the controller.
CGod *CGod::s_instance = nullptr;

namespace {

const QString category = QStringLiteral("CGod");

// Frees every plug-in of one list and empties it. An entry with a null library is built into the
// program and is deleted directly. Any other object is handed back to its library through
// deletePluginInstance, and a refusal is only logged, naming the library's file.
template <typename T>
void releasePlugins(CGod::PluginList<T> &plugins, PluginType type)
{
    // A format text taken from the kind's description; its one argument is the library's file
    // name.
    const QString missingDeleteText = pluginKind(type, category).noDeleteInstance;
    for (auto &entry : plugins) {
        if (!entry.first) {
            delete entry.second;
            continue;
        }
        if (!deletePluginInstance(entry.first, entry.second))
            Global::log(category, missingDeleteText.arg(QFileInfo(entry.first->fileName()).fileName()));
        // The library stays mapped: objects it made may still be referenced while we go down.
        delete entry.first;
    }
    plugins.clear();
}

} // namespace

CGod *CGod::instance()
{
    if (!s_instance)
        s_instance = new CGod;
    return s_instance;
}

void CGod::deleteInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

bool CGod::exists()
{
    return s_instance != nullptr;
}

// Every shared object is built before any main window exists, so a warning box shown from here has
// a null parent until setMainWindow is called.
CGod::CGod()
{
    NIRTA_TRACE;
    m_notificationsWidget = new CNotificationsWidget(nullptr);
    m_notificationsWidget->setSecrecyName([this](int level) { return secrecyLevelName(level); });
    // The plug-in list is collected at each call, so the built-in window and the plug-ins loaded
    // later by loadNotificationPlugins are all used.
    m_notification = new CNotification(m_notificationsWidget, [this] {
        QList<CNotificationPlugin *> plugins;
        for (const auto &entry : qAsConst(m_notificationPlugins))
            plugins << entry.second;
        return plugins;
    });
    m_notification->setWarningHandler([this](const QString &text) { Global::warningBox(m_mainWindow, text); });
    // Probes the level directories once; this level stays fixed for the run and is copied into the
    // window context.
    m_currentSecrecyLevel = Global::currentSecrecyLevel();
    m_secrecyModel = new CSecrecyModel;
    m_abonentsModel = new CAbonentsModel;
    m_tasksManager = new CTasksManager;
    // Given as functions, so the tasks manager reads the level count and its own abonent name at
    // call time and sees later reloads.
    m_tasksManager->setLevelCount([this] { return m_secrecyModel->count(); });
    m_tasksManager->setOwnAbonentName([this] { return m_abonentsModel->ownAbonentName(); });
    m_tasksManager->setProtectedWrites(CSecurityDaemonIpc::instance());
    m_messageDirsModel = new CMessageDirsModel;
    m_messageDirsModel->setSecrecyNames([this] { return secrecyLevelNames(); });
    m_autoDeletion = new CAutoDeletionMessages;
    m_messagesModel = new CMessagesModel;
    m_messagesModel->setDirsModel(m_messageDirsModel);
    m_messagesModel->setAbonentsModel(m_abonentsModel);
    m_messagesModel->setAutoDeletion(m_autoDeletion);
    m_messagesModel->setSecrecyModel(m_secrecyModel);
    // Follows the model from its first load on.
    m_messageSearch = new CMessageSearchIndex(m_messagesModel);
    m_messagesActions = new CMessagesActions(m_messagesModel, CJournalsManager::instance(), CSecurityDaemonIpc::instance());
    m_messagesActions->setTasksManager(m_tasksManager);
    m_titlesModel = new CTitlesModel;
    m_transportIpc = new CTransportIpc;
    m_help = new CHelp;
    // The destructor resets this handler and the protected writes before it deletes anything, so
    // neither global keeps pointing at a controller being torn down.
    CJournalsManager::setFatalErrorHandler([this](const QString &text) { fatalError(text); });
    Access::setProtectedWrites(CSecurityDaemonIpc::instance());
    // The order matters: connectWaitingReasons sets m_waitingReasons, which buildWindowContext
    // copies into the context. updateSecrecy writes directWrite into that context, so it must run
    // after both.
    connectMessagesModel();
    connectWaitingReasons();
    buildWindowContext();
    updateSecrecy();
}

// Why messages wait follows the transport's link and its reports of the abonents' answers.
void CGod::connectWaitingReasons()
{
    // Owned through its QObject parent, so the destructor does not delete it by hand.
    auto *waiting = new CWaitingReasons(m_abonentsModel, this);
    CAbonentsStates states;
    // Saved answer states are applied only when loadData reports no error; otherwise the reasons
    // start from the live transport reports alone.
    if (states.loadData().isEmpty())
        waiting->setStates(states);
    connect(m_transportIpc, &CTransportIpc::connected, waiting, [waiting] { waiting->setTransportRunning(true); });
    connect(m_transportIpc, &CTransportIpc::disconnected, waiting, [waiting] { waiting->setTransportRunning(false); });
    connect(m_transportIpc, &CTransportIpc::abonentLastQueryChanged, waiting, &CWaitingReasons::setLastQuery);
    connect(m_transportIpc, &CTransportIpc::abonentLastAnswerChanged, waiting, &CWaitingReasons::setLastAnswer);
    m_messagesModel->setWaitingReasons(waiting);
    m_waitingReasons = waiting;

    // The reminders look over the messages twice a minute once they are loaded, and speak
    // through the panel with the warnings' sound.
    auto *reminders = new CMessageReminders(m_messagesModel, waiting, this);
    // Started on the first loaded signal only: QTimer::start restarts a running timer, so without
    // the isActive test each reload would push the next check back by up to 30 s.
    auto *timer = new QTimer(this);
    timer->setInterval(30000);
    connect(timer, &QTimer::timeout, reminders, &CMessageReminders::check);
    connect(m_messagesModel, &CMessagesModel::loaded, timer, [timer] {
        if (!timer->isActive())
            timer->start();
    });
    // remind builds one handler per panel type. The entry added to the panel yields feedback that
    // CNotification processes, so reminders take the same route as other notifications.
    const auto remind = [this](CNotificationWidget::Type type) {
        return [this, type](const QString &title, const QString &text, const QString &messageId) {
            m_notification->processNotification(m_notificationsWidget->addEntry(type, title, text, messageId)->feedback());
        };
    };
    connect(reminders, &CMessageReminders::waitingAlert, this, remind(CNotificationWidget::Warning));
    connect(reminders, &CMessageReminders::deadlineReminder, this, remind(CNotificationWidget::InputDeadline));
}

void CGod::buildWindowContext()
{
    // Plug-in lists go in as functions, so windows also see plug-ins loaded after this point.
    // directWrite is left for updateSecrecy to fill, and currentSecrecyLevel is a copy that stays
    // fixed for the run.
    auto *context = new CWindowContext(this);
    context->abonents = m_abonentsModel;
    context->messages = m_messagesModel;
    context->actions = m_messagesActions;
    context->waiting = m_waitingReasons;
    context->search = m_messageSearch;
    context->messageDirs = m_messageDirsModel;
    context->tasks = m_tasksManager;
    context->transport = m_transportIpc;
    context->journal = CJournalsManager::instance();
    context->notification = m_notification;
    context->currentSecrecyLevel = m_currentSecrecyLevel;
    context->secrecyLevelNames = [this] { return secrecyLevelNames(); };
    context->secrecyLevelName = [this](int level) { return secrecyLevelName(level); };
    context->channelPlugins = [this] {
        QList<CChannelsPlugin *> plugins;
        for (const auto &entry : qAsConst(m_channelSettingsPlugins))
            plugins << entry.second;
        return plugins;
    };
    context->settingsPlugins = [this] {
        QList<CSettingsPlugin *> plugins;
        for (const auto &entry : qAsConst(m_settingsPlugins))
            plugins << entry.second;
        return plugins;
    };
    context->showHelp = [this](const QString &address) { m_help->showHelpSlot(address); };
    context->warning = [this](const QString &title, const QString &text) { warnInPanel(title, text); };
    context->settingsSaved = [this](int changeKind) { settingsSaved(changeKind); };
    connect(this, &CGod::generalSettingsChanged, context, &CWindowContext::generalSettingsChanged);
    m_windowContext = context;
}

// The transport's reports about message directories go straight to the model.
void CGod::connectMessagesModel()
{
    CMessagesModel *model = m_messagesModel;
    // The transport gives a path string; the model takes it as a QDir.
    connect(m_transportIpc, &CTransportIpc::newMessage, model,
            [model](int dirType, const QString &path) { model->newMessage(dirType, QDir(path)); });
    connect(m_transportIpc, &CTransportIpc::updateMessage, model,
            [model](const QString &id, bool transit) { model->updateMessage(id, transit); });
    connect(m_transportIpc, &CTransportIpc::messageProgress, model, &CMessagesModel::messageProgress);
    // A dropped link clears the model's active transmit states at once.
    connect(m_transportIpc, &CTransportIpc::disconnected, model, &CMessagesModel::clearActiveTransmitStates);
    connect(m_transportIpc, &CTransportIpc::autoDeletionRequest, m_messagesActions,
            &CMessagesActions::autoDeletionRequest);
    // The signal's int directory type is cast to MessageDirType here.
    connect(model, &CMessagesModel::messageAutoDeleted, m_notification,
            [this](const QString &id, int level, int dirType) {
                m_notification->proccessAutoDeletionMessage(id, level, MessageDirType(dirType));
            });
    // Connected before the constructor's updateSecrecy, so the first secreciesChanged already
    // reaches the directories model.
    connect(this, &CGod::secreciesChanged, m_messageDirsModel, &CMessageDirsModel::updateSecrecies);
    // What the model finds wrong, and passed deadlines, go to the notifications panel.
    CNotificationsWidget *panel = m_notificationsWidget;
    connect(model, &CMessagesModel::warning, panel,
            [panel](const QString &title, const QString &text, const QString &id) { panel->warning(title, text, id); });
    connect(model, &CMessagesModel::inputDeadline, panel,
            [panel](const QString &text, const QString &id) { panel->inputDeadline(text, id); });
    connect(model, &CMessagesModel::outputDeadline, panel,
            [panel](const QString &text, const QString &id) { panel->outputDeadline(text, id); });
}

CGod::~CGod()
{
    NIRTA_TRACE;
    // Global handlers are cleared first. The plug-ins go next, while the models they may use still
    // exist, and the CNotification goes before the panel it was built on. The waiting reasons,
    // reminders, timer and context are QObject children and are deleted after this body.
    CJournalsManager::setFatalErrorHandler(nullptr);
    Access::setProtectedWrites(nullptr);
    delete m_help;
    releasePlugins(m_settingsPlugins, PluginType::Settings);
    releasePlugins(m_channelSettingsPlugins, PluginType::ChannelSettings);
    releasePlugins(m_notificationPlugins, PluginType::Notification);
    delete m_transportIpc;
    delete m_titlesModel;
    delete m_autoDeletion;
    delete m_messagesActions;
    delete m_messageSearch;
    delete m_messagesModel;
    delete m_messageDirsModel;
    delete m_tasksManager;
    delete m_abonentsModel;
    delete m_secrecyModel;
    delete m_notification;
    delete m_notificationsWidget;
}

void CGod::setMainWindow(QWidget *window)
{
    m_mainWindow = window;
    // The help window follows the main window; warning boxes read m_mainWindow at call time.
    m_help->setParentWidget(window);
}

QStringList CGod::secrecyLevelNames() const
{
    return m_secrecyModel->toList();
}

QString CGod::secrecyLevelName(int level) const
{
    const QString name = m_secrecyModel->name(level);
    // A level with no stored name is shown as its number: level 2 gives "2".
    return name.isEmpty() ? QString::number(level) : name;
}

void CGod::updateSecrecy()
{
    NIRTA_TRACE;
    const QString error = m_secrecyModel->load();
    // Kept for writeDefaultSecrecyLevels, which must not overwrite a store it failed to read.
    m_secrecyLoaded = error.isEmpty();
    if (!error.isEmpty())
        Global::warningBox(m_mainWindow, QStringLiteral("Ошибка загрузки настроек секретности\n\n%1").arg(error));
    // An empty store is filled with the four standard levels at start: judge access by them,
    // or a first start would grant full access to any user.
    const int levels = m_secrecyModel->count() > 0 ? m_secrecyModel->count() : Global::secrecyLevelsCount;
    // Direct writing needs every level's data directory to pass canWriteLevel, which creates a
    // missing directory and writes and removes a test file. The first failure stops the probe.
    // With three levels and level 1 not writable, levels 0 and 1 are tried and the result is
    // false.
    m_directWrite = true;
    for (int level = 0; level < levels; ++level) {
        if (!Global::canWriteLevel(level)) {
            m_directWrite = false;
            break;
        }
    }
    Access::set(m_currentSecrecyLevel, m_directWrite);
    m_windowContext->directWrite = m_directWrite;
    // Emitted even after a load error, so listeners rebuild from whatever the model now holds.
    emit secreciesChanged();
}

void CGod::writeDefaultSecrecyLevels()
{
    // A store that could not be read is not empty: writing the defaults would replace it.
    if (!m_secrecyLoaded || m_secrecyModel->count() > 0)
        return;
    // updateSecrecy runs even when saving failed; it reloads from the store and recomputes access.
    m_secrecyModel->fromList(CSecrecyModel::defaultNames());
    const QString error = m_secrecyModel->save();
    if (!error.isEmpty())
        Global::warningBox(m_mainWindow, QStringLiteral("Ошибка сохранения настроек секретности по умолчанию\n\n%1").arg(error));
    updateSecrecy();
}

void CGod::updateAbonents()
{
    NIRTA_TRACE;
    QString error = m_abonentsModel->loadAbonents();
    if (!error.isEmpty()) {
        Global::warningBox(m_mainWindow, QStringLiteral("Ошибка загрузки списка абонентов\n\n%1").arg(error));
        return;
    }
    // Groups are read only after the abonents loaded. A groups error still lets the messages model
    // recheck the abonents.
    error = m_abonentsModel->loadGroups();
    if (!error.isEmpty())
        Global::warningBox(m_mainWindow, QStringLiteral("Ошибка загрузки списка групп абонентов\n\n%1").arg(error));
    m_messagesModel->checkForAbonentsError();
}

void CGod::updateTitles()
{
    NIRTA_TRACE;
    const QString error = m_titlesModel->load();
    if (!error.isEmpty())
        Global::warningBox(m_mainWindow, QStringLiteral("Ошибка загрузки списка заголовков сообщений\n\n%1").arg(error));
}

void CGod::settingsSaved(int changeKind)
{
    NIRTA_TRACE;
    // The page base class's bits, spelled out: the core layer does not see the pages.
    enum { Transport = 0x004, Abonents = 0x008, Secrecy = 0x010, General = 0x020, Channels = 0x040,
           Notifications = 0x080, AutoDeletion = 0x200, Titles = 0x400 };
    // Each set bit is handled in turn, so one save may run several steps: 0x018 reloads the
    // abonents and then the secrecy levels. Bits not listed in the enum are ignored.
    if (changeKind & Abonents) {
        updateAbonents();
        emit _CTransportIpcProxy::instance()->abonentsFileChanged();
    }
    if (changeKind & Secrecy) {
        updateSecrecy();
        emit _CTransportIpcProxy::instance()->secrecyFileChanged();
        m_messagesModel->secrecyNamesChanged();
    }
    if (changeKind & General) {
        emit _CTransportIpcProxy::instance()->generalSettingsChanged();
        emit generalSettingsChanged();
    }
    if (changeKind & Channels)
        emit _CTransportIpcProxy::instance()->channelsSettingsChanged();
    if (changeKind & Notifications)
        m_notification->update();
    if (changeKind & Transport)
        emit _CTransportIpcProxy::instance()->notifyTransport();
    if (changeKind & AutoDeletion) {
        const QString error = m_autoDeletion->load();
        if (!error.isEmpty())
            Global::warningBox(m_mainWindow, QStringLiteral("Ошибка загрузки настроек автоматического удаления сообщений\n\n%1").arg(error));
        // The transport hears of the change even when loading the settings here failed.
        emit _CTransportIpcProxy::instance()->autoDeletionSettingsChanged();
    }
    if (changeKind & Titles)
        updateTitles();
}

void CGod::fatalError(const QString &error)
{
    // Errors raised while the application closes are dropped instead of being sent to the main
    // window.
    if (Global::applicationClosing())
        return;
    emit onFatalError(error);
}

void CGod::warnInPanel(const QString &title, const QString &text)
{
    // The message id is empty, so the entry is tied to no message.
    m_notificationsWidget->warning(title, text, QString());
}

// Each kind's plug-ins after the ones already there (the built-in notification window).
template <typename T>
void CGod::loadPluginsOf(PluginType type, PluginList<T> &plugins, std::function<QString(T *, const QString &)> check)
{
    // A given check is wrapped so that it casts the loader's untyped object back to T. The
    // identities of the entries already in the list go to loadPlugins as taken, and every object
    // it returns is appended together with its library.
    PluginKind kind = pluginKind(type, category);
    if (check)
        kind.extraCheck = [check](void *object, const QString &path) { return check(static_cast<T *>(object), path); };
    kind.warn = [this](const QString &title, const QString &text) { warnInPanel(title, text); };
    QStringList taken;
    for (const auto &entry : qAsConst(plugins))
        taken << kind.identity(entry.second);
    for (const LoadedPlugin &p : loadPlugins(kind, taken))
        plugins.append({p.library, static_cast<T *>(p.object)});
}

void CGod::loadNotificationPlugins()
{
    NIRTA_TRACE;
    // The built-in window has a null library, so releasePlugins deletes it directly; it stays
    // first in the list.
    m_notificationPlugins.append({nullptr, new CDefaultNotificationWindowPlugin});
    loadPluginsOf<CNotificationPlugin>(PluginType::Notification, m_notificationPlugins);
}

void CGod::loadSettingsPlugins()
{
    NIRTA_TRACE;
    loadPluginsOf<CSettingsPlugin>(PluginType::Settings, m_settingsPlugins);
}

void CGod::loadChannelSettingsPlugins()
{
    NIRTA_TRACE;
    // A channel plug-in is accepted only if it yields a settings widget. The probe widget is
    // deleted at once, and an empty text means the check passed.
    loadPluginsOf<CChannelsPlugin>(PluginType::ChannelSettings, m_channelSettingsPlugins, [](CChannelsPlugin *plugin, const QString &path) {
        QWidget *widget = plugin->settingsWidget();
        if (!widget)
            return QStringLiteral("Не удалось получить виджет настроек в плагине настроек канала %1").arg(path);
        delete widget;
        return QString();
    });
}
