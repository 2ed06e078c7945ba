/*
 * Shows a settings plug-in's page inside the settings window. The page is owned here and its
 * widget is placed in a layout without margins. Loading, saving, help, file list, change kind and
 * the extended flag are all passed through to the page. The page's edited callback marks this page
 * changed.
 */
#include "settingsui/cpluginsettingswidget.h"

#include "plugins/cpluginsettingspage.h"

#include <QVBoxLayout>

CPluginSettingsWidget::CPluginSettingsWidget(CPluginSettingsPage *page, QWidget *parent)
    : CSettingsWidget(parent), m_page(page)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A page without a widget leaves this one empty.
    if (QWidget *widget = m_page->widget()) {
        widget->setParent(this);
        layout->addWidget(widget);
    }
    m_page->setEditedCallback([this] { setChanged(); });
}

CPluginSettingsWidget::~CPluginSettingsWidget()
{
    // The page's widget is the page's own: it goes with the page, not with this widget.
    if (QWidget *widget = m_page->widget())
        widget->setParent(nullptr);
    m_page.reset();
}

QString CPluginSettingsWidget::loadData()
{
    return m_page->loadData();
}

QString CPluginSettingsWidget::saveData()
{
    QString description;
    // The page's description of its changes is reported only when it saved without error.
    const QString error = m_page->saveData(&description);
    if (error.isEmpty() && !description.isEmpty())
        describeChange(description);
    return error;
}

QString CPluginSettingsWidget::helpAddress() const
{
    return m_page->helpAddress();
}

QList<QString> CPluginSettingsWidget::settings() const
{
    return m_page->settingsFiles();
}

int CPluginSettingsWidget::changeKindBit() const
{
    return m_page->changeKind();
}

void CPluginSettingsWidget::onExtendedFlagChanged()
{
    m_page->setExtended(isExtended());
}
