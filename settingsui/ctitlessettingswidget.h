#pragma once

#include "settingsui/csettingswidget.h"

#include <QStringList>
#include <memory>

class CTitlesModel;

namespace Ui {
class CTitlesSettingsWidget;
}

// The standard titles the compose dialog offers: added, edited in place and deleted.
class CTitlesSettingsWidget : public CSettingsWidget
{
    Q_OBJECT

public:
    explicit CTitlesSettingsWidget(QWidget *parent = nullptr);
    ~CTitlesSettingsWidget() override;

    QString loadData() override;
    QString saveData() override;
    QString helpAddress() const override;
    QList<QString> settings() const override;
    int changeKindBit() const override { return Titles; }

    // The page's copy of the titles.
    CTitlesModel *model() const { return m_model; }

private slots:
    void on_pbnAdd_clicked();
    void on_pbnDelete_clicked();
    void updateButtons();

private:
    std::unique_ptr<Ui::CTitlesSettingsWidget> m_ui;
    CTitlesModel *m_model;
    QStringList m_loaded;
    bool m_loading = false;
};
