#pragma once

#include <QDialog>
#include <memory>

class CNotification;

namespace Ui {
class CPopupWindowSettingsDialod;
}

// Which notification window plug-in shows incoming messages, with a sample of each.
class CPopupWindowSettingsDialod : public QDialog
{
    Q_OBJECT

public:
    CPopupWindowSettingsDialod(const QString &typeWindow, QWidget *parent = nullptr);
    ~CPopupWindowSettingsDialod() override;

    // The engine whose loaded plug-ins are offered and which shows their samples.
    void setEngine(CNotification *engine);
    QString typeWindow() const;

private slots:
    void on_cbxTypeWindow_currentIndexChanged(int index);
    void on_pbnTest_clicked();

private:
    std::unique_ptr<Ui::CPopupWindowSettingsDialod> m_ui;
    CNotification *m_engine = nullptr;
    QString m_initial;
};
