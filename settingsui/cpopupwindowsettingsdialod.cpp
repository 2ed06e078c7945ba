/*
 * Chooses the notification window plug-in by name. The combo box lists the engine's plug-ins, with
 * each description kept as item data. Until setEngine is called the list is empty and Test stays
 * disabled. A new selection shows its description and enables Test when there is an engine.
 * typeWindow falls back to the type the dialog was opened with when there is nothing to choose
 * from.
 */
#include "settingsui/cpopupwindowsettingsdialod.h"
#include "ui_cpopupwindowsettingsdialod.h"

#include "notifications/cnotification.h"
#include "plugins/cnotificationplugin.h"

CPopupWindowSettingsDialod::CPopupWindowSettingsDialod(const QString &typeWindow, QWidget *parent)
    : QDialog(parent), m_ui(new Ui::CPopupWindowSettingsDialod), m_initial(typeWindow)
{
    m_ui->setupUi(this);
    m_ui->pbnTest->setEnabled(false);
}

CPopupWindowSettingsDialod::~CPopupWindowSettingsDialod() = default;

void CPopupWindowSettingsDialod::setEngine(CNotification *engine)
{
    m_engine = engine;
    // The blocker keeps clearing and filling from calling the slot midway; the slot is called once
    // at the end instead.
    const QSignalBlocker blocker(m_ui->cbxTypeWindow);
    m_ui->cbxTypeWindow->clear();
    if (m_engine) {
        for (CNotificationPlugin *plugin : m_engine->plugins()) {
            if (plugin)
                m_ui->cbxTypeWindow->addItem(plugin->name(), plugin->description());
        }
    }
    // A type no longer installed is not offered: the engine shows the first one instead.
    m_ui->cbxTypeWindow->setCurrentIndex(qMax(0, m_ui->cbxTypeWindow->findText(m_initial)));
    on_cbxTypeWindow_currentIndexChanged(m_ui->cbxTypeWindow->currentIndex());
}

QString CPopupWindowSettingsDialod::typeWindow() const
{
    // With no engine or no plug-ins, the type the dialog was opened with is kept rather than lost.
    return m_ui->cbxTypeWindow->count() ? m_ui->cbxTypeWindow->currentText() : m_initial;
}

void CPopupWindowSettingsDialod::on_cbxTypeWindow_currentIndexChanged(int index)
{
    m_ui->lblDescription->setText(
        index < 0 ? QString() : QStringLiteral("Описание: %1").arg(m_ui->cbxTypeWindow->itemData(index).toString()));
    m_ui->pbnTest->setEnabled(index >= 0 && m_engine);
}

void CPopupWindowSettingsDialod::on_pbnTest_clicked()
{
    if (m_engine)
        // Not a child of this dialog: the sample may stay on the screen after it is closed.
        m_engine->showPluginTest(typeWindow(), false, parentWidget() ? parentWidget()->window() : this);
}
