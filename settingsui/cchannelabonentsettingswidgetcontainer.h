#pragma once

#include "abonents/cabonentsmodel.h"

#include <QWidget>

class CChannelAbonentSettingsWidget;
class CChannelsPlugin;
class QGroupBox;
class QToolButton;

// One channel type in the abonent dialog: the plug-in's editor of the abonent's settings in a
// group box whose check mark is the channel's enabled flag, with buttons that move the
// channel up or down the priority list.
class CChannelAbonentSettingsWidgetContainer : public QWidget
{
    Q_OBJECT

public:
    // Takes the editor the plug-in makes; a plug-in that makes none gives editor() null,
    // and such a container is not shown.
    CChannelAbonentSettingsWidgetContainer(CChannelsPlugin *plugin, QWidget *parent = nullptr);
    ~CChannelAbonentSettingsWidgetContainer() override;

    CChannelsPlugin *plugin() const { return m_plugin; }
    CChannelAbonentSettingsWidget *editor() const { return m_editor; }
    QGroupBox *groupBox() const { return m_gbxChannel; }
    QToolButton *upButton() const { return m_tbnUp; }
    QToolButton *downButton() const { return m_tbnDown; }

    bool isChannelEnabled() const;
    void setChannelEnabled(bool enabled);
    // Shows a stored channel; the editor's error text when it cannot read the settings.
    QString setChannel(const CAbonentsModel::Channel &channel);
    // Whether the abonent has this channel stored, switched on or not.
    bool isStored() const { return m_stored; }
    CAbonentsModel::Channel channel() const;
    void setMovable(bool up, bool down);

signals:
    void moveUpRequested();
    void moveDownRequested();

private:
    CChannelsPlugin *m_plugin;
    CChannelAbonentSettingsWidget *m_editor = nullptr;
    QGroupBox *m_gbxChannel;
    QToolButton *m_tbnUp;
    QToolButton *m_tbnDown;
    bool m_stored = false;
};
