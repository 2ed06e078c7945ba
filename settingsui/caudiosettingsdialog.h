#pragma once

#include "settings/cnotificationssettings.h"

#include <QDialog>
#include <functional>
#include <memory>

class CNotificationPlayer;

namespace Ui {
class CAudioSettingsDialog;
}

// The sound of one kind of notification: the melody (a file of the sounds directory, a file
// chosen elsewhere is copied there), its volume and whether it repeats.
class CAudioSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // repeatShown: the sound can repeat at all; windowRepeat: it can repeat while a pop-up
    // window is shown (only incoming messages have one).
    CAudioSettingsDialog(const QString &melody, int volume, CNotificationsSettings::RepeatSound repeat,
                         bool repeatShown, bool windowRepeat, QWidget *parent = nullptr);
    ~CAudioSettingsDialog() override;

    QString melody() const;
    int volume() const;
    CNotificationsSettings::RepeatSound repeatSound() const;

    // Takes the player the sample plays through; without one the sound device is used.
    void setPlayer(CNotificationPlayer *player);
    // The file played for a melody that is not in the sounds directory (the built-in ring).
    void setFallbackSound(std::function<QString()> fallback) { m_fallback = std::move(fallback); }

private slots:
    void on_tbnOpenMelody_clicked();
    void on_tbnPlay_clicked();
    void on_hsVolume_valueChanged(int volume);
    void on_cbxRepeat_currentIndexChanged(int index);
    void playerError(int code, const QString &text);

private:
    void fillMelodies(const QString &current);
    // Copies a file from outside into the sounds directory; its name there, empty on failure.
    QString copyToSounds(const QString &path);

    std::unique_ptr<Ui::CAudioSettingsDialog> m_ui;
    bool m_repeatShown;
    CNotificationsSettings::RepeatSound m_givenRepeat;
    CNotificationPlayer *m_player = nullptr;
    std::function<QString()> m_fallback;
};
