/*
 * Edits how the notifications behave, using two copies of the settings. m_loaded holds the file as
 * read or last written, and m_edited holds what the controls and dialogs change. The check boxes
 * copy their states into m_edited through edited(). The sound and pop-up dialogs write into
 * m_edited only when accepted and only when their result differs. The summary labels always show
 * m_edited. Saving writes m_edited, then describes each field that differs from m_loaded, then
 * makes m_loaded equal to m_edited.
 */
#include "settingsui/cnotificationssettingswidget.h"
#include "ui_cnotificationssettingswidget.h"

#include "notifications/cnotification.h"
#include "settingsui/caudiosettingsdialog.h"
#include "settingsui/cpopupwindowsettingsdialod.h"

namespace {

QString onOff(bool on)
{
    return on ? QStringLiteral("Включено") : QStringLiteral("Выключено");
}

QString soundSummary(const CNotificationsSettings::SoundGroup &sound)
{
    // A melody named ring with volume 80 reads "ring, 80%".
    return QStringLiteral("%1, %2%").arg(sound.melody).arg(sound.volume);
}

} // namespace

CNotificationsSettingsWidget::CNotificationsSettingsWidget(CNotification *engine, QWidget *parent)
    : CSettingsWidget(parent), m_ui(new Ui::CNotificationsSettingsWidget), m_engine(engine)
{
    m_ui->setupUi(this);
    // Every check box of the form is connected, and edited() reads all six boxes whichever one
    // toggled.
    for (QCheckBox *box : findChildren<QCheckBox *>())
        connect(box, &QCheckBox::toggled, this, &CNotificationsSettingsWidget::edited);
}

CNotificationsSettingsWidget::~CNotificationsSettingsWidget() = default;

QString CNotificationsSettingsWidget::helpAddress() const
{
    return QStringLiteral("qthelp://nirta/help/uiSettings.html#notifications");
}

QList<QString> CNotificationsSettingsWidget::settings() const
{
    return {QStringLiteral("notifications.conf")};
}

QString CNotificationsSettingsWidget::loadData()
{
    CNotificationsSettings store;
    const QString error = store.load();
    if (!error.isEmpty())
        return QStringLiteral("Не удалось загрузить настройки уведомлений\n") + error;
    m_loaded = store;
    m_edited = store;
    // setChecked emits toggled only when the state changes. The edited() calls this causes run
    // with m_loading set, so they do not mark the page changed.
    m_loading = true;
    m_ui->chbxIncomingSound->setChecked(store.incomingSound.enabled);
    m_ui->chbxIncomingPopup->setChecked(store.incomingPopup);
    m_ui->chbxIncomingPanel->setChecked(store.incomingPanel);
    m_ui->chbxStatusSound->setChecked(store.statusSound.enabled);
    m_ui->chbxStatusPanel->setChecked(store.statusPanel);
    m_ui->chbxPanelSound->setChecked(store.panelSound.enabled);
    m_loading = false;
    showSummaries();
    return QString();
}

void CNotificationsSettingsWidget::edited()
{
    // Only the on/off flags come from the boxes; melody, volume, repeat and pop-up type stay as
    // the dialogs left them.
    m_edited.incomingSound.enabled = m_ui->chbxIncomingSound->isChecked();
    m_edited.incomingPopup = m_ui->chbxIncomingPopup->isChecked();
    m_edited.incomingPanel = m_ui->chbxIncomingPanel->isChecked();
    m_edited.statusSound.enabled = m_ui->chbxStatusSound->isChecked();
    m_edited.statusPanel = m_ui->chbxStatusPanel->isChecked();
    m_edited.panelSound.enabled = m_ui->chbxPanelSound->isChecked();
    if (!m_loading)
        setChanged();
}

void CNotificationsSettingsWidget::showSummaries()
{
    m_ui->lblIncomingSound->setText(soundSummary(m_edited.incomingSound));
    m_ui->lblIncomingPopup->setText(m_edited.popupType);
    m_ui->lblStatusSound->setText(soundSummary(m_edited.statusSound));
    m_ui->lblPanelSound->setText(soundSummary(m_edited.panelSound));
}

