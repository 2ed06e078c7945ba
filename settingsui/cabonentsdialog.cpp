/*
 * A dialog that adds or edits an abonent, reached either directly over a list of channel types or
 * through a transit abonent chosen from a filtered, name-sorted view of the abonent model. Direct
 * channels each get a container that holds a plugin editor and move buttons, and the order of the
 * containers is the channel priority. Both constructors run setUp first. The add constructor makes
 * one switched-off container per plugin, with only the first one made switched on, while the edit
 * constructor builds containers from the stored channels through showEditedAbonent.
 * arrangeContainers rebuilds the layout and the tab order after each change. accept validates
 * through check, then hands the name, connection type, transit, channels() and settingsSummary()
 * to the model's add or edit call.
 */
#include "settingsui/cabonentsdialog.h"

#include "ui_cabonentsdialog.h"

#include "abonents/cabonentsviewfilters.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "plugins/cchannelsplugin.h"
#include "settingsui/cchannelabonentsettingswidgetcontainer.h"

#include <QGroupBox>
#include <QPushButton>
#include <QToolButton>

namespace {

bool isTabStop(const QWidget *widget)
{
    // A widget with a focus proxy (the line edit inside a spin box) is passed by Tab.
    return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
}

// Every widget inside that the Tab key stops at, in the order they were made.
QList<QWidget *> tabStops(QWidget *widget)
{
    QList<QWidget *> stops;
    // A plugin editor without a widget contributes no tab stops.
    if (!widget)
        return stops;
    if (isTabStop(widget))
        stops << widget;
    for (QWidget *child : widget->findChildren<QWidget *>()) {
        if (isTabStop(child))
            stops << child;
    }
    return stops;
}

} // namespace

// A null m_node marks add mode; addContainer, check, accept and the name warning all test it.
CAbonentsDialog::CAbonentsDialog(CAbonentsModel *model, const QList<CChannelsPlugin *> &plugins, QWidget *parent)
    : QDialog(parent), ui(new Ui::CAbonentsDialog), m_model(model), m_node(nullptr), m_plugins(plugins),
      m_transitFilter(new CDirectAbonentsFilter(this))
{
    NIRTA_TRACE;
    setUp();
    setWindowTitle(QStringLiteral("Добавление абонента"));
    for (CChannelsPlugin *plugin : qAsConst(m_plugins))
        addContainer(plugin, nullptr);
    arrangeContainers();
    // The last transit used is preselected; selectTransit does nothing when that abonent is not in
    // the filtered view.
    selectTransit(Global::nameKey(Keys::lastTransitAbonent.value()));
    // Called directly so that the channel group is shown and the transit group hidden from the
    // start.
    on_rbnDirectConnection_toggled(true);
    // Called now because setUp set the checkbox with its signal blocked, before any editor
    // existed; this passes the extended mode to every editor.
    on_chbxExtended_toggled(ui->chbxExtended->isChecked());
}

CAbonentsDialog::CAbonentsDialog(CAbonentsModel *model, const CAbonentsModel::TopLevelAbonentNode *node,
                                 const QList<CChannelsPlugin *> &plugins, QWidget *parent)
    : QDialog(parent), ui(new Ui::CAbonentsDialog), m_model(model), m_node(node), m_plugins(plugins),
      m_transitFilter(new CDirectAbonentsFilter(this))
{
    NIRTA_TRACE;
    setUp();
    setWindowTitle(QStringLiteral("Редактирование абонента"));
    showEditedAbonent();
    on_chbxExtended_toggled(ui->chbxExtended->isChecked());
}

CAbonentsDialog::~CAbonentsDialog() = default;

