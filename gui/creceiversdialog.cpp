/*
 * Builds a dialog with the address book, seen through CAbonentsDragFilter, on the left and the
 * chosen receivers on the right. Receivers come in by the add button, a double-click on the book,
 * or a drag of book items onto the list. Every route ends in addReceivers, which skips names
 * already listed by their Global::nameKey and then calls receiversChanged to update the count
 * label. With autoApply, receiversApplied goes out on each change; accept sends it again whatever
 * the setting. The on_ slots are wired by the widgets' object names, so those names must match the
 * handlers.
 */
#include "gui/creceiversdialog.h"

#include "gui/formhelpers.h"
#include "abonents/cabonentsfilter.h"
#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "core/log.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The chosen receivers: takes abonents dragged from the address book.
class ReceiversList : public QListWidget
{
public:
    // Drop-only with copy as the default, so dragged abonents are added to the list and stay in
    // the book. Extended selection lets the delete button remove several rows at once.
    ReceiversList(CReceiversDialog *dialog, QWidget *parent) : QListWidget(parent), m_dialog(dialog)
    {
        setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DropOnly);
        setDefaultDropAction(Qt::CopyAction);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
    }

protected:
    // Only the book's own mime type is accepted, so other drags are turned away before
    // dropMimeData.
    QStringList mimeTypes() const override { return {CAbonentsModel::mimeType()}; }
    // Move is listed besides copy, so a drag offered as a move is still taken; dropMimeData only
    // adds names.
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    bool dropMimeData(int, const QMimeData *data, Qt::DropAction) override
    {
        // A drop counts as handled whenever the data decoded, even if every name was already
        // listed and 0 were added. Only -1, unreadable data, refuses it.
        return m_dialog->addMimeData(data) >= 0;
    }

private:
    CReceiversDialog *m_dialog;
};

} // namespace

