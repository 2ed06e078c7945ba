/*
 * Stacks one group box per channel plug-in above the form's trailing item. Each box holds the
 * plug-in's settings page or, when there is none, a note that the settings are per abonent. The
 * pages are owned in m_pages and drive loading, saving, the list of files, the change kind and the
 * extended flag. Each page's edit callback marks the page changed.
 */
#include "settingsui/cchannelssettingswidget.h"
#include "ui_cchannelssettingswidget.h"

#include "core/log.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/cpluginsettingspage.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

CChannelsSettingsWidget::CChannelsSettingsWidget(const QList<CChannelsPlugin *> &plugins, QWidget *parent)
    : CSettingsWidget(parent), m_ui(new Ui::CChannelsSettingsWidget)
{
    m_ui->setupUi(this);
    // Null entries are skipped and not counted.
    for (CChannelsPlugin *plugin : plugins) {
        if (!plugin)
            continue;
        auto *group = new QGroupBox(plugin->displayName(), m_ui->wChannels);
        CPluginSettingsPage *page = plugin->settingsPage(group);
        if (!page) {
            // A channel whose settings are all per abonent is loaded all the same: say so.
            auto *layout = new QVBoxLayout(group);
            auto *note = new QLabel(QStringLiteral("У канала нет общих настроек: его настройки задаются для каждого "
                                                   "абонента на странице \"Абоненты\""),
                                    group);
            note->setObjectName(QStringLiteral("lblPerAbonent"));
            note->setWordWrap(true);
            layout->addWidget(note);
            // count() - 1 puts the group before the layout's last item, as for the groups with
            // pages below.
            m_ui->channelsLayout->insertWidget(m_ui->channelsLayout->count() - 1, group);
            // Counted so that the no-channels label stays hidden even when no plug-in has a page.
            ++m_channels;
            continue;
        }
        ++m_channels;
        m_pages.emplace_back(page);
        auto *layout = new QVBoxLayout(group);
        if (QWidget *widget = page->widget()) {
            // Reparented into the group box; the destructor takes it back out before the box goes.
            widget->setParent(group);
            layout->addWidget(widget);
        }
        // An edit marks the page changed with the channels' bit plus whatever kind the page asks
        // for.
        page->setEditedCallback([this, page] { setChanged(Channels | page->changeKind()); });
        // Above the spacer, in the plug-ins' order.
        m_ui->channelsLayout->insertWidget(m_ui->channelsLayout->count() - 1, group);
    }
    m_ui->lblNoChannels->setVisible(m_channels == 0);
}

CChannelsSettingsWidget::~CChannelsSettingsWidget()
{
    // A page's widget is the page's own: it goes with the page, not with its group box.
    for (const auto &page : m_pages) {
        if (QWidget *widget = page->widget())
            widget->setParent(nullptr);
    }
    m_pages.clear();
}

QString CChannelsSettingsWidget::helpAddress() const
{
    return QStringLiteral("qthelp://nirta/help/uiSettings.html#channels");
}

QList<QString> CChannelsSettingsWidget::settings() const
{
    QList<QString> files;
    for (const auto &page : m_pages) {
        for (const QString &file : page->settingsFiles()) {
            // Two pages naming the same file list it once, in the order first seen.
            if (!files.contains(file))
                files << file;
        }
    }
    return files;
}

int CChannelsSettingsWidget::changeKindBit() const
{
    int kind = Channels;
    for (const auto &page : m_pages)
        kind |= page->changeKind();
    // Unsaved is cleared even when a page's kind carries it.
    return kind & ~Unsaved;
}

void CChannelsSettingsWidget::onExtendedFlagChanged()
{
    for (const auto &page : m_pages)
        page->setExtended(isExtended());
}

QString CChannelsSettingsWidget::loadData()
{
    QStringList errors;
    for (const auto &page : m_pages) {
        const QString error = page->loadData();
        if (!error.isEmpty())
            errors << error;
    }
    // One line per failing page; empty when every page loaded.
    return errors.join(QLatin1Char('\n'));
}

QString CChannelsSettingsWidget::saveData()
{
    // Every page is saved even when one fails: the others' edits are not held back by it.
    QStringList errors;
    for (const auto &page : m_pages) {
        QString description;
        // The page fills description; it is recorded only when that page reported no error.
        const QString error = page->saveData(&description);
        if (!error.isEmpty())
            errors << error;
        else if (!description.isEmpty())
            describeChange(description);
    }
    if (!errors.isEmpty())
        return QStringLiteral("Не удалось сохранить настройки каналов. %1").arg(errors.join(QLatin1Char('\n')));
    return QString();
}
