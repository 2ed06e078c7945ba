#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <functional>

enum class PluginType;

class QLibrary;
class QWidget;
class CNotificationsWidget;
class CNotification;
class CNotificationPlugin;
class CSettingsPlugin;
class CChannelsPlugin;
class CTransportIpc;
class CTasksManager;
class CMessagesModel;
class CMessagesActions;
class CMessageDirsModel;
class CMessageSearchIndex;
class CSecrecyModel;
class CAbonentsModel;
class CTitlesModel;
class CAutoDeletionMessages;
class CNotificationsSettings;
class CHelp;
class CWindowContext;
class CWaitingReasons;

// The central controller: owns what several windows share for the whole run, loads the
// plug-ins and carries fatal errors to the main window.
class CGod : public QObject
{
    Q_OBJECT

public:
    template <typename T>
    using PluginList = QList<QPair<QLibrary *, T *>>;

    static CGod *instance();
    static void deleteInstance();
    static bool exists();

    CNotificationsWidget *notificationsWidget() const { return m_notificationsWidget; }
    CNotification *notification() const { return m_notification; }
    int currentSecrecyLevel() const { return m_currentSecrecyLevel; }
    bool directWrite() const { return m_directWrite; }
    QStringList secrecyLevelNames() const;
    QString secrecyLevelName(int level) const;
    CSecrecyModel *secrecyModel() const { return m_secrecyModel; }
    CAbonentsModel *abonentsModel() const { return m_abonentsModel; }
    CAutoDeletionMessages *autoDeletion() const { return m_autoDeletion; }
    CTitlesModel *titlesModel() const { return m_titlesModel; }

    CTransportIpc *transportIpc() const { return m_transportIpc; }
    CTasksManager *tasksManager() const { return m_tasksManager; }
    CMessagesModel *messagesModel() const { return m_messagesModel; }
    CMessagesActions *messagesActions() const { return m_messagesActions; }
    CMessageDirsModel *messageDirsModel() const { return m_messageDirsModel; }
    CWaitingReasons *waitingReasons() const { return m_waitingReasons; }
    // The full-text search over the messages model, for the search field and the journals.
    CMessageSearchIndex *messageSearch() const { return m_messageSearch; }

    // Every help button and the main window's help action end in its showHelpSlot.
    CHelp *help() const { return m_help; }
    // What the windows are handed instead of asking the controller.
    CWindowContext *windowContext() const { return m_windowContext; }

    QWidget *mainWindow() const { return m_mainWindow; }
    void setMainWindow(QWidget *window);

    // In load order; the built-in notification window comes first, without a library.
    const PluginList<CSettingsPlugin> &settingsPlugins() const { return m_settingsPlugins; }
    const PluginList<CChannelsPlugin> &channelSettingsPlugins() const { return m_channelSettingsPlugins; }
    const PluginList<CNotificationPlugin> &notificationPlugins() const { return m_notificationPlugins; }

    void updateSecrecy();
    void updateAbonents();
    void updateTitles();
    // What follows a saved settings page, by the page's change-kind bits and in this order:
    // the address book, the secrecy levels, the general options, the channels, the
    // notifications, the transport's own settings, automatic deletion, the titles. The
    // transport hears of each file it reads.
    void settingsSaved(int changeKind);
    // Fills an empty secrecy store with the four standard levels and saves it.
    void writeDefaultSecrecyLevels();
    void fatalError(const QString &error);
    void loadNotificationPlugins();
    void loadSettingsPlugins();
    void loadChannelSettingsPlugins();

signals:
    void onFatalError(QString error);
    void secreciesChanged();
    void closeMessageDialogs();
    // The general settings page was saved: views that follow its options read them again.
    void generalSettingsChanged();

private:
    CGod();
    ~CGod() override;
    void warnInPanel(const QString &title, const QString &text);
    void connectMessagesModel();
    void connectWaitingReasons();
    void buildWindowContext();
    template <typename T>
    void loadPluginsOf(PluginType type, PluginList<T> &plugins, std::function<QString(T *, const QString &path)> check = nullptr);

    static CGod *s_instance;

    CNotificationsWidget *m_notificationsWidget = nullptr;
    CNotification *m_notification = nullptr;
    int m_currentSecrecyLevel = 0;
    bool m_directWrite = false;
    CSecrecyModel *m_secrecyModel = nullptr;
    bool m_secrecyLoaded = false;
    CAbonentsModel *m_abonentsModel = nullptr;
    CTasksManager *m_tasksManager = nullptr;
    CMessageDirsModel *m_messageDirsModel = nullptr;
    CMessagesModel *m_messagesModel = nullptr;
    CMessagesActions *m_messagesActions = nullptr;
    CMessageSearchIndex *m_messageSearch = nullptr;
    CAutoDeletionMessages *m_autoDeletion = nullptr;
    CTitlesModel *m_titlesModel = nullptr;
    CTransportIpc *m_transportIpc = nullptr;
    PluginList<CSettingsPlugin> m_settingsPlugins;
    PluginList<CChannelsPlugin> m_channelSettingsPlugins;
    PluginList<CNotificationPlugin> m_notificationPlugins;
    QWidget *m_mainWindow = nullptr;
    CHelp *m_help = nullptr;
    CWindowContext *m_windowContext = nullptr;
    CWaitingReasons *m_waitingReasons = nullptr;
};