void CAbonentsDialog::setUp()
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/abonents.png")));
    ui->lblNameWarning->hide();
    QPushButton *ok = ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("Ок"));
    ok->setDefault(true);
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &CAbonentsDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &CAbonentsDialog::reject);

    // The transit choice comes from the filter over the abonent model, sorted by name, with single
    // selection, so chosenTransit only ever sees one row.
    m_transitFilter->setSourceModel(m_model);
    m_transitFilter->sort(CAbonentsModel::NameColumn);
    ui->tvTransitAbonents->setModel(m_transitFilter);
    ui->tvTransitAbonents->hideColumn(CAbonentsModel::SettingsColumn);
    ui->tvTransitAbonents->setSelectionMode(QAbstractItemView::SingleSelection);

    // Set before the editors exist: the toggle handler also tells them.
    const QSignalBlocker blocker(ui->chbxExtended);
    ui->chbxExtended->setChecked(Keys::abonentExtendedSettings.value());
    // The dialog size is fitted to the screen around the parent's centre, or around the origin
    // when there is no parent.
    resize(Global::fitOnScreen(size(), parentWidget() ? parentWidget()->geometry().center() : QPoint()));
}

void CAbonentsDialog::showEditedAbonent()
{
    ui->leName->setText(m_node->name);
    // The edited abonent's key is handed to the transit filter as the excluded key.
    m_transitFilter->setExcludedKey(m_node->key);
    for (const CAbonentsModel::Channel &channel : m_node->channels) {
        CChannelsPlugin *plugin = pluginOf(channel.id);
        bool shown = false;
        for (const CChannelAbonentSettingsWidgetContainer *c : qAsConst(m_containers))
            shown = shown || c->plugin() == plugin;
        // A stored channel is kept aside unchanged when no plugin has its type, when a container
        // for that plugin already exists, or when the plugin gives no editor; channels() appends
        // these back.
        if (!plugin || shown || !addContainer(plugin, &channel))
            m_unknownChannels << channel;
    }
    // Channel types the abonent does not use yet follow, switched off.
    for (CChannelsPlugin *plugin : qAsConst(m_plugins)) {
        bool shown = false;
        for (const CChannelAbonentSettingsWidgetContainer *c : qAsConst(m_containers))
            shown = shown || c->plugin() == plugin;
        if (!shown)
            addContainer(plugin, nullptr);
    }
    arrangeContainers();
    const bool transit = m_node->connectionType == TransitConnection;
    ui->rbnTransitConnection->setChecked(transit);
    ui->rbnDirectConnection->setChecked(!transit);
    // The handler is called directly because setChecked emits nothing when the state does not
    // change.
    on_rbnDirectConnection_toggled(!transit);
    selectTransit(m_node->transitKey);
}

CChannelsPlugin *CAbonentsDialog::pluginOf(qint32 channelType) const
{
    // The first plugin with a matching channel type wins, and null means the stored type is
    // unknown.
    for (CChannelsPlugin *plugin : m_plugins) {
        if (plugin->channelType() == channelType)
            return plugin;
    }
    return nullptr;
}

bool CAbonentsDialog::addContainer(CChannelsPlugin *plugin, const CAbonentsModel::Channel *stored)
{
    auto *container = new CChannelAbonentSettingsWidgetContainer(plugin, ui->wChannels);
    // A plugin that gives no editor is dropped, and its container is deleted before anything else
    // refers to it.
    if (!container->editor()) {
        delete container;
        return false;
    }
    if (stored) {
        const QString error = container->setChannel(*stored);
        // Read errors are collected per plugin and shown once, in showEvent, after the dialog
        // appears.
        if (!error.isEmpty())
            m_readErrors += QStringLiteral("%1: %2\n").arg(plugin->displayName(), error);
    } else {
        container->editor()->setSettings(QByteArray());
        // A new abonent starts on the first channel type; one being edited keeps its own.
        container->setChannelEnabled(!m_node && m_containers.isEmpty());
    }
    // Each lambda captures its own container, so a press moves that container by one place.
    connect(container, &CChannelAbonentSettingsWidgetContainer::moveUpRequested, this,
            [this, container] { moveContainer(container, -1); });
    connect(container, &CChannelAbonentSettingsWidgetContainer::moveDownRequested, this,
            [this, container] { moveContainer(container, 1); });
    m_containers << container;
    return true;
}

