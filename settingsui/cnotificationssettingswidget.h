#pragma once

#include "settings/cnotificationssettings.h"
#include "settingsui/csettingswidget.h"

#include <functional>
#include <memory>

class CNotification;
class CNotificationPlayer;

namespace Ui {
class CNotificationsSettingsWidget;
}

// What sounds, pops up and enters the notifications panel on an incoming message, on a
// status of an outgoing one and on any new panel entry. The sound and the pop-up window
// of each are set in their own dialogs.
class CNotificationsSettingsWidget : public CSettingsWidget
{
    Q_OBJECT

public:
    // The engine offers its window plug-ins and the built-in ring; none is allowed (no
    // pop-up types to choose then).
    explicit CNotificationsSettingsWidget(CNotification *engine, QWidget *parent = nullptr);
    ~CNotificationsSettingsWidget() override;

    QString loadData() override;
    QString saveData() override;
    QString helpAddress() const override;
    QList<QString> settings() const override;
    int changeKindBit() const override { return Notifications; }

    // What the sound dialogs play their samples through; the sound device by default.
    void setPlayerFactory(std::function<CNotificationPlayer *()> factory) { m_playerFactory = std::move(factory); }

private slots:
    void on_tbnIncomingSound_clicked();
    void on_tbnIncomingPopup_clicked();
    void on_tbnStatusSound_clicked();
    void on_tbnPanelSound_clicked();

private:
    void editSound(CNotificationsSettings::SoundGroup *group, bool repeatShown, bool windowRepeat);
    void showSummaries();
    void describeSound(const CNotificationsSettings::SoundGroup &before,
                       const CNotificationsSettings::SoundGroup &after, const QStringList &lines);
    void edited();

    std::unique_ptr<Ui::CNotificationsSettingsWidget> m_ui;
    CNotification *m_engine;
    std::function<CNotificationPlayer *()> m_playerFactory;
    // The file as loaded (also what no control edits) and the copy the dialogs edit.
    CNotificationsSettings m_loaded;
    CNotificationsSettings m_edited;
    bool m_loading = false;
};
