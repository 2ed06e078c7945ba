/*
 * Turns new input messages, output message statuses, automatic deletions and panel warnings into
 * sounds, pop-up lines and panel entries, as the loaded settings say. Every sound goes through one
 * replaceable player. start() records the current sound, and playerStopped() either arms the
 * single-shot repeat timer again or moves on to the queue. A feedback's aboutToClose drops its
 * queued sounds and cuts its current one. Pop-up lines are kept per message id in m_popupLines,
 * and plug-ins are looked up by name among those taken at update(); before update() runs, no
 * plug-in is known, so every pop-up returns null.
 */
#include "notifications/cnotification.h"

#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "messages/cmessage.h"
#include "notifications/cnotificationfeedback.h"
#include "notifications/cnotificationplayer.h"
#include "notifications/cnotificationswidget.h"
#include "plugins/cnotificationplugin.h"

#include <QFile>

namespace {
const QString category = QStringLiteral("CNotification");
const QString defaultSoundName = QStringLiteral("ring.mp3");
} // namespace

CNotification::CNotification(CNotificationsWidget *panel, std::function<QList<CNotificationPlugin *>()> plugins,
                             QObject *parent)
    : QObject(parent), m_panel(panel), m_pluginsSource(std::move(plugins))
{
    // Single-shot: playerStopped() arms each repeat again, so a sound that stops repeating simply
    // lets the timer lapse.
    m_repeatTimer.setSingleShot(true);
    // When the gap after a repeating sound ends, the current sound plays again; closing its
    // feedback or a player error stops the timer first.
    connect(&m_repeatTimer, &QTimer::timeout, this, [this] {
        if (m_hasCurrent)
            play(m_current.file, m_current.volume);
    });
    // setPlayer() deletes m_player first; here it is still null from its initialiser, and deleting
    // null does nothing.
    setPlayer(new CMediaNotificationPlayer);
}

CNotification::~CNotification() = default;

void CNotification::setPlayer(CNotificationPlayer *player)
{
    // Destroying the old player also breaks its connections, so none of its later signals reach
    // this object.
    delete m_player;
    m_player = player;
    // Parented to this object, so it is destroyed with the engine; the defaulted destructor relies
    // on that.
    m_player->setParent(this);
    connect(m_player, &CNotificationPlayer::stopped, this, &CNotification::playerStopped);
    connect(m_player, &CNotificationPlayer::error, this, &CNotification::playersError);
}

void CNotification::update()
{
    NIRTA_TRACE;
    CNotificationsSettings fresh;
    // The settings are replaced only when load() returns no error text, so a bad file keeps the
    // previous settings in force.
    const QString error = fresh.load();
    if (error.isEmpty())
        m_settings = fresh;
    else
        warn(QStringLiteral("Ошибка загрузки настроек уведомлений\n\n%1").arg(error));
    // The plug-ins are asked for again on every update(); an empty source function yields an empty
    // list.
    m_plugins = m_pluginsSource ? m_pluginsSource() : QList<CNotificationPlugin *>();
}

void CNotification::warn(const QString &text)
{
    // With a handler set, the text goes only to the handler and is not logged here.
    if (m_warningHandler)
        m_warningHandler(text);
    else
        Global::log(category, text);
}

// --- Sounds ------------------------------------------------------------------------------

QString CNotification::soundPath(const QString &file) const
{
    // Resolves a relative name against the sounds directory; QDir::absoluteFilePath returns an
    // absolute path unchanged.
    return Global::soundsDir().absoluteFilePath(file);
}

QString CNotification::defaultSound()
{
    const QString path = soundPath(defaultSoundName);
    // When the ring is already there, nothing is written; otherwise the directory is made and the
    // embedded resource is copied into it.
    if (QFile::exists(path))
        return path;
    Global::makeDir(Global::soundsDir());
    QFile resource(QStringLiteral(":/sounds/ring.mp3"));
    const QByteArray data = resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
    // Written as a new file of ours, with the installation's permissions; where this user
    // may not write, the security daemon does (without a failed attempt of our own first
    // where root alone writes the settings).
    if (!Global::canWriteSettings() || !Global::safeSaving(path, data).isEmpty())
        Access::writeThroughRoute(path, data);
    // The path is returned whether or not either write succeeded; play() checks that the file
    // exists.
    return path;
}

void CNotification::play(const QString &file, int volume)
{
    // Runs on every play, even when the file exists, so a missing built-in ring is put back at any
    // sound.
    const QString fallback = defaultSound();
    m_player->play(QFile::exists(file) ? file : fallback, volume);
}

bool CNotification::idle() const
{
    // Busy if any of the three holds: a repeating sound sits between plays with the player stopped
    // but m_hasCurrent set, or its timer is running.
    return !m_player->isPlaying() && !m_hasCurrent && !m_repeatTimer.isActive();
}

