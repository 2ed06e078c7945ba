#pragma once

#include "messages/cmessagestatusmodel.h"
#include "core/messagedirtype.h"
#include "settings/cnotificationssettings.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QWidget;
class CNotificationFeedback;
class CNotificationPlayer;
class CNotificationPlugin;
class CNotificationsWidget;

// Turns events into sounds, pop-up windows and panel entries as the notification settings
// say: a new input message, a new status of an output message, an automatic deletion, and
// warnings already in the panel. One sound plays at a time; a sound that repeats until its
// window or entry is closed waits in a queue while another plays.
class CNotification : public QObject
{
    Q_OBJECT

public:
    // The panel is not owned; the plug-ins are asked for at every update().
    CNotification(CNotificationsWidget *panel, std::function<QList<CNotificationPlugin *>()> plugins,
                  QObject *parent = nullptr);
    ~CNotification() override;

    // Takes the player; the default one plays through the sound device.
    void setPlayer(CNotificationPlayer *player);
    CNotificationPlayer *player() const { return m_player; }
    // The parent of pop-ups.
    void setMainWindow(QWidget *window) { m_mainWindow = window; }
    // Where the operator is told what went wrong (settings that would not load, a sound that
    // would not play); the controller shows it in a box. Without a handler it is only logged.
    using WarningHandler = std::function<void(const QString &)>;
    void setWarningHandler(WarningHandler handler) { m_warningHandler = std::move(handler); }

    // Reads the notification settings again and takes the loaded plug-ins.
    void update();
    const CNotificationsSettings &settings() const { return m_settings; }
    // The notification window plug-ins taken at the last update().
    QList<CNotificationPlugin *> plugins() const { return m_plugins; }

    // One line of a pop-up per message: the same message told again keeps its line.
    void proccessNewInputMessage(const QString &title, const QString &text, const QString &messageId, int secrecy);
    // The text of a new input message's notification: the announcement, then a line that
    // says which message it is (its title, and its priority when high).
    static QString inputMessageText(const QString &announcement, const QString &messageTitle, int priority);
    void proccessNewOutputMessageStatus(const QString &messageId, int secrecy, const QString &receiverName,
                                        CMessageStatusModel::Status status);
    void proccessAutoDeletionMessage(const QString &messageId, int secrecy, MessageDirType dirType);
    // The sound of a warning already in the panel.
    void processNotification(CNotificationFeedback *feedback);

    CNotificationFeedback *showPluginTest(const QString &plugin, bool hook, QWidget *parent);
    CNotificationFeedback *showPluginWarning(const QString &plugin, bool hook, QWidget *parent, const QString &title,
                                             const QString &text);
    CNotificationFeedback *showPluginMessage(const QString &plugin, bool hook, QWidget *parent, const QString &title,
                                             const QString &text, const int &secrecy);

    // An absolute path; a missing file plays the built-in ring.
    void play(const QString &file, int volume);
    // A file of the sounds directory.
    void playOrQueue(const QString &file, int volume, bool repeat, CNotificationFeedback *feedback);

    // The built-in ring in the sounds directory, put there when it is missing.
    QString defaultSound();

signals:
    void activated();
    // The operator opened a message's line of a pop-up.
    void openMessage(const QString &messageId);

private slots:
    void playersError(int code, const QString &text);
    void notificationFeedbackSaveUiSettings(const QString &name, const QVariant &setting);
    void notificationFeedbackAboutToClose();
    void playerStopped();
    void popupLineActivated();
    void popupLineClosed();

private:
    struct Pending
    {
        QString file; // absolute
        int volume = 0;
        QPointer<CNotificationFeedback> feedback;
        bool repeat = false;
    };
    using Display = std::function<CNotificationFeedback *(CNotificationPlugin *)>;
    CNotificationFeedback *showPlugin(const QString &plugin, bool hook, const Display &display);
    void hookFeedback(CNotificationFeedback *feedback, bool hook);
    CNotificationFeedback *popupMessage(bool hook, const QString &title, const QString &text, const QString &messageId,
                                        int secrecy);
    bool idle() const;
    void start(const Pending &sound);
    void startNext();
    void tieToFeedback(CNotificationFeedback *feedback);
    // Output statuses and automatic deletions: sound and panel entry.
    void handleEvent(const CNotificationsSettings::SoundGroup &sound, bool panelOn,
                     const std::function<CNotificationFeedback *()> &makeEntry);
    QString soundPath(const QString &file) const;
    void warn(const QString &text);

    CNotificationsWidget *m_panel;
    std::function<QList<CNotificationPlugin *>()> m_pluginsSource;
    QList<CNotificationPlugin *> m_plugins;
    QPointer<QWidget> m_mainWindow;
    WarningHandler m_warningHandler;
    CNotificationsSettings m_settings;
    CNotificationPlayer *m_player = nullptr;
    QTimer m_repeatTimer;
    bool m_hasCurrent = false;
    Pending m_current;
    QList<Pending> m_queue;
    bool m_errorShown = false;
    // The pop-up line of each message shown, by message id.
    QHash<QString, QPointer<CNotificationFeedback>> m_popupLines;
};
