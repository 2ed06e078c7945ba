#pragma once

#include "settingsui/csettingswidget.h"

#include <memory>
#include <vector>

class CChannelsPlugin;
class CPluginSettingsPage;

namespace Ui {
class CChannelsSettingsWidget;
}

// The settings of every channel type that has its own: one plug-in page each, under the
// type's name, one below the other.
class CChannelsSettingsWidget : public CSettingsWidget
{
    Q_OBJECT

public:
    // Asks each plug-in for its page once.
    explicit CChannelsSettingsWidget(const QList<CChannelsPlugin *> &plugins, QWidget *parent = nullptr);
    ~CChannelsSettingsWidget() override;

    QString loadData() override;
    QString saveData() override;
    QString helpAddress() const override;
    QList<QString> settings() const override;
    // The channels' bit and whatever the plug-ins' pages ask for besides.
    int changeKindBit() const override;
    void onExtendedFlagChanged() override;

    int pageCount() const { return int(m_pages.size()); }

private:
    std::unique_ptr<Ui::CChannelsSettingsWidget> m_ui;
    std::vector<std::unique_ptr<CPluginSettingsPage>> m_pages;
    int m_channels = 0; // loaded channel plug-ins, with a page of their own or not
};