void CNotification::start(const Pending &sound)
{
    m_current = sound;
    m_hasCurrent = true;
    // m_current is set before playing, so a stop or error coming back from the player finds the
    // sound it belongs to.
    play(sound.file, sound.volume);
}

void CNotification::startNext()
{
    // The current sound is cleared before the queue is searched, so an empty queue leaves the
    // engine idle.
    m_hasCurrent = false;
    m_current = Pending();
    while (!m_queue.isEmpty()) {
        // A Pending's QPointer turns null when its feedback is destroyed; such items are dropped
        // and the loop goes on. For example, with a queue of [A closed, B], A is discarded and B
        // starts.
        const Pending next = m_queue.takeFirst();
        // A window or entry closed without telling us has nothing left to sound for.
        if (next.feedback) {
            start(next);
            return;
        }
    }
}

void CNotification::playOrQueue(const QString &file, int volume, bool repeat, CNotificationFeedback *feedback)
{
    Pending sound{soundPath(file), volume, feedback, repeat};
    // Starts at once only when idle and the queue is empty, so queued sounds keep their turn ahead
    // of a new one.
    if (idle() && m_queue.isEmpty()) {
        start(sound);
        return;
    }
    // A non-repeating sound that arrives while another is busy is dropped rather than queued.
    if (!repeat)
        return;
    // At most one queued sound per feedback; a second request for the same window or entry is
    // dropped, and two null feedbacks count as the same.
    for (const Pending &queued : qAsConst(m_queue)) {
        if (queued.feedback == feedback)
            return;
    }
    m_queue.append(sound);
}

void CNotification::playerStopped()
{
    // Repeats only while its feedback still exists; the interval comes from
    // Keys::soundRepeatTimeout, in the milliseconds QTimer takes.
    if (m_hasCurrent && m_current.repeat && m_current.feedback) {
        m_repeatTimer.start(Keys::soundRepeatTimeout.value());
        return;
    }
    startNext();
}

void CNotification::notificationFeedbackAboutToClose()
{
    // A direct call has no sender and returns here.
    auto *feedback = qobject_cast<CNotificationFeedback *>(sender());
    if (!feedback)
        return;
    // Walks backwards so that removeAt() does not shift indexes still to be visited.
    for (int i = m_queue.size() - 1; i >= 0; --i) {
        if (m_queue.at(i).feedback == feedback)
            m_queue.removeAt(i);
    }
    // Only a current sound that belongs to the closing feedback is cut; any other keeps playing.
    if (!m_hasCurrent || m_current.feedback != feedback)
        return;
    m_repeatTimer.stop();
    // The player's stop() does not emit stopped(), so startNext() is called here instead of in
    // playerStopped().
    m_player->stop();
    startNext();
}

void CNotification::playersError(int code, const QString &text)
{
    Global::log(category, QStringLiteral("Ошибка при воспроизведении мелодии: %1. %2").arg(code).arg(text));
    // Only the current sound is dropped; the queue is left as it is.
    m_hasCurrent = false;
    m_current = Pending();
    m_repeatTimer.stop();
    // A machine without a sound device fails every sound alike: telling once is enough.
    if (m_errorShown)
        return;
    // The flag is never cleared in this file, so only the first failure reaches the warning
    // handler; every later one is only logged.
    m_errorShown = true;
    warn(QStringLiteral("Ошибка при воспроизведении мелодии:\n%1").arg(text));
}

void CNotification::tieToFeedback(CNotificationFeedback *feedback)
{
    // UniqueConnection: a feedback tied several times, for example by tieToFeedback and
    // hookFeedback, still gets one slot call when it closes.
    if (feedback)
        connect(feedback, &CNotificationFeedback::aboutToClose, this, &CNotification::notificationFeedbackAboutToClose,
                Qt::UniqueConnection);
}

// --- Events ------------------------------------------------------------------------------

void CNotification::handleEvent(const CNotificationsSettings::SoundGroup &sound, bool panelOn,
                                const std::function<CNotificationFeedback *()> &makeEntry)
{
    // With sound off, only the panel entry is made, and it is left untied because nothing sounds
    // for it.
    if (!sound.enabled) {
        if (panelOn)
            makeEntry();
        return;
    }
    // With the panel off there is nothing to tie a repeat to: one plain play when idle, otherwise
    // nothing, and the queue is bypassed.
    if (!panelOn) {
        if (idle())
            play(soundPath(sound.melody), sound.volume);
        return;
    }
    // makeEntry returns null without a panel; tieToFeedback ignores null, and playOrQueue then
    // queues under a null feedback.
    CNotificationFeedback *entry = makeEntry();
    tieToFeedback(entry);
    // The sound repeats only for WhilePanelEntry, until the entry's feedback closes.
    playOrQueue(sound.melody, sound.volume, sound.repeat == CNotificationsSettings::WhilePanelEntry, entry);
}

