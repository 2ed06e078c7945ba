/*
 * Shows the address book model through a states filter proxy in a tree, with a line edit whose
 * text filters by name, and turns rows into actions. abonentOf maps a proxy row to its source node
 * and yields the name and key of any non-group row. Double-click and the menu's new-message item
 * use it to emit newMessageToAbonent. Ping looks up the book's own record, and pingAbonent asks
 * the plug-in found by the finder to ping each usable channel, collecting one error per failure.
 * Query and answer times and settings reloads go straight to the filter.
 */
#include "ui/cabonentsstatewidget.h"

#include "abonents/cabonentsmodel.h"
#include "abonents/cabonentsstatesfilter.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "plugins/cchannelsplugin.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
// Log category used when a channel's ping fails.
const QString category = QStringLiteral("CAbonentsStateWidget");
}

CAbonentsStateWidget::CAbonentsStateWidget(CAbonentsModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    NIRTA_TRACE;
    setObjectName(QStringLiteral("CAbonentsStateWidget"));
    m_filter = new CAbonentsStatesFilter(this);
    m_filter->setSourceModel(model);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_leFilter = new QLineEdit(this);
    m_leFilter->setObjectName(QStringLiteral("leFilter"));
    m_leFilter->setPlaceholderText(QStringLiteral("Фильтр абонентов"));
    m_leFilter->setClearButtonEnabled(true);
    layout->addWidget(m_leFilter);
    m_tvAbonents = new QTreeView(this);
    // connectSlotsByName matches the on_tvAbonents_ slots against this object name, so renaming it
    // silently breaks double-click and the context menu.
    m_tvAbonents->setObjectName(QStringLiteral("tvAbonents"));
    m_tvAbonents->setModel(m_filter);
    m_tvAbonents->setHeaderHidden(true);
    m_tvAbonents->hideColumn(CAbonentsModel::SettingsColumn);
    m_tvAbonents->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // CustomContextMenu makes the tree emit customContextMenuRequested with a viewport position,
    // handled by the on_tvAbonents_ slot.
    m_tvAbonents->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tvAbonents->setIconSize(QSize(24, 24));
    layout->addWidget(m_tvAbonents);

    // The text is taken as a fixed string, so no wildcard or pattern characters apply.
    connect(m_leFilter, &QLineEdit::textChanged, m_filter, &CAbonentsStatesFilter::setFilterFixedString);
    // A reloaded book shows its groups open, as the receivers dialog does, and still no
    // settings column.
    connect(m_filter, &QAbstractItemModel::modelReset, m_tvAbonents, [this] {
        m_tvAbonents->hideColumn(CAbonentsModel::SettingsColumn);
        m_tvAbonents->expandAll();
    });
    m_tvAbonents->expandAll();
    // Must run after the children are named, since it connects the on_tvAbonents_ slots by those
    // names.
    QMetaObject::connectSlotsByName(this);
}

void CAbonentsStateWidget::reloadSettings()
{
    m_filter->reloadSettings();
}

void CAbonentsStateWidget::abonentLastQueryChanged(const QString &filteredName, const QDateTime &lastQueryUtc)
{
    m_filter->setLastQuery(filteredName, lastQueryUtc);
}

void CAbonentsStateWidget::abonentLastAnswerChanged(const QString &filteredName, const QDateTime &lastAnswerUtc)
{
    m_filter->setLastAnswer(filteredName, lastAnswerUtc);
}

bool CAbonentsStateWidget::abonentOf(const QModelIndex &index, MessageAbonent *abonent) const
{
    if (!index.isValid())
        return false;
    // Whatever column was clicked, the name column's source index is used to find the node.
    const QModelIndex source = m_filter->mapToSource(index.siblingAtColumn(CAbonentsModel::NameColumn));
    const CAbonentsModel::Node *node = CAbonentsModel::node(source);
    // A null node or a group row yields no abonent and leaves *abonent untouched.
    if (!node || node->type == CAbonentsModel::GroupNode)
        return false;
    *abonent = MessageAbonent(node->name, node->key);
    return true;
}

