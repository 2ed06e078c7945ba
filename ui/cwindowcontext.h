#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class CAbonentsModel;
class CChannelsPlugin;
class CJournalsManager;
class CMessageDirsModel;
class CMessagesActions;
class CMessageSearchIndex;
class CMessagesModel;
class CNotification;
class CSettingsPlugin;
class CTasksManager;
class CTransportIpc;
class CWaitingReasons;
class QWidget;

// What the windows share of the running program: the models, the journal, the secrecy names
// and access, and the handlers that reach the operator. The controller builds one and keeps
// it current (access and names change when the secrecy settings are saved); every window
// gets it handed in and never looks the controller up, so a test can build a window on a
// context of its own. The pointers belong to the controller and outlive the windows.
class CWindowContext : public QObject
{
    Q_OBJECT

public:
    explicit CWindowContext(QObject *parent = nullptr);

    CAbonentsModel *abonents = nullptr;
    CMessagesModel *messages = nullptr;
    // What the operator does to messages: pause, statuses, removal, with their journal rows.
    CMessagesActions *actions = nullptr;
    CMessageDirsModel *messageDirs = nullptr;
    CTasksManager *tasks = nullptr;
    CTransportIpc *transport = nullptr;
    // Why outgoing copies still wait.
    CWaitingReasons *waiting = nullptr;
    // The full-text search over every message the operator may read.
    CMessageSearchIndex *search = nullptr;
    CJournalsManager *journal = nullptr;
    CNotification *notification = nullptr;

    int currentSecrecyLevel = 0;
    // Whether this user writes every level's directories himself.
    bool directWrite = false;
    std::function<QStringList()> secrecyLevelNames = [] { return QStringList(); };
    // The level's name, or its number when it has none.
    std::function<QString(int level)> secrecyLevelName = [](int level) { return QString::number(level); };

    // The plug-ins loaded at start, in load order.
    std::function<QList<CChannelsPlugin *>()> channelPlugins = [] { return QList<CChannelsPlugin *>(); };
    std::function<QList<CSettingsPlugin *>()> settingsPlugins = [] { return QList<CSettingsPlugin *>(); };
    CChannelsPlugin *channelPlugin(int channelType) const;

    // Opens a page of the manual.
    std::function<void(const QString &address)> showHelp = [](const QString &) {};
    // A warning for the notifications panel, where it stays until the operator reads it.
    std::function<void(const QString &title, const QString &text)> warning = [](const QString &, const QString &) {};
    // What follows a saved settings page, by the page's change-kind bits.
    std::function<void(int changeKind)> settingsSaved = [](int) {};
    // Asks who processes incoming messages (the name dialog by default); false when the
    // operator cancels.
    std::function<bool(QWidget *parent, QString *name)> askOperatorName;

    // Marks the incoming messages processed, under the operator's name when the general
    // settings say to ask for it; failures are shown over parent.
    void processMessages(QWidget *parent, const QStringList &messageIds);

signals:
    // The general settings page was saved: views that follow its options read them again.
    void generalSettingsChanged();
};
