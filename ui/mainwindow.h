#pragma once

#include "app/crushchecker.h"
#include "messages/cmessage.h"
#include "messages/cmessagesmodel.h"

#include <QMainWindow>
#include <QLabel>
#include <QMap>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QLibrary;
class QPushButton;
class QSessionManager;
class QTimer;
class CGod;
class CChannelsModel;
class CWorkingProtocolUpdater;
class CWidgetWindow;
class CWindowPlugin;
class CTask;
class CMessagesWidget;
class CMessageStatisticsWidget;
class CNewMessageDialog;
class CViewMessageDialog;
class CWindowSettingsWidget;
class CLogsAutoDeletion;
class CMessageDialogs;
class CControlWidget;
class CWindowContext;
class CTransportStateWidget;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The files of a send request that exist and are regular files; a single argument
    // that is no file is taken as paths joined by spaces.
    static QStringList resolveSendPaths(const QStringList &paths);

    QAction *newMessageAction() const { return m_newMessageAction; }
    QAction *journalsAction() const { return m_journalsAction; }
    QAction *controlAction() const { return m_controlAction; }
    // The "Контроль" window's page while the window is open.
    CControlWidget *controlWidget() const;
    QAction *settingsAction() const { return m_settingsAction; }
    QAction *helpAction() const { return m_helpAction; }
    QAction *aboutAction() const { return m_aboutAction; }
    QList<QAction *> windowPluginActions() const { return m_windowPlugins.keys(); }
    bool lowFreeSpace() const { return m_lowSpace; }
    CMessagesWidget *messagesWidget() const { return m_messagesWidget; }
    CMessageStatisticsWidget *statisticsWidget() const { return m_statisticsWidget; }
    QList<CViewMessageDialog *> viewDialogs() const;
    // The settings window's page while the window is open.
    CWindowSettingsWidget *settingsWidget() const;
    CTransportStateWidget *transportStateWidget() const { return m_transportStateWidget; }
    QList<CNewMessageDialog *> newMessageDialogs() const;
    QString previewedMessageId() const { return m_previewedMessageId; }
    // A compose dialog for a new message (none) or for a draft; none, after telling the
    // operator, while the own abonent has no name.
    CNewMessageDialog *createNewMessageDialog(const CNirtaMessage *message = nullptr);
    const CNirtaCrushChecker &crushChecker() const { return m_crushChecker; }
    CChannelsModel *channelsModel() const { return m_channelsModel; }
    // Follows the transport's protocol file from init on; none before.
    CWorkingProtocolUpdater *workingProtocolUpdater() const { return m_protocolUpdater; }
    // Where the about dialog's help link goes; the help system plugs itself in here.
    void setHelpHandler(std::function<void(const QString &)> handler) { m_showHelp = std::move(handler); }

    // Start-up as main() does it: the window is shown at once, and init() runs once the
    // window has been painted, so that the operator sees the program before the subsystems
    // come up. Tests call init() themselves.
    void showThenInit();
    static void bringToFront(QWidget *window);

public slots:
    void init();
    void activateApp();
    void closeApp();
    void send(const QStringList &paths);
    // What a finished save or export says, with its path, for a while in the status bar.
    void showStatusMessage(const QString &text);
    void fatalError(const QString &error);
    void updateTitle();
    void commitData(QSessionManager &manager);
    // The session ends under the program: no question is asked, and the run ends as a
    // normal close.
    void endSession();
    void checkFreeSpace();
    void checkSecrecyChange();
    void notificationsCountChanged(int count);
    void dirTypeChanged(int type);
    void tabButtonClicked();
    void taskHandler(CTask *task);
    void toolBarPluginButtonClicked();
    void on_teWorkingProtocol_customContextMenuRequested(const QPoint &pos);
    void on_tvChannels_customContextMenuRequested(const QPoint &pos);
    void setCurrentChannelEnable();
    void setCurrentChannelDisable();
    void updatePreview(const QString &messageId);
    void setPreviewedMessageViewed();
    void newMessageClicked();
    void settingsClicked();
    void journalsClicked();
    // Opens the "Контроль" window (or brings it forward) on the tab asked for.
    void controlClicked();
    void aboutClicked();
    // The message dialogs' slots hand over to the registry of message dialogs.
    void newMessageToAbonent(const MessageAbonent &abonent);
    void editMessageClicked(const CNirtaMessage *message);
    void replyMessageClicked(const QPoint &parentCenter, const CNirtaMessage *message);
    void resendMessageClicked(const QPoint &parentCenter, const CNirtaMessage *message);
    CViewMessageDialog *viewMessageClicked(const CMessagesModel::MessageNode *node);
    void viewMessageReceiverClicked(const CMessagesModel::MessageNode *node, const QString &receiver);
    void addSenderClicked(const QString &senderName);
    void closeMessageDialog(const QString &messageId);
    void closeViewMessageDialogs();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showWindow();
    void runPendingInit();
    void createToolBar();
    void loadWindowPlugins();
    void restoreGeometryFromSettings();
    void restoreChannelsHeader();
    void initChannels();
    void setCurrentChannel(bool enabled);
    void saveState();
    void releaseWindowPlugins();
    QList<QPushButton *> sideButtons() const;
    bool previewVisible() const;
    void blinkNotifications();
    void connectMessagesWidget();

    std::unique_ptr<Ui::MainWindow> m_ui;
    bool m_windowShown = false;
    bool m_initPending = false;
    CGod *m_god;
    CWindowContext *m_context;
    CNirtaCrushChecker m_crushChecker;
    QTimer *m_freeSpaceTimer;
    QTimer *m_secrecyTimer;
    QTimer *m_previewTimer;
    QTimer *m_notificationsBlinkTimer;
    bool m_blinkOn = false;
    bool m_lowSpace = false;
    bool m_journalsOpen = false;
    bool m_fatalClosing = false;
    bool m_closeJournalled = false;
    bool m_tasksStarted = false;
    int m_currentDirType = 1;
    QString m_previewedMessageId;
    CMessagesWidget *m_messagesWidget = nullptr;
    CChannelsModel *m_channelsModel;
    CWorkingProtocolUpdater *m_protocolUpdater = nullptr;
    CLogsAutoDeletion *m_logsAutoDeletion = nullptr;
    std::function<void(const QString &)> m_showHelp;
    int m_currentChannelId = 0; // the channel of the open context menu
    CMessageStatisticsWidget *m_statisticsWidget = nullptr;
    QLabel *m_statusMessage = nullptr;
    QTimer m_statusMessageTimer;
    CMessageDialogs *m_dialogs = nullptr;

    QAction *m_newMessageAction = nullptr;
    QAction *m_journalsAction = nullptr;
    QAction *m_controlAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_helpAction = nullptr;
    QAction *m_aboutAction = nullptr;

    struct WindowPluginEntry
    {
        QLibrary *library;
        CWindowPlugin *plugin;
    };
    QMap<QAction *, WindowPluginEntry> m_windowPlugins;
    QMap<QString, QPointer<CWidgetWindow>> m_pluginWindows;
    QPointer<CWidgetWindow> m_settingsWindow;
    QPointer<CWidgetWindow> m_journalsWindow;
    QPointer<CWidgetWindow> m_controlWindow;
    CTransportStateWidget *m_transportStateWidget = nullptr;
};
