#pragma once

#include <QString>

// What the notification engine does on each kind of event (notifications.conf).
class CNotificationsSettings
{
public:
    static constexpr qint32 fileVersion = 4;
    static constexpr int maxVolume = 100;

    enum RepeatSound : qint8 {
        NoRepeat = 0,          // "Без повтора"
        WhileWindowShown = 1,  // "Пока есть окно уведомления"
        WhilePanelEntry = 2,   // "Пока есть уведомление в поле "Уведомления""
    };

    struct SoundGroup
    {
        bool enabled = false;
        QString melody = QStringLiteral("ring.mp3"); // file name in the sounds directory
        qint32 volume = maxVolume;                  // 0..100
        RepeatSound repeat = NoRepeat;
        bool operator==(const SoundGroup &other) const
        {
            return enabled == other.enabled && melody == other.melody && volume == other.volume && repeat == other.repeat;
        }
        bool operator!=(const SoundGroup &other) const { return !(*this == other); }
    };

    // A new installation: incoming messages sound, pop up and enter the panel; status
    // changes and automatic deletions enter the panel silently; panel entries are silent.
    CNotificationsSettings();

    // Fields in file order.
    SoundGroup incomingSound;
    bool incomingPopup = true;
    QString popupType;
    bool incomingPanel = true;
    SoundGroup statusSound;
    bool statusPanel = true;
    // The automatic deletion group: no page edits it, it is kept as read.
    SoundGroup autoDeletionSound;
    bool autoDeletionPanel = true;
    SoundGroup panelSound;

    static QString repeatSoundText(RepeatSound repeat);
    static QString repeatSoundToolTip(RepeatSound repeat);

    // A missing file restores the defaults; an error leaves the settings as they were.
    QString load();
    QString save() const;

    QByteArray payload() const;
    static QString fromPayload(const QByteArray &payload, CNotificationsSettings *target);

    bool operator==(const CNotificationsSettings &other) const;
    bool operator!=(const CNotificationsSettings &other) const { return !(*this == other); }
};