void CNotification::proccessNewOutputMessageStatus(const QString &messageId, int secrecy, const QString &receiverName,
                                                   CMessageStatusModel::Status status)
{
    NIRTA_TRACE;
    // Captures by reference, which is safe only because handleEvent calls the lambda before
    // returning.
    handleEvent(m_settings.statusSound, m_settings.statusPanel, [&] {
        return m_panel ? m_panel->newOutputMessageStatus(messageId, secrecy, receiverName, status) : nullptr;
    });
}

void CNotification::proccessAutoDeletionMessage(const QString &messageId, int secrecy, MessageDirType dirType)
{
    NIRTA_TRACE;
    handleEvent(m_settings.autoDeletionSound, m_settings.autoDeletionPanel, [&] {
        return m_panel ? m_panel->autodeleteMessage(messageId, secrecy, dirType) : nullptr;
    });
}

void CNotification::proccessNewInputMessage(const QString &title, const QString &text, const QString &messageId,
                                            int secrecy)
{
    NIRTA_TRACE;
    const CNotificationsSettings::SoundGroup &sound = m_settings.incomingSound;
    const bool popup = m_settings.incomingPopup;
    // panel requires m_panel, so the entry lambda's unchecked m_panel use is reached only when
    // panel is true.
    const bool panel = m_settings.incomingPanel && m_panel;
    // hook true wires the window's close to the sound, geometry saving and activation.
    const auto popupWindow = [&](bool hook) { return popupMessage(hook, title, text, messageId, secrecy); };
    const auto entry = [&] {
        CNotificationFeedback *feedback = m_panel->inputMessage(text, messageId);
        tieToFeedback(feedback);
        return feedback;
    };

    if (!sound.enabled) {
        if (popup)
            popupWindow(false);
        if (panel)
            m_panel->inputMessage(text, messageId);
        return;
    }
    // Neither window nor entry: as in handleEvent, one plain play when idle.
    if (!popup && !panel) {
        if (idle())
            play(soundPath(sound.melody), sound.volume);
        return;
    }
    // The branches are tried in order. With WhileWindowShown and a pop-up, the repeat follows the
    // window and the panel entry stays untied; without a window from any plug-in, repeat is false.
    if (popup && sound.repeat == CNotificationsSettings::WhileWindowShown) {
        CNotificationFeedback *window = popupWindow(true);
        if (panel)
            m_panel->inputMessage(text, messageId);
        playOrQueue(sound.melody, sound.volume, window != nullptr, window);
        return;
    }
    // With both pop-up and panel on and WhilePanelEntry, the entry carries the repeat and the
    // pop-up is shown unhooked.
    if (panel && sound.repeat == CNotificationsSettings::WhilePanelEntry) {
        CNotificationFeedback *feedback = entry();
        if (popup)
            popupWindow(false);
        playOrQueue(sound.melody, sound.volume, true, feedback);
        return;
    }
    // Any other repeat setting with a pop-up gives a one-off sound, tied to the window so that
    // closing it cuts the sound.
    if (popup) {
        CNotificationFeedback *window = popupWindow(true);
        if (panel)
            m_panel->inputMessage(text, messageId);
        playOrQueue(sound.melody, sound.volume, false, window);
        return;
    }
    // Only the panel is left: a one-off sound tied to its entry.
    playOrQueue(sound.melody, sound.volume, false, entry());
}

QString CNotification::inputMessageText(const QString &announcement, const QString &messageTitle, int priority)
{
    // An empty title gives the fixed no-title phrase; only CMessage::High adds the priority
    // clause.
    QString which = messageTitle.isEmpty() ? QStringLiteral("Без заголовка")
                                           : QStringLiteral("Заголовок: '%1'").arg(messageTitle);
    if (priority == CMessage::High)
        which += QStringLiteral(", приоритет: '%1'").arg(CMessage::priorityName(priority));
    return announcement + QLatin1Char('\n') + which;
}

CNotificationFeedback *CNotification::popupMessage(bool hook, const QString &title, const QString &text,
                                                   const QString &messageId, int secrecy)
{
    // The same message told again keeps its one line.
    if (CNotificationFeedback *shown = m_popupLines.value(messageId)) {
        // A line already shown for this id is reused and hooked again. Its QPointer turns null
        // once the window is destroyed, so a closed line falls through to a new window.
        hookFeedback(shown, hook);
        return shown;
    }
    // The plug-in named by the popupType setting is used, with the main window as parent, which
    // may be null.
    CNotificationFeedback *feedback = showPluginMessage(m_settings.popupType, hook, m_mainWindow, title, text, secrecy);
    if (!feedback)
        return nullptr;
    // A plug-in that returns one shared feedback for all lines maps several ids to the same
    // object.
    m_popupLines.insert(messageId, feedback);
    connect(feedback, &CNotificationFeedback::activated, this, &CNotification::popupLineActivated, Qt::UniqueConnection);
    connect(feedback, &CNotificationFeedback::aboutToClose, this, &CNotification::popupLineClosed, Qt::UniqueConnection);
    return feedback;
}

