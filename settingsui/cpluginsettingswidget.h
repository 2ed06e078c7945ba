#pragma once

#include "settingsui/csettingswidget.h"

#include <memory>

class CPluginSettingsPage;

// A settings plug-in's page as a page of the settings window.
class CPluginSettingsWidget : public CSettingsWidget
{
    Q_OBJECT

public:
    // Takes the page over.
    explicit CPluginSettingsWidget(CPluginSettingsPage *page, QWidget *parent = nullptr);
    ~CPluginSettingsWidget() override;

    QString loadData() override;
    QString saveData() override;
    QString helpAddress() const override;
    QList<QString> settings() const override;
    int changeKindBit() const override;
    void onExtendedFlagChanged() override;

private:
    std::unique_ptr<CPluginSettingsPage> m_page;
};