CReceiversDialog::CReceiversDialog(CAbonentsModel *book, const QStringList &receivers, bool autoApply, QWidget *parent)
    : QDialog(parent), m_book(book), m_filter(new CAbonentsDragFilter(this)), m_autoApply(autoApply)
{
    NIRTA_TRACE;
    setObjectName(QStringLiteral("CReceiversDialog"));
    setWindowTitle(QStringLiteral("Получатели"));
    setWindowIcon(QIcon(QStringLiteral(":/images/abonents.png")));
    resize(640, 420);

    m_leFilter = new QLineEdit(this);
    m_leFilter->setObjectName(QStringLiteral("leFilter"));
    m_leFilter->setPlaceholderText(QStringLiteral("Фильтр"));
    m_leFilter->setClearButtonEnabled(true);

    m_filter->setSourceModel(m_book);
    m_filter->loadFavorites();
    m_tvAbonents = new QTreeView(this);
    m_tvAbonents->setObjectName(QStringLiteral("tvAbonents"));
    m_tvAbonents->setModel(m_filter);
    m_tvAbonents->setHeaderHidden(true);
    m_tvAbonents->hideColumn(CAbonentsModel::SettingsColumn);
    m_tvAbonents->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tvAbonents->setDragEnabled(true);
    // The tree only gives drags and the receivers list only takes them, so nothing can be dropped
    // back into the book.
    m_tvAbonents->setDragDropMode(QAbstractItemView::DragOnly);
    m_tvAbonents->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tvAbonents->setContextMenuPolicy(Qt::CustomContextMenu);

    m_tbnAdd = FormHelpers::toolButton(this, "tbnAddReceivers", QStringLiteral(":/images/next.png"),
                          QStringLiteral("Добавить в список получателей"));
    m_tbnDelete = FormHelpers::toolButton(this, "tbnDeleteReceivers", QStringLiteral(":/images/delete.png"),
                             QStringLiteral("Удалить из списка получателей"));

    m_lblReceivers = new QLabel(this);
    m_lblReceivers->setObjectName(QStringLiteral("lblReceivers"));
    // The list holds the dialog so that it can hand drops to addMimeData.
    m_lwReceivers = new ReceiversList(this, this);
    m_lwReceivers->setObjectName(QStringLiteral("lwReceivers"));

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Применить"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CReceiversDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CReceiversDialog::reject);

    auto *left = new QVBoxLayout;
    left->addWidget(m_leFilter);
    left->addWidget(m_tvAbonents);
    auto *middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(m_tbnAdd);
    middle->addWidget(m_tbnDelete);
    middle->addStretch();
    auto *right = new QVBoxLayout;
    right->addWidget(m_lblReceivers);
    right->addWidget(m_lwReceivers);
    auto *lists = new QHBoxLayout;
    lists->addLayout(left, 1);
    lists->addLayout(middle);
    lists->addLayout(right, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addWidget(m_buttons);

    // Wires each on_<name>_<signal> slot below to the child of that object name. A widget that is
    // renamed leaves its slot unconnected.
    QMetaObject::connectSlotsByName(this);

    const bool wasAutoApply = m_autoApply;
    m_autoApply = false; // the list given is not a change
    addReceivers(receivers);
    m_autoApply = wasAutoApply;
    // Run again with autoApply restored, so the count label is set even for an empty starting
    // list. With autoApply, receiversApplied carries the starting list.
    receiversChanged();
    m_tvAbonents->expandAll();
}

QString CReceiversDialog::countText(int count)
{
    return QStringLiteral("Список получателей - %1 шт.").arg(count);
}

QStringList CReceiversDialog::receivers() const
{
    QStringList names;
    for (int row = 0; row < m_lwReceivers->count(); ++row)
        names << m_lwReceivers->item(row)->text();
    return names;
}

int CReceiversDialog::addReceivers(const QStringList &names)
{
    // Duplicates are judged by Global::nameKey, not by the text shown; each item keeps its key in
    // UserRole.
    QSet<QString> keys;
    for (int row = 0; row < m_lwReceivers->count(); ++row)
        keys.insert(m_lwReceivers->item(row)->data(Qt::UserRole).toString());
    int added = 0;
    const QIcon icon(QStringLiteral(":/images/abonents.png"));
    for (const QString &name : names) {
        const QString key = Global::nameKey(name);
        // A name with an empty key is dropped. Inserting each key as its name goes in also catches
        // repeats within one call.
        if (key.isEmpty() || keys.contains(key))
            continue;
        keys.insert(key);
        auto *item = new QListWidgetItem(icon, name, m_lwReceivers);
        item->setData(Qt::UserRole, key);
        ++added;
    }
    // receiversChanged runs at most once per call, and only when something was added.
    if (added > 0)
        receiversChanged();
    return added;
}

QStringList CReceiversDialog::namesOf(const QModelIndex &sourceIndex) const
{
    // An index with no node gives no names.
    const auto *node = CAbonentsModel::node(sourceIndex);
    if (!node)
        return {};
    // A group gives its members still in the book, a group member gives itself unless it is
    // missing, and an abonent gives itself; any other type gives nothing.
    switch (node->type) {
    case CAbonentsModel::GroupNode: {
        QStringList names;
        for (const CAbonentsModel::Node *member : node->children) {
            // A member no longer in the book cannot be reached.
            if (!member->missing)
                names << member->name;
        }
        return names;
    }
    case CAbonentsModel::GroupMemberNode:
        return node->missing ? QStringList() : QStringList{node->name};
    case CAbonentsModel::AbonentNode:
        return {node->name};
    }
    return {};
}

int CReceiversDialog::addMimeData(const QMimeData *data)
{
    QList<CAbonentsModel::MimeItem> items;
    if (!CAbonentsModel::decodeMimeData(data, &items))
        return -1;
    QStringList names;
    for (const CAbonentsModel::MimeItem &item : qAsConst(items)) {
        // A negative row marks an abonent dragged on its own; it is taken only if the book still
        // finds its key.
        if (item.row < 0) {
            if (m_book->abonent(Global::nameKey(item.name)))
                names << item.name;
            continue;
        }
        // Otherwise the row names a top-level row of the book, and anything there that is not a
        // group is skipped.
        const QModelIndex group = m_book->index(item.row, 0);
        if (!group.isValid() || group.data(CAbonentsModel::NodeTypeRole).toInt() != CAbonentsModel::GroupNode)
            continue;
        // An empty name means the whole group was dragged. A name means one member, added in the
        // book's own spelling if the book has it.
        if (item.name.isEmpty()) {
            names << namesOf(group);
        } else if (const auto *abonent = m_book->abonent(Global::nameKey(item.name))) {
            names << abonent->name;
        }
    }
    return addReceivers(names);
}

void CReceiversDialog::receiversChanged()
{
    m_lblReceivers->setText(countText(m_lwReceivers->count()));
    if (m_autoApply)
        emit receiversApplied(receivers());
}

void CReceiversDialog::on_tbnAddReceivers_clicked()
{
    NIRTA_TRACE;
    QStringList names;
    // Selected rows are indexes of the filter; they are mapped to the book before namesOf reads
    // their nodes.
    for (const QModelIndex &index : m_tvAbonents->selectionModel()->selectedRows())
        names << namesOf(m_filter->mapToSource(index));
    addReceivers(names);
}

void CReceiversDialog::on_tbnDeleteReceivers_clicked()
{
    NIRTA_TRACE;
    const QList<QListWidgetItem *> selected = m_lwReceivers->selectedItems();
    if (selected.isEmpty())
        return;
    // Deleting the items takes them out of the list widget; the count label and autoApply then
    // follow.
    qDeleteAll(selected);
    receiversChanged();
}

void CReceiversDialog::on_tvAbonents_doubleClicked(const QModelIndex &index)
{
    addReceivers(namesOf(m_filter->mapToSource(index)));
}

void CReceiversDialog::on_leFilter_textChanged(const QString &text)
{
    m_filter->setFilterFixedString(text);
    m_tvAbonents->expandAll();
}

void CReceiversDialog::on_tvAbonents_customContextMenuRequested(const QPoint &pos)
{
    const QModelIndex index = m_tvAbonents->indexAt(pos);
    // Only groups and abonents get a menu; group members and empty space get none.
    const int type = index.data(CAbonentsModel::NodeTypeRole).toInt();
    if (!index.isValid() || (type != CAbonentsModel::GroupNode && type != CAbonentsModel::AbonentNode))
        return;
    // The clicked row becomes current because toFavorite and fromFavorite act on the current index
    // when the menu's action fires.
    m_tvAbonents->setCurrentIndex(index);
    auto *menu = new QMenu(this);
    // The menu deletes itself when closed, so the menu of each right-click is freed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QIcon icon(QStringLiteral(":/images/favorite.png"));
    if (m_filter->isFavorite(index))
        menu->addAction(icon, QStringLiteral("Убрать из избранных"), this, &CReceiversDialog::fromFavorite);
    else
        menu->addAction(icon, QStringLiteral("В избранные"), this, &CReceiversDialog::toFavorite);
    menu->popup(m_tvAbonents->viewport()->mapToGlobal(pos));
}

void CReceiversDialog::toFavorite()
{
    m_filter->setFavorite(m_tvAbonents->currentIndex(), true);
}

void CReceiversDialog::fromFavorite()
{
    m_filter->setFavorite(m_tvAbonents->currentIndex(), false);
}

void CReceiversDialog::accept()
{
    // Apply always sends the list before the dialog closes, even with autoApply on.
    emit receiversApplied(receivers());
    QDialog::accept();
}