void CAbonentsDialog::moveContainer(CChannelAbonentSettingsWidgetContainer *container, int step)
{
    const int from = m_containers.indexOf(container);
    const int to = from + step;
    // Covers the top container moving up (to is -1) and the bottom one moving down (to equals
    // size).
    if (from < 0 || to < 0 || to >= m_containers.size())
        return;
    m_containers.move(from, to);
    arrangeContainers();
    // The button pressed may now be disabled at the end of the list: keep the keyboard in
    // the moved channel.
    QWidget *button = step < 0 ? container->upButton() : container->downButton();
    (button->isEnabled() ? button : static_cast<QWidget *>(container->groupBox()))->setFocus();
}

void CAbonentsDialog::arrangeContainers()
{
    // Every container is taken out and put back in list order, so the layout follows m_containers
    // after a move.
    for (CChannelAbonentSettingsWidgetContainer *c : qAsConst(m_containers))
        ui->vlChannels->removeWidget(c);
    for (int i = 0; i < m_containers.size(); ++i) {
        ui->vlChannels->insertWidget(i, m_containers.at(i));
        // The first container cannot move up and the last cannot move down.
        m_containers.at(i)->setMovable(i > 0, i + 1 < m_containers.size());
    }
    // Tab goes through the channels in their order of priority, between the connection type
    // and the transit list.
    QWidget *previous = ui->rbnTransitConnection;
    for (CChannelAbonentSettingsWidgetContainer *c : qAsConst(m_containers)) {
        QList<QWidget *> stops{c->groupBox()};
        stops << tabStops(c->editor()->widget()) << c->upButton() << c->downButton();
        for (QWidget *stop : qAsConst(stops)) {
            QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
    QWidget::setTabOrder(previous, ui->leFilter);
}

void CAbonentsDialog::selectTransit(const QString &key)
{
    // The mapped index is invalid when the key is unknown or filtered out, and the current
    // selection is then left alone.
    const QModelIndex proxyIndex = m_transitFilter->mapFromSource(m_model->abonentIndex(key));
    if (!proxyIndex.isValid())
        return;
    ui->tvTransitAbonents->setCurrentIndex(proxyIndex);
    ui->tvTransitAbonents->scrollTo(proxyIndex);
}

QString CAbonentsDialog::chosenTransit() const
{
    const QModelIndexList rows = ui->tvTransitAbonents->selectionModel()->selectedRows(CAbonentsModel::NameColumn);
    // An empty string means no transit is chosen; check rejects that.
    return rows.isEmpty() ? QString() : rows.first().data(Qt::DisplayRole).toString();
}

QList<CAbonentsModel::Channel> CAbonentsDialog::channels() const
{
    QList<CAbonentsModel::Channel> result;
    // A transit abonent keeps no direct channels.
    if (ui->rbnTransitConnection->isChecked())
        return result;
    // A channel type never switched on for the abonent is not stored: opening the dialog and
    // pressing OK must not change the abonent.
    for (const CChannelAbonentSettingsWidgetContainer *c : m_containers) {
        if (c->isChannelEnabled() || c->isStored())
            result << c->channel();
    }
    // Stored channels that have no usable container go at the end, unchanged.
    return result + m_unknownChannels;
}

QString CAbonentsDialog::settingsSummary() const
{
    // Only the switched-on channels feed the direct summary, in priority order.
    if (ui->rbnTransitConnection->isChecked())
        return CAbonentsModel::transitSettingsSummary(chosenTransit());
    QList<QPair<QString, QString>> enabled;
    for (const CChannelAbonentSettingsWidgetContainer *c : m_containers) {
        if (c->isChannelEnabled())
            enabled << qMakePair(c->plugin()->displayName(), c->editor()->shortDescription());
    }
    return CAbonentsModel::directSettingsSummary(enabled);
}

QString CAbonentsDialog::check(QWidget **focus) const
{
    QWidget *dummy = nullptr;
    // The dummy lets callers pass null and still use one write path.
    QWidget *&field = focus ? *focus : dummy;
    // The name field is set first, so every name error focuses it.
    field = ui->leName;
    const QString key = Global::nameKey(ui->leName->text());
    if (key.isEmpty())
        return QStringLiteral("Укажите имя абонента");
    if (key == m_model->ownAbonentKey())
        return QStringLiteral("Имя абонента совпадает с собственными именем");
    const CAbonentsModel::TopLevelAbonentNode *existing = m_model->abonent(key);
    // Finding the edited abonent itself is allowed, so an unchanged name passes.
    if (existing && existing != m_node)
        return QStringLiteral("Абонент с таким именем уже существует");
    if (ui->rbnTransitConnection->isChecked()) {
        field = ui->tvTransitAbonents;
        if (chosenTransit().isEmpty())
            return QStringLiteral("Укажите абонента, через которого следует транзитом передавать сообщения");
        return QString();
    }
    // Only switched-on channels are validated, in priority order, and the first error found is the
    // one reported.
    for (const CChannelAbonentSettingsWidgetContainer *c : m_containers) {
        if (!c->isChannelEnabled())
            continue;
        const QString error = c->editor()->validate();
        if (!error.isEmpty()) {
            field = c->editor()->widget();
            return error;
        }
    }
    // No field to focus when everything is valid.
    field = nullptr;
    return QString();
}

void CAbonentsDialog::accept()
{
    NIRTA_TRACE;
    QWidget *focus = nullptr;
    const QString error = check(&focus);
    if (!error.isEmpty()) {
        Global::warningBox(this, error);
        if (focus) {
            focus->setFocus();
            // The name is selected so that typing replaces it.
            if (focus == ui->leName)
                ui->leName->selectAll();
        }
        return;
    }
    const QString name = ui->leName->text().trimmed();
    const bool transit = ui->rbnTransitConnection->isChecked();
    const AbonentConnectionType type = transit ? TransitConnection : DirectConnection;
    const QString transitName = transit ? chosenTransit() : QString();
    if (m_node) {
        const QModelIndex index = m_model->indexOf(m_node);
        // m_result is set only when the model accepts the edit; otherwise it stays invalid and the
        // check below reports it.
        if (m_model->editAbonent(index, name, type, transitName, channels(), settingsSummary()))
            m_result = index;
    } else {
        m_result = m_model->addAbonent(name, type, transitName, channels(), settingsSummary());
    }
    // A refused add or edit is reported as a duplicate name, and the dialog stays open.
    if (!m_result.isValid()) {
        Global::warningBox(this, QStringLiteral("Абонент с таким именем уже существует"));
        return;
    }
    // The transit is remembered only after a successful save, for the next new abonent.
    if (transit)
        Keys::lastTransitAbonent.set(transitName);
    QDialog::accept();
}

void CAbonentsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // showEvent runs on each show, and the flag limits the read error box to one per dialog.
    if (m_readErrorsShown || m_readErrors.isEmpty())
        return;
    m_readErrorsShown = true;
    // Told once the dialog is up, so that the box stands over it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            Global::warningBox(this, QStringLiteral("Ошибка чтения настроек абонента\n\n%1").arg(m_readErrors.trimmed()));
        },
        Qt::QueuedConnection);
}

