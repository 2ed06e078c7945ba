/*
 * Builds one row of the abonent dialog per channel plug-in: a checkable group box holding the
 * plug-in's editor, beside up and down buttons whose clicks are passed on as signals. setChannel
 * fills the check mark and the editor from a stored channel and marks the row stored. channel()
 * gathers them back, with the plug-in's channel type as the id.
 */
#include "settingsui/cchannelabonentsettingswidgetcontainer.h"

#include "plugins/cchannelsplugin.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

CChannelAbonentSettingsWidgetContainer::CChannelAbonentSettingsWidgetContainer(CChannelsPlugin *plugin,
                                                                               QWidget *parent)
    : QWidget(parent), m_plugin(plugin)
{
    setObjectName(QStringLiteral("CChannelAbonentSettingsWidgetContainer"));
    m_gbxChannel = new QGroupBox(plugin->displayName(), this);
    m_gbxChannel->setObjectName(QStringLiteral("gbxChannel"));
    // Checked from the start, so a row not yet given a stored channel reads as enabled.
    m_gbxChannel->setCheckable(true);
    m_gbxChannel->setChecked(true);
    auto *boxLayout = new QVBoxLayout(m_gbxChannel);
    // May be null; every use of m_editor below checks for it, and the group box then stays empty.
    m_editor = plugin->abonentSettingsWidget(m_gbxChannel);
    if (m_editor && m_editor->widget())
        boxLayout->addWidget(m_editor->widget());

    m_tbnUp = new QToolButton(this);
    m_tbnUp->setObjectName(QStringLiteral("tbnUp"));
    m_tbnUp->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    m_tbnUp->setToolTip(QStringLiteral("Повысить приоритет канала"));
    m_tbnDown = new QToolButton(this);
    m_tbnDown->setObjectName(QStringLiteral("tbnDown"));
    m_tbnDown->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    m_tbnDown->setToolTip(QStringLiteral("Понизить приоритет канала"));
    connect(m_tbnUp, &QToolButton::clicked, this, &CChannelAbonentSettingsWidgetContainer::moveUpRequested);
    connect(m_tbnDown, &QToolButton::clicked, this, &CChannelAbonentSettingsWidgetContainer::moveDownRequested);

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(m_tbnUp);
    buttons->addWidget(m_tbnDown);
    buttons->addStretch();
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the group box all the width the button column does not take.
    layout->addWidget(m_gbxChannel, 1);
    layout->addLayout(buttons);
}

CChannelAbonentSettingsWidgetContainer::~CChannelAbonentSettingsWidgetContainer()
{
    // The editor owns its widget: it goes before the group box would delete the widget as
    // a child of its own.
    delete m_editor;
}

bool CChannelAbonentSettingsWidgetContainer::isChannelEnabled() const
{
    return m_gbxChannel->isChecked();
}

void CChannelAbonentSettingsWidgetContainer::setChannelEnabled(bool enabled)
{
    m_gbxChannel->setChecked(enabled);
}

QString CChannelAbonentSettingsWidgetContainer::setChannel(const CAbonentsModel::Channel &channel)
{
    setChannelEnabled(channel.enabled);
    m_stored = true;
    // Without an editor there is nothing to read, so no error is returned; the enabled flag and
    // m_stored are set either way.
    return m_editor ? m_editor->setSettings(channel.settings) : QString();
}

CAbonentsModel::Channel CChannelAbonentSettingsWidgetContainer::channel() const
{
    CAbonentsModel::Channel result;
    result.id = m_plugin->channelType();
    result.enabled = isChannelEnabled();
    if (m_editor)
        result.settings = m_editor->settings();
    return result;
}

// Each button is enabled on its own flag; the container does not know its place in the list.
void CChannelAbonentSettingsWidgetContainer::setMovable(bool up, bool down)
{
    m_tbnUp->setEnabled(up);
    m_tbnDown->setEnabled(down);
}