void CNotificationsSettingsWidget::editSound(CNotificationsSettings::SoundGroup *group, bool repeatShown,
                                             bool windowRepeat)
{
    // group points into m_edited, so an accepted dialog changes the copy that saveData writes; the
    // dialog deletes itself when closed.
    auto *dialog =
        new CAudioSettingsDialog(group->melody, group->volume, group->repeat, repeatShown, windowRepeat, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Without a factory the dialog keeps its own player; without an engine it gets no fallback
    // sound.
    if (m_playerFactory)
        dialog->setPlayer(m_playerFactory());
    if (m_engine)
        dialog->setFallbackSound([engine = m_engine] { return engine->defaultSound(); });
    // Window-modal without a nested event loop: Enter and Esc stay the dialog's own.
    connect(dialog, &QDialog::accepted, this, [this, dialog, group] {
        // Starting from a copy keeps the enabled flag, which the dialog does not edit.
        CNotificationsSettings::SoundGroup sound = *group;
        sound.melody = dialog->melody();
        sound.volume = dialog->volume();
        sound.repeat = dialog->repeatSound();
        // Accepting with nothing changed neither redraws nor marks the page changed.
        if (sound == *group)
            return;
        *group = sound;
        showSummaries();
        setChanged();
    });
    // open() returns at once; the result arrives only through the accepted signal.
    dialog->open();
}

void CNotificationsSettingsWidget::on_tbnIncomingSound_clicked()
{
    editSound(&m_edited.incomingSound, true, true);
}

void CNotificationsSettingsWidget::on_tbnStatusSound_clicked()
{
    // A status has no pop-up window of its own to repeat with.
    editSound(&m_edited.statusSound, true, false);
}

void CNotificationsSettingsWidget::on_tbnPanelSound_clicked()
{
    // A new panel entry sounds once.
    editSound(&m_edited.panelSound, false, false);
}

void CNotificationsSettingsWidget::on_tbnIncomingPopup_clicked()
{
    auto *dialog = new CPopupWindowSettingsDialod(m_edited.popupType, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setEngine(m_engine);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // Accepting with the same type leaves the page unchanged.
        if (dialog->typeWindow() == m_edited.popupType)
            return;
        m_edited.popupType = dialog->typeWindow();
        showSummaries();
        setChanged();
    });
    dialog->open();
}

void CNotificationsSettingsWidget::describeSound(const CNotificationsSettings::SoundGroup &before,
                                                 const CNotificationsSettings::SoundGroup &after,
                                                 const QStringList &lines)
{
    // lines holds three templates with one placeholder each: index 0 for on/off, 1 for volume, 2
    // for melody. A volume going from 50 to 70 fills the second with "70%". A change of repeat
    // alone is not described.
    if (before.enabled != after.enabled)
        describeChange(lines.at(0).arg(onOff(after.enabled)));
    if (before.volume != after.volume)
        describeChange(lines.at(1).arg(QStringLiteral("%1%").arg(after.volume)));
    if (before.melody != after.melody)
        describeChange(lines.at(2).arg(after.melody));
}

QString CNotificationsSettingsWidget::saveData()
{
    // The file is written before anything is described; on failure m_loaded is kept, so the next
    // save still compares against the file as loaded.
    const QString error = m_edited.save();
    if (!error.isEmpty())
        return QStringLiteral("Не удалось сохранить настройки уведомлений\n") + error;
    // a is the state being written, b the state it replaces.
    const CNotificationsSettings &a = m_edited;
    const CNotificationsSettings &b = m_loaded;
    describeSound(b.incomingSound, a.incomingSound,
                  {QStringLiteral("%1 звуковое уведомление о входящих сообщений \n"),
                   QStringLiteral("Громкость звукового уведомления о входящих сообщениях изменена на %1 \n"),
                   QStringLiteral("Мелодия звукового уведомления о входящих сообщениях изменена на %1 \n")});
    if (b.incomingPopup != a.incomingPopup)
        describeChange(QStringLiteral("%1 уведомление о входящих сообщений с помощью всплывающего окна \n")
                           .arg(onOff(a.incomingPopup)));
    if (b.popupType != a.popupType)
        describeChange(QStringLiteral("Тип всплывающего окна уведомления о входящих сообщениях изменён на %1 \n")
                           .arg(a.popupType));
    if (b.incomingPanel != a.incomingPanel)
        describeChange(
            QStringLiteral("%1 уведомление в окне уведомлений о входящих сообщений \n").arg(onOff(a.incomingPanel)));
    describeSound(
        b.statusSound, a.statusSound,
        {QStringLiteral("%1 звуковое уведомление при изменении статуса исходящих сообщений \n"),
         QStringLiteral("Громкость звукового уведомления при изменении статуса исходящих сообщениях изменена на %1 \n"),
         QStringLiteral("Мелодия звукового уведомления при изменении статуса исходящих сообщениях изменена на %1 \n")});
    if (b.statusPanel != a.statusPanel)
        describeChange(QStringLiteral("%1 уведомление в окне уведомлений при изменении статуса исходящих сообщений \n")
                           .arg(onOff(a.statusPanel)));
    describeSound(b.panelSound, a.panelSound,
                  {QStringLiteral("%1 звуковое уведомление в поле уведомлений \n"),
                   QStringLiteral("Громкость звукового уведомления в поле уведомлений изменена на %1 \n"),
                   QStringLiteral("Мелодия звукового уведомления в поле уведомлений изменена на %1 \n")});
    // The next save describes only what changes after this one.
    m_loaded = m_edited;
    return QString();
}