// A plug-in that hands one feedback for all its lines cannot say which message was meant:
// then the program only comes forward.
void CNotification::popupLineActivated()
{
    auto *feedback = qobject_cast<CNotificationFeedback *>(sender());
    // keys() scans the whole hash. Exactly one id opens that message; with zero or several ids,
    // only the activated() wired in hookFeedback fires.
    const QStringList ids = m_popupLines.keys(feedback);
    if (ids.size() == 1)
        emit openMessage(ids.first());
}

void CNotification::popupLineClosed()
{
    auto *feedback = qobject_cast<CNotificationFeedback *>(sender());
    // Removes every id that maps to the closing feedback, and also lines whose window is already
    // destroyed.
    for (auto it = m_popupLines.begin(); it != m_popupLines.end();) {
        if (!it.value() || it.value() == feedback)
            it = m_popupLines.erase(it);
        else
            ++it;
    }
}

void CNotification::processNotification(CNotificationFeedback *feedback)
{
    const CNotificationsSettings::SoundGroup &sound = m_settings.panelSound;
    // A panel warning's sound never repeats; it is dropped when another sound is busy.
    if (!sound.enabled)
        return;
    tieToFeedback(feedback);
    playOrQueue(sound.melody, sound.volume, false, feedback);
}

// --- Pop-ups ------------------------------------------------------------------------------

CNotificationFeedback *CNotification::showPlugin(const QString &plugin, bool hook, const Display &display)
{
    CNotificationFeedback *feedback = nullptr;
    // The first plug-in with a matching name is used; null items in the list are skipped.
    for (CNotificationPlugin *p : qAsConst(m_plugins)) {
        if (p && p->name() == plugin) {
            feedback = display(p);
            break;
        }
    }
    // When the named plug-in is missing or displays nothing, the first plug-in in the list is
    // tried instead.
    if (!feedback) {
        Global::log(category, QStringLiteral("Не удалось отобразить плагин уведомления : %1").arg(plugin));
        if (!m_plugins.isEmpty() && m_plugins.first())
            feedback = display(m_plugins.first());
    }
    if (!feedback)
        return nullptr;
    hookFeedback(feedback, hook);
    return feedback;
}

void CNotification::hookFeedback(CNotificationFeedback *feedback, bool hook)
{
    // Whatever window is shown, activating it brings the program forward.
    connect(feedback, &CNotificationFeedback::activated, this, &CNotification::activated, Qt::UniqueConnection);
    // Without hook only activation is wired; with hook, geometry saving and the close that stops a
    // sound are wired as well.
    if (!hook)
        return;
    connect(feedback, &CNotificationFeedback::saveUiSettings, this, &CNotification::notificationFeedbackSaveUiSettings,
            Qt::UniqueConnection);
    tieToFeedback(feedback);
}

CNotificationFeedback *CNotification::showPluginTest(const QString &plugin, bool hook, QWidget *parent)
{
    // parent is captured by value; the other two lambdas capture by reference, which holds because
    // showPlugin calls them before returning.
    return showPlugin(plugin, hook, [parent](CNotificationPlugin *p) { return p->displayTest(parent); });
}

CNotificationFeedback *CNotification::showPluginWarning(const QString &plugin, bool hook, QWidget *parent,
                                                        const QString &title, const QString &text)
{
    return showPlugin(plugin, hook,
                      [&](CNotificationPlugin *p) { return p->displayWarning(parent, title, text); });
}

CNotificationFeedback *CNotification::showPluginMessage(const QString &plugin, bool hook, QWidget *parent,
                                                        const QString &title, const QString &text, const int &secrecy)
{
    return showPlugin(plugin, hook,
                      [&](CNotificationPlugin *p) { return p->displayMessage(parent, title, text, secrecy); });
}

void CNotification::notificationFeedbackSaveUiSettings(const QString &name, const QVariant &setting)
{
    // The settings file routes the value: written here at level 0, by the security daemon
    // above it.
    CSettingsFile &ui = Global::uiSettings();
    // Each line of a window tells its geometry as the window closes: written once.
    if (ui.value(name) == setting)
        return;
    // sync() writes the value at once rather than when the settings object next flushes.
    ui.setValue(name, setting);
    ui.sync();
}