void CAbonentsDialog::on_leName_textChanged(const QString &text)
{
    const QString cleaned = CAbonentsModel::cleanName(text);
    if (cleaned != text) {
        // A pasted line break or tab goes; the cursor stays where the operator left it.
        const int position = ui->leName->cursorPosition() - (text.size() - cleaned.size());
        ui->leName->setText(cleaned);
        ui->leName->setCursorPosition(qBound(0, position, cleaned.size()));
        return;
    }
    // Shown only in edit mode, when the trimmed name differs from the stored one.
    ui->lblNameWarning->setVisible(m_node && cleaned.trimmed() != m_node->name);
}

void CAbonentsDialog::on_rbnDirectConnection_toggled(bool checked)
{
    ui->gbxChannels->setVisible(checked);
    ui->gbxTransit->setVisible(!checked);
}

void CAbonentsDialog::on_leFilter_textChanged(const QString &text)
{
    m_transitFilter->setFilterFixedString(text);
}

void CAbonentsDialog::on_chbxExtended_toggled(bool checked)
{
    // Written only on a real change; the constructors call this with the stored value, so opening
    // the dialog writes nothing.
    if (Keys::abonentExtendedSettings.value() != checked)
        Keys::abonentExtendedSettings.set(checked);
    for (CChannelAbonentSettingsWidgetContainer *c : qAsConst(m_containers))
        c->editor()->setExtended(checked);
}