void CAbonentsStateWidget::on_tvAbonents_doubleClicked(const QModelIndex &index)
{
    MessageAbonent abonent;
    if (abonentOf(index, &abonent))
        emit newMessageToAbonent(abonent);
}

void CAbonentsStateWidget::createNewMessage()
{
    // Reuses the double-click path on the current row, which the context menu has set.
    on_tvAbonents_doubleClicked(m_tvAbonents->currentIndex());
}

void CAbonentsStateWidget::ping()
{
    NIRTA_TRACE;
    MessageAbonent row;
    if (!abonentOf(m_tvAbonents->currentIndex(), &row))
        return;
    // A member names an abonent of the book; only the book's record has the channels.
    const CAbonentsModel::TopLevelAbonentNode *abonent = m_model->abonent(row.nameKey);
    if (!abonent || abonent->connectionType != DirectConnection)
        return;
    // An unset finder gives an empty list; each failure opens its own warning box.
    for (const QString &error : pingAbonent(m_model, m_findPlugin, row.nameKey))
        Global::warningBox(this, error);
}

QStringList CAbonentsStateWidget::pingAbonent(const CAbonentsModel *book, const PluginFinder &findPlugin, const QString &nameKey)
{
    const CAbonentsModel::TopLevelAbonentNode *abonent = book->abonent(nameKey);
    // An abonent reached through another is replaced by the record named by its transitKey, one
    // step only; a missing record returns no errors.
    if (abonent && abonent->connectionType != DirectConnection)
        abonent = book->abonent(abonent->transitKey);
    QStringList errors;
    if (!abonent || !findPlugin)
        return errors;
    for (const CAbonentsModel::Channel &channel : abonent->channels) {
        // Disabled channels, channels without settings and ids with no plug-in are skipped without
        // an error.
        if (!channel.enabled || channel.settings.isEmpty())
            continue;
        CChannelsPlugin *plugin = findPlugin(channel.id);
        if (!plugin)
            continue;
        const QString error = plugin->ping(channel.settings);
        if (!error.isEmpty()) {
            // The log names the abonent actually pinged, which is the transit one when it was
            // followed.
            Global::log(category, QStringLiteral("%1: %2").arg(abonent->name, error));
            errors << error;
        }
    }
    return errors;
}

void CAbonentsStateWidget::on_tvAbonents_customContextMenuRequested(const QPoint &pos)
{
    const QModelIndex index = m_tvAbonents->indexAt(pos);
    // Making the clicked row current lets createNewMessage and ping, which read currentIndex, act
    // on it; a click on empty space leaves both actions disabled.
    if (index.isValid())
        m_tvAbonents->setCurrentIndex(index);
    MessageAbonent abonent;
    const bool onAbonent = abonentOf(index, &abonent);

    auto *menu = new QMenu(this);
    // A new menu is built for each request and deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QIcon(QStringLiteral(":/images/tree.png")), QStringLiteral("Развернуть все"), m_tvAbonents,
                    &QTreeView::expandAll);
    menu->addAction(QIcon(QStringLiteral(":/images/list.png")), QStringLiteral("Свернуть все"), m_tvAbonents,
                    &QTreeView::collapseAll);
    menu->addSeparator();
    QAction *newMessage = menu->addAction(QIcon(QStringLiteral(":/images/newMessage.png")),
                                          QStringLiteral("Создать новое сообщение"), this,
                                          &CAbonentsStateWidget::createNewMessage);
    QAction *pingAction = menu->addAction(QIcon(QStringLiteral(":/images/ping.png")), QStringLiteral("Запустить ping"),
                                          this, &CAbonentsStateWidget::ping);
    newMessage->setEnabled(onAbonent);
    pingAction->setEnabled(onAbonent);
    // pos is in viewport coordinates, so it is mapped to global from the viewport.
    menu->popup(m_tvAbonents->viewport()->mapToGlobal(pos));
}
