/*
 * Builds the messages panel. The left side holds the message-folder tree (dir type by row, secrecy
 * by column) above an abonents-state widget; the right side holds a sortable message list with a
 * search row and action buttons. The list shows m_filter, a CMessagesFilter proxy over the shared
 * messages model, so every selection read maps proxy indexes back to source nodes. Opening,
 * replying, resending and viewing are emitted as signals, while deleting, processing and pausing
 * go through the shared actions object. Saving runs one message at a time, and layout and column
 * state come from settings on construction and go back through saveState.
 */
#include "ui/cmessageswidget.h"

#include "abonents/cabonentsmodel.h"
#include "ipc/ctransportipc.h"
#include "ui/cabonentsstatewidget.h"
#include "ui/cwindowcontext.h"
#include "plugins/cchannelsplugin.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "journals/cjournalsmanager.h"
#include "core/settingskeys.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesactions.h"
#include "messages/cmessagesearchindex.h"
#include "messages/cmessagesfilter.h"
#include "gui/csavemessagebackgroundworker.h"
#include "gui/csavemessagedialog.h"
#include "gui/messagesaving.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
const QString category = QStringLiteral("CMessagesWidget");

// One sequence feeds the shortcut, the button's tool tip and the context-menu entry, so they
// always show the same key.
QKeySequence processKey()
{
    return QKeySequence(QStringLiteral("Ctrl+D"));
}

// Message rows are 24 pixels high, room for the secrecy icon.
class RowHeightDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The height is fixed at 24 whatever the content, and the width comes from the base
        // delegate; this is what lets the list use uniform row heights.
        size.setHeight(24);
        return size;
    }
};
// A button that a narrow row squeezes down to its icon: it keeps its full size as its wish,
// and shows its text only while it has the room for it.
class SqueezableButton : public QPushButton
{
public:
    SqueezableButton(const QIcon &icon, const QString &text, QWidget *parent)
        : QPushButton(icon, text, parent), m_text(text), m_full(QPushButton::sizeHint())
    {
        // The text is cleared only to measure the icon-only size and is put back at once; m_full
        // was measured with the text in the initializer.
        setText(QString());
        m_bare = QPushButton::sizeHint();
        setText(m_text);
        // A push button does not shrink below its wish unless told it may.
        setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    }
    QSize sizeHint() const override { return m_full; }
    QSize minimumSizeHint() const override { return m_bare; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The text shows only once the width reaches the full size hint; any narrower width, down
        // to the bare minimum, shows the icon alone. Comparing first avoids setting the same text
        // on every resize.
        const QString shown = width() >= m_full.width() ? m_text : QString();
        if (text() != shown)
            setText(shown);
        QPushButton::resizeEvent(event);
    }

private:
    QString m_text;
    QSize m_full;
    QSize m_bare;
};

} // namespace

// Order matters here: the filter must exist before buildUi gives it to the list, and the views
// must exist before restoreState and selectTree touch them. The panel opens on Input with every
// secrecy level (-1).
CMessagesWidget::CMessagesWidget(CWindowContext *context, QWidget *parent) : QWidget(parent), m_context(context)
{
    NIRTA_TRACE;
    setObjectName(QStringLiteral("CMessagesWidget"));
    m_model = context->messages;
    m_actions = context->actions;
    m_dirsModel = context->messageDirs;
    m_filter = new CMessagesFilter(this);
    m_filter->setSourceModel(m_model);
    buildUi();
    connect(m_model, &CMessagesModel::messageDeleting, this, &CMessagesWidget::modelMessageDeleting);
    restoreState();
    selectTree(Input, -1);
}

CMessagesWidget::~CMessagesWidget()
{
    // A worker is still here only if a save was running at destruction, since finishSave otherwise
    // clears it; it is stopped before it is deleted.
    if (m_saveWorker) {
        m_saveWorker->stop();
        delete m_saveWorker;
    }
}

void CMessagesWidget::buildUi()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // m_splitterLeft is the outer horizontal splitter; m_splitterRight is the vertical splitter
    // inside its first pane that stacks the folder tree over the abonents.
    m_splitterLeft = new QSplitter(Qt::Horizontal, this);
    m_splitterLeft->setObjectName(QStringLiteral("splitterLeft"));
    layout->addWidget(m_splitterLeft);

    // Left: the trees above the abonents.
    m_splitterRight = new QSplitter(Qt::Vertical, m_splitterLeft);
    m_splitterRight->setObjectName(QStringLiteral("splitterRight"));
    m_tvDirs = new QTreeView(m_splitterRight);
    m_tvDirs->setObjectName(QStringLiteral("tvDirs"));
    m_tvDirs->setModel(m_dirsModel);
    m_tvDirs->setRootIsDecorated(false);
    m_tvDirs->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tvDirs->header()->setMinimumSectionSize(24);
    m_tvDirs->header()->setStretchLastSection(false);
    // Each folder column takes the width of its contents, but never less than 24 pixels.
    m_tvDirs->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    connect(m_tvDirs, &QTreeView::clicked, this, &CMessagesWidget::dirClicked);
    buildAbonents();

    // Right: the messages and the buttons.
    auto *right = new QWidget(m_splitterLeft);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    m_tvMessages = new QTreeView(right);
    m_tvMessages->setObjectName(QStringLiteral("tvMessages"));
    m_tvMessages->setModel(m_filter);
    m_tvMessages->setItemDelegate(new RowHeightDelegate(m_tvMessages));
    // Every row is as high as the delegate says: the view need not measure rows whose data
    // changed, which a busy transport makes it do thousands of times a second.
    m_tvMessages->setUniformRowHeights(true);
    m_tvMessages->setSortingEnabled(true);
    // Newest first by creation time; a saved header state restored later replaces this sort.
    m_tvMessages->sortByColumn(CMessagesModel::CreatedColumn, Qt::DescendingOrder);
    m_tvMessages->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tvMessages->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tvMessages->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tvMessages->setAllColumnsShowFocus(true);
    m_tvMessages->setIconSize(QSize(24, 24));
    m_tvMessages->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tvMessages->header()->setSectionsMovable(true);
    // The id, path and received columns start hidden; a restored header state or the header menu
    // can show them.
    for (int column : {int(CMessagesModel::IdColumn), int(CMessagesModel::PathColumn), int(CMessagesModel::ReceivedColumn)})
        m_tvMessages->setColumnHidden(column, true);
    connect(m_tvMessages->header(), &QHeaderView::customContextMenuRequested, this,
            &CMessagesWidget::headerMenuRequested);
    connect(m_tvMessages->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CMessagesWidget::updateButtons);
    connect(m_tvMessages->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &CMessagesWidget::currentMessageChanged);
    // The search row goes into the layout before the list, so it appears above it.
    buildSearch(right, rightLayout);
    rightLayout->addWidget(m_tvMessages);

    auto *buttons = new QHBoxLayout;
    auto makeButton = [&](const char *name, const QString &text, const char *icon) {
        auto *button = new QPushButton(QIcon(QString::fromLatin1(icon)), text, right);
        button->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(button);
        return button;
    };
    auto *pbnNew = makeButton("pbnNew", QStringLiteral("Создать"), ":/images/newMessage.png");
    pbnNew->setToolTip(QStringLiteral("Создать новое сообщение (Ctrl+N)"));
    connect(pbnNew, &QPushButton::clicked, this, &CMessagesWidget::newMessageClicked);
    m_pbnOpen = makeButton("pbnOpen", QStringLiteral("Открыть"), ":/images/open.png");
    m_pbnOpen->setToolTip(QStringLiteral("Открыть выбранное сообщение (Enter)"));
    m_pbnDel = makeButton("pbnDel", QStringLiteral("Удалить"), ":/images/delete.png");
    m_pbnDel->setToolTip(QStringLiteral("Удалить выбранные сообщения (Delete)"));
    m_pbnSave = makeButton("pbnSave", QStringLiteral("Сохранить"), ":/images/save.png");
    m_pbnSave->setToolTip(QStringLiteral("Сохранить выбранное сообщение в папку"));
    // A narrow list (a side page open on a small screen) squeezes this button to its icon
    // rather than pushing the window off the screen; its tool tip, key and menu entry stay.
    m_pbnProcess = new SqueezableButton(QIcon(QStringLiteral(":/images/checked.png")), QStringLiteral("Обработать"), right);
    m_pbnProcess->setObjectName(QStringLiteral("pbnProcess"));
    buttons->addWidget(m_pbnProcess);
    m_pbnProcess->setToolTip(QStringLiteral("Отметить выбранные входящие сообщения как обработанные (%1)")
                                 .arg(processKey().toString(QKeySequence::NativeText)));
    // Ctrl+D works anywhere inside this panel. It checks the button's enabled state, so the key
    // does nothing while there is nothing to process.
    auto *process = new QShortcut(processKey(), this);
    process->setContext(Qt::WidgetWithChildrenShortcut);
    connect(process, &QShortcut::activated, this, [this] {
        if (m_pbnProcess->isEnabled())
            on_pbnProcess_clicked();
    });
    // This filter gives Enter and Delete in the list the same actions as the Open and Delete
    // buttons.
    m_tvMessages->installEventFilter(this);
    buttons->addStretch();
    rightLayout->addLayout(buttons);

    // Only the list pane grows with the window; 230 and 800 are starting sizes that a saved
    // splitter state replaces.
    m_splitterLeft->setStretchFactor(0, 0);
    m_splitterLeft->setStretchFactor(1, 1);
    m_splitterLeft->setSizes({230, 800});
    // Connects the on_<objectName>_<signal> methods by the object names set above, so it must run
    // after every named child exists.
    QMetaObject::connectSlotsByName(this);
    updateButtons();
}

void CMessagesWidget::buildAbonents()
{
    CWindowContext *context = m_context;
    m_abonentsWidget = new CAbonentsStateWidget(context->abonents, m_splitterRight);
    // The plugin is looked up through the context by channel id each time the finder is called.
    m_abonentsWidget->setPluginFinder([context](int channelId) { return context->channelPlugin(channelId); });
    connect(m_abonentsWidget, &CAbonentsStateWidget::newMessageToAbonent, this, &CMessagesWidget::newMessageToAbonent);
    connect(context, &CWindowContext::generalSettingsChanged, m_abonentsWidget, &CAbonentsStateWidget::reloadSettings);
    // Without a transport, the abonents widget gets no last-query or last-answer updates.
    if (CTransportIpc *transport = context->transport) {
        connect(transport, &CTransportIpc::abonentLastQueryChanged, m_abonentsWidget,
                &CAbonentsStateWidget::abonentLastQueryChanged);
        connect(transport, &CTransportIpc::abonentLastAnswerChanged, m_abonentsWidget,
                &CAbonentsStateWidget::abonentLastAnswerChanged);
    }
}

void CMessagesWidget::restoreState()
{
    m_splitterLeft->restoreState(Keys::messagesSplitterLeft.value());
    m_splitterRight->restoreState(Keys::messagesSplitterRight.value());
    const QByteArray header = Keys::messagesHeader.value();
    // When nothing was saved or the saved state fails to restore, the default order and widths are
    // applied instead.
    if (header.isEmpty() || !m_tvMessages->header()->restoreState(header))
        applyDefaultColumns();
    // The receivers unfold under the title, wherever the operator has moved its column.
    m_tvMessages->setTreePosition(CMessagesModel::TitleColumn);
    m_abonentsWidget->setVisible(Keys::messagesDisplayAbonents.value());
}

void CMessagesWidget::applyDefaultColumns()
{
    using M = CMessagesModel;
    QHeaderView *header = m_tvMessages->header();
    // What a message is and how far it got come first: on a 1024-pixel screen with a side page
    // open the list has room for little more than these three.
    const int order[M::ColumnsCount] = {M::TitleColumn,     M::ProgressColumn, M::StatusColumn,  M::CreatedColumn,
                                        M::SenderColumn,    M::ReceiversColumn, M::ReceivedColumn, M::SecrecyColumn,
                                        M::PriorityColumn,  M::DeadlineColumn, M::AttachesColumn, M::SizeColumn,
                                        M::IdColumn,        M::PathColumn};
    // visualIndex is read again on every pass, so earlier moves are accounted for: pass 0 moves
    // the title column to visual 0, pass 1 moves progress to visual 1, and so on.
    for (int visual = 0; visual < M::ColumnsCount; ++visual)
        header->moveSection(header->visualIndex(order[visual]), visual);
    // Wide enough for the usual content, and never narrower than the header's own text.
    const int widths[M::ColumnsCount] = {115, 120, 140, 200, 105, 125, 100, 110, 90, 80, 100, 120, 200, 300};
    for (int column = 0; column < M::ColumnsCount; ++column)
        header->resizeSection(column, qMax(widths[column], header->sectionSizeHint(column)));
}

// Ctrl+F opens a field above the list; what is typed narrows the list to the messages that
// hold every word, and Esc clears it.
void CMessagesWidget::buildSearch(QWidget *parent, QBoxLayout *layout)
{
    m_searchRow = new QWidget(parent);
    m_searchRow->setObjectName(QStringLiteral("wSearch"));
    auto *row = new QHBoxLayout(m_searchRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_leSearch = new QLineEdit(m_searchRow);
    m_leSearch->setObjectName(QStringLiteral("leSearch"));
    m_leSearch->setPlaceholderText(QStringLiteral("Поиск: слова заголовка, текста, имена абонентов, вложений, идентификатор"));
    m_leSearch->setClearButtonEnabled(true);
    m_leSearch->installEventFilter(this);
    m_lbSearchHits = new QLabel(m_searchRow);
    m_lbSearchHits->setObjectName(QStringLiteral("lbSearchHits"));
    row->addWidget(m_leSearch, 1);
    row->addWidget(m_lbSearchHits);
    m_searchRow->hide();
    layout->addWidget(m_searchRow);

    // Each keystroke restarts the 150 ms single-shot timer, so the search runs once after typing
    // pauses, not once per character.
    m_searchTimer.setSingleShot(true);
    connect(&m_searchTimer, &QTimer::timeout, this, &CMessagesWidget::runSearch);
    connect(m_leSearch, &QLineEdit::textChanged, this, [this] { m_searchTimer.start(150); });
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &CMessagesWidget::showSearch);
    // Messages that arrive or change while a search is on are looked for again, once the
    // index has taken them in.
    const auto again = [this] {
        if (m_filter->isSearching())
            m_searchTimer.start(400);
    };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, again);
    connect(m_model, &CMessagesModel::messageUpdated, this, again);
    // Without a search index there is no readiness signal, and runSearch clears instead of
    // searching.
    if (m_context->search)
        connect(m_context->search, &CMessageSearchIndex::readyChanged, this, again);
}

void CMessagesWidget::showSearch()
{
    m_searchRow->show();
    m_leSearch->setFocus(Qt::ShortcutFocusReason);
    // Selecting the old query lets new typing replace it.
    m_leSearch->selectAll();
}

void CMessagesWidget::clearSearch()
{
    m_leSearch->clear();
    // Stopping the timer keeps a queued run from firing after the search has been cleared.
    m_searchTimer.stop();
    m_filter->clearSearch();
    m_lbSearchHits->clear();
    m_searchRow->hide();
    m_tvMessages->setFocus();
    updateButtons();
}

void CMessagesWidget::runSearch()
{
    const QString text = m_leSearch->text();
    // Whitespace-only text, or no index, removes the search filter rather than searching.
    if (text.trimmed().isEmpty() || !m_context->search) {
        m_filter->clearSearch();
        m_lbSearchHits->clear();
        updateButtons();
        return;
    }
    const CMessageSearchIndex::Result result = m_context->search->search(text);
    QSet<QString> ids;
    // ids is a set, so several hits in one message filter it in once. byTree counts hits per dir
    // type, and a hit whose tree is not a valid dir type still filters but stays out of the
    // breakdown.
    int byTree[messageDirTypesCount] = {};
    for (const CMessageSearchIndex::Hit &hit : result.hits) {
        ids.insert(hit.messageId);
        if (isMessageDirType(hit.tree))
            ++byTree[hit.tree];
    }
    m_filter->setSearchHits(ids);
    QStringList parts;
    // Trees without hits are left out: three hits in one tree and one in another give two parts
    // after the total. That total is result.count, not the size of ids.
    for (const MessageDirType tree : {Input, Output, Transit, Draft, Incomplete}) {
        if (byTree[tree])
            parts << QStringLiteral("%1: %2").arg(messageDirTypeName(tree)).arg(byTree[tree]);
    }
    QString hits = QStringLiteral("Найдено: %1").arg(result.count);
    if (!parts.isEmpty())
        hits += QStringLiteral(" (%1)").arg(parts.join(QStringLiteral(", ")));
    // While the index is not ready, the label also notes that the results may be incomplete.
    if (!result.ready)
        hits += QStringLiteral(". Поиск еще готовится, найдено не все");
    m_lbSearchHits->setText(hits);
    updateButtons();
}

void CMessagesWidget::saveState()
{
    Keys::messagesSplitterLeft.set(m_splitterLeft->saveState());
    Keys::messagesSplitterRight.set(m_splitterRight->saveState());
    Keys::messagesHeader.set(m_tvMessages->header()->saveState());
    Keys::messagesDisplayAbonents.set(!m_abonentsWidget->isHidden());
    // Syncing the settings file behind the last key writes it out at once.
    Keys::messagesDisplayAbonents.file().sync();
}

MessageDirType CMessagesWidget::currentDirType() const
{
    return m_filter->dirType();
}

QPoint CMessagesWidget::centerOfWindow() const
{
    const QWidget *top = window();
    return top->mapToGlobal(top->rect().center());
}

// --- Trees ---------------------------------------------------------------------------------

void CMessagesWidget::selectTree(MessageDirType dirType, int secrecy)
{
    // changed is taken before setDirType, so dirTypeChanged fires only when the dir type really
    // changes, not on a secrecy-only change.
    const bool changed = dirType != m_filter->dirType();
    m_filter->setDirType(dirType);
    m_filter->setSecrecyLevel(secrecy);
    const int row = CMessageDirsModel::rowOf(dirType);
    // Column 0 of a folder row stands for every secrecy level (-1), and column c > 0 for level c -
    // 1; secrecy 2 selects column 3.
    const QModelIndex cell = m_dirsModel->index(row, secrecy < 0 ? 0 : secrecy + 1);
    m_tvDirs->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
    updateButtons();
    // The current message may have dropped out of the newly filtered list, so the preview is
    // refreshed.
    currentMessageChanged();
    if (changed)
        emit dirTypeChanged(dirType);
}

void CMessagesWidget::dirClicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const MessageDirType type = CMessageDirsModel::dirTypeOfRow(index.row());
    // The reverse of selectTree's mapping: column 0 gives -1, and column 1 gives secrecy 0.
    selectTree(type, index.column() == 0 ? -1 : index.column() - 1);
}

void CMessagesWidget::on_tvDirs_customContextMenuRequested(const QPoint &pos)
{
    // This menu belongs to the folder tree but expands or collapses the rows of the messages list.
    QMenu menu(this);
    menu.addAction(QIcon(QStringLiteral(":/images/tree.png")), QStringLiteral("Развернуть все"), m_tvMessages,
                   &QTreeView::expandAll);
    menu.addAction(QIcon(QStringLiteral(":/images/list.png")), QStringLiteral("Свернуть все"), m_tvMessages,
                   &QTreeView::collapseAll);
    menu.exec(m_tvDirs->viewport()->mapToGlobal(pos));
}

// --- Selection -----------------------------------------------------------------------------

const CMessagesModel::MessageNode *CMessagesWidget::currentNode() const
{
    // The list holds proxy indexes, while the model's node lookups take source indexes.
    return CMessagesModel::messageNode(m_filter->mapToSource(m_tvMessages->currentIndex()));
}

QList<const CMessagesModel::MessageNode *> CMessagesWidget::selectedMessages() const
{
    QList<const CMessagesModel::MessageNode *> nodes;
    // A node is added once even if several selected rows map to it, and rows that map to no
    // message node are skipped.
    const QModelIndexList rows = m_tvMessages->selectionModel()->selectedRows();
    for (const QModelIndex &row : rows) {
        const CMessagesModel::MessageNode *node = CMessagesModel::messageNode(m_filter->mapToSource(row));
        if (node && !nodes.contains(node))
            nodes << node;
    }
    return nodes;
}

void CMessagesWidget::updateButtons()
{
    // Before a selection model exists the count is 0. Open needs exactly one message, Save exactly
    // one outside Incomplete, and Process at least one unprocessed message among those selected.
    const int count = m_tvMessages->selectionModel() ? selectedMessages().size() : 0;
    m_pbnOpen->setEnabled(count == 1);
    m_pbnDel->setEnabled(count > 0);
    m_pbnSave->setEnabled(count == 1 && currentDirType() != Incomplete);
    m_pbnProcess->setEnabled(count > 0 && !selectedToProcess().isEmpty());
}

QStringList CMessagesWidget::selectedToProcess() const
{
    QStringList ids;
    for (const CMessagesModel::MessageNode *node : selectedMessages()) {
        // Selecting three messages, one of them unprocessed, yields a single id.
        if (node->unprocessed())
            ids << node->message.id;
    }
    return ids;
}

void CMessagesWidget::on_pbnProcess_clicked()
{
    // After processing, the selection may hold no unprocessed message, so the buttons are
    // recomputed.
    m_context->processMessages(this, selectedToProcess());
    updateButtons();
}

void CMessagesWidget::currentMessageChanged()
{
    const CMessagesModel::MessageNode *node = currentNode();
    // An empty id tells the preview that no message is current.
    emit updatePreview(node ? node->message.id : QString());
}

void CMessagesWidget::selectMessage(const QString &messageId)
{
    const CMessagesModel::MessageNode *node = m_model->find(messageId);
    if (!node)
        return;
    // If the message is in another folder, or a secrecy filter is set that it does not match, its
    // own folder is shown with every level. A search can still hide it, and then the mapped index
    // is invalid and nothing is selected.
    if (node->dirType != currentDirType() ||
        (m_filter->secrecyLevel() >= 0 && m_filter->secrecyLevel() != node->message.secrecyLevel))
        selectTree(node->dirType, -1);
    const QModelIndex index = m_filter->mapFromSource(m_model->indexOf(node));
    if (!index.isValid())
        return;
    m_tvMessages->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_tvMessages->scrollTo(index);
}

void CMessagesWidget::modelMessageDeleting(const QString &messageId)
{
    // A message being deleted has its dialogs closed before it leaves the model.
    emit closeViewMessageDialog(messageId);
}

// --- Opening ---------------------------------------------------------------------------------

void CMessagesWidget::open(const QModelIndex &proxyIndex)
{
    const QModelIndex source = m_filter->mapToSource(proxyIndex);
    // n is the row's own node and node is the message it belongs to. A draft always opens for
    // editing; any other non-message row is read as an AbonentNode and opens the view at that
    // receiver; a message row opens the plain view.
    const CMessagesModel::Node *n = CMessagesModel::node(source);
    const CMessagesModel::MessageNode *node = CMessagesModel::messageNode(source);
    if (!node)
        return;
    if (node->dirType == Draft) {
        emit editDraftClicked(&node->message);
    } else if (!n->isMessage()) {
        emit viewMessageReceiverClicked(node, static_cast<const CMessagesModel::AbonentNode *>(n)->name);
    } else {
        emit viewMessageClicked(node);
    }
}

bool CMessagesWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_leSearch && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        clearSearch();
        return true;
    }
    // Enter opens and Delete deletes in the list, as the buttons beside it would.
    if (watched == m_tvMessages && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad modifier is ignored so keypad Enter counts. The keys are consumed even when
        // the button is disabled, so the list never handles them itself.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (m_pbnOpen->isEnabled())
                on_pbnOpen_clicked();
            return true;
        }
        if (plain && key->key() == Qt::Key_Delete) {
            if (m_pbnDel->isEnabled())
                on_pbnDel_clicked();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CMessagesWidget::on_pbnOpen_clicked()
{
    open(m_tvMessages->currentIndex());
}

void CMessagesWidget::on_tvMessages_doubleClicked(const QModelIndex &index)
{
    open(index);
}

void CMessagesWidget::toogleAbonensOnline()
{
    // Hidden becomes shown, and shown becomes hidden.
    m_abonentsWidget->setVisible(m_abonentsWidget->isHidden());
}

bool CMessagesWidget::abonentsShown() const
{
    return !m_abonentsWidget->isHidden();
}

QWidget *CMessagesWidget::lastInTabOrder() const
{
    // The squeezable button is the panel's last widget in tab order.
    return m_pbnProcess;
}

// --- Context menus ---------------------------------------------------------------------------

void CMessagesWidget::on_tvMessages_customContextMenuRequested(const QPoint &pos)
{
    const QList<const CMessagesModel::MessageNode *> nodes = selectedMessages();
    QMenu menu(this);
    // Entries that act on a single message appear only when exactly one is selected.
    const CMessagesModel::MessageNode *node = nodes.size() == 1 ? nodes.first() : nullptr;
    // The keys the list answers to are shown beside their entries; the list handles them.
    auto withKey = [](QAction *action, Qt::Key key) {
        action->setShortcut(QKeySequence(key));
        // With a widget context, the key is only shown beside the entry; the list's filter and the
        // Ctrl+D shortcut do the handling.
        action->setShortcutContext(Qt::WidgetShortcut);
    };
    if (node)
        withKey(menu.addAction(QIcon(QStringLiteral(":/images/open.png")), QStringLiteral("Открыть"), this,
                               &CMessagesWidget::on_pbnOpen_clicked),
                Qt::Key_Return);
    if (!nodes.isEmpty())
        withKey(menu.addAction(QIcon(QStringLiteral(":/images/delete.png")), QStringLiteral("Удалить"), this,
                               &CMessagesWidget::on_pbnDel_clicked),
                Qt::Key_Delete);
    if (node && node->dirType != Incomplete)
        menu.addAction(QIcon(QStringLiteral(":/images/save.png")), QStringLiteral("Сохранить"), this,
                       &CMessagesWidget::on_pbnSave_clicked);
    if (!selectedToProcess().isEmpty()) {
        QAction *process = menu.addAction(QIcon(QStringLiteral(":/images/checked.png")), QStringLiteral("Обработать"),
                                          this, &CMessagesWidget::on_pbnProcess_clicked);
        process->setShortcut(processKey());
        process->setShortcutContext(Qt::WidgetShortcut);
    }
    if (node && node->dirType == Input) {
        menu.addAction(QIcon(QStringLiteral(":/images/leftArrow.png")), QStringLiteral("Ответить"), this,
                       [this, node] { emit replyMessageClicked(centerOfWindow(), &node->message); });
    }
    if (node && (node->dirType == Input || node->dirType == Output)) {
        menu.addAction(QIcon(QStringLiteral(":/images/rightArrow.png")), QStringLiteral("Переслать"), this,
                       [this, node] { emit resendMessageClicked(centerOfWindow(), &node->message); });
    }
    // Pause entries appear only for outgoing or transit messages not yet transmitted: a paused one
    // offers unpause, any other offers pause. The actions take a source index, so it comes from
    // m_model rather than the proxy.
    if (node && (node->dirType == Output || node->dirType == Transit) && !node->transmitInfo.transmitted) {
        const QModelIndex index = m_model->indexOf(node);
        if (node->transmitInfo.paused)
            menu.addAction(QIcon(QStringLiteral(":/images/start.png")), QStringLiteral("Снять с паузы"), this,
                           [this, index] { m_actions->unpause(index); });
        else
            menu.addAction(QIcon(QStringLiteral(":/images/pause.png")), QStringLiteral("Поставить на паузу"), this,
                           [this, index] { m_actions->pause(index); });
    }
    // This entry appears only for incoming messages whose senderError is not empty.
    if (node && node->dirType == Input && !node->senderError.isEmpty()) {
        const QString sender = node->message.sender.name;
        menu.addAction(QIcon(QStringLiteral(":/images/abonents.png")), QStringLiteral("Добавить отправителя в абоненты"),
                       this, [this, sender] { emit addSenderClicked(sender); });
    }
    if (currentDirType() == Output || currentDirType() == Transit) {
        menu.addAction(QIcon(QStringLiteral(":/images/list.png")), QStringLiteral("Свернуть все"), m_tvMessages,
                       &QTreeView::collapseAll);
    }
    // With nothing selected outside the Output and Transit folders the menu has no entries and is
    // not shown.
    if (!menu.isEmpty())
        menu.exec(m_tvMessages->viewport()->mapToGlobal(pos));
}

void CMessagesWidget::headerMenuRequested(const QPoint &pos)
{
    QMenu menu(this);
    // Every model column gets a checkable entry, checked while visible; toggling it shows or hides
    // that column. The titles come from the source model's header.
    for (int column = 0; column < CMessagesModel::ColumnsCount; ++column) {
        QAction *action = menu.addAction(m_model->headerData(column, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setChecked(!m_tvMessages->isColumnHidden(column));
        connect(action, &QAction::toggled, this, [this, column](bool on) { m_tvMessages->setColumnHidden(column, !on); });
    }
    menu.exec(m_tvMessages->header()->mapToGlobal(pos));
}

// --- Deleting ----------------------------------------------------------------------------------

void CMessagesWidget::on_pbnDel_clicked()
{
    NIRTA_TRACE;
    const QList<const CMessagesModel::MessageNode *> nodes = selectedMessages();
    if (nodes.isEmpty())
        return;
    // pluralForm picks one of the three word forms to match nodes.size().
    const QString word = Global::pluralForm(nodes.size(), QStringLiteral("сообщение"), QStringLiteral("сообщения"),
                                            QStringLiteral("сообщений"));
    if (Global::questionBox(this, QStringLiteral("Вы действительно хотите удалить %1 %2").arg(nodes.size()).arg(word))
        != QMessageBox::Yes)
        return;
    deleteMessages(nodes);
}

void CMessagesWidget::deleteMessages(const QList<const CMessagesModel::MessageNode *> &nodes)
{
    NIRTA_TRACE;
    if (nodes.isEmpty())
        return;
    // The own abonent's name is passed along with the nodes. View dialogs call this directly, with
    // no confirmation question.
    m_actions->removeByOperator(nodes, m_context->abonents->ownAbonentName());
    updateButtons();
}

// --- Saving ------------------------------------------------------------------------------------

void CMessagesWidget::on_pbnSave_clicked()
{
    const CMessagesModel::MessageNode *node = currentNode();
    if (node)
        saveWithDialog(node->message.id, QStringLiteral("Выберите каталог сохранения"));
}

void CMessagesWidget::saveWithDialog(const QString &messageId, const QString &title)
{
    // While isSaving() reports a save, a new request is refused before the folder chooser opens.
    if (isSaving()) {
        Global::warningBox(this, QStringLiteral("Дождитесь сохранения другого сообщения"));
        return;
    }
    // An empty destination means the chooser was cancelled.
    const QString destination = MessageSaving::chooseFolder(this, title);
    if (!destination.isEmpty())
        save(messageId, destination);
}

void CMessagesWidget::save(const QString &messageId, const QString &destination)
{
    NIRTA_TRACE;
    // Checked again because view dialogs call save() directly, bypassing saveWithDialog.
    if (isSaving()) {
        Global::warningBox(this, QStringLiteral("Дождитесь сохранения другого сообщения"));
        return;
    }
    const CMessagesModel::MessageNode *node = m_model->find(messageId);
    if (!node)
        return;
    const CNirtaMessage &m = node->message;
    const QString folder = MessageSaving::uniqueFolderPath(destination, MessageSaving::folderName(m.title));
    QString error = MessageSaving::createFolder(node->dirPath, folder);
    if (!error.isEmpty()) {
        saveMessageError(error);
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // The journal entry, and for incoming messages the Saved status, are written before the text;
    // a failed status only warns and the save goes on.
    m_context->journal->addActionWithMessages({&m}, node->dirType, now, CMessageStatusModel::Saved, folder);
    if (node->dirType == Input) {
        const QString statusError = m_actions->addInputMessageStatus(node, now, CMessageStatusModel::Saved, QString());
        if (!statusError.isEmpty())
            Global::warningBox(this, statusError);
    }
    // A text failure stops the save before the message is locked, so there is nothing to unlock.
    error = MessageSaving::writeMessageText(m, folder);
    if (!error.isEmpty()) {
        saveMessageError(error);
        return;
    }
    // The message stays locked until finishSave; m_savingId records which id to unlock.
    m_model->lockMessage(node);
    m_savingId = messageId;
    m_savingFolder = folder;
    m_saveWorker = new CSaveMessageBackgroundWorker(node->dirPath, m.attaches, folder);
    connect(m_saveWorker, &CSaveMessageBackgroundWorker::saveFinished, this, &CMessagesWidget::saveMessageFinished);
    connect(m_saveWorker, &CSaveMessageBackgroundWorker::error, this, &CMessagesWidget::saveMessageError);
    m_saveDialog = new CSaveMessageDialog(messageId, m_saveWorker, window());
    m_saveDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_saveDialog, &CSaveMessageDialog::cancelled, this, &CMessagesWidget::cancelSavingMessage);
    m_saveDialog->show();
    // The worker starts last, after its signals and the dialog are wired, so its finish or error
    // signal reaches a connected slot.
    m_saveWorker->start();
}

void CMessagesWidget::finishSave()
{
    if (m_saveWorker) {
        // Waits for the worker to end before scheduling its deletion; clearing the pointer lets
        // the destructor and later calls see that no worker is running.
        m_saveWorker->wait();
        m_saveWorker->deleteLater();
        m_saveWorker = nullptr;
    }
    if (m_saveDialog)
        m_saveDialog->finish();
    // Unlocks only when a save got as far as locking; a createFolder failure leaves m_savingId
    // empty.
    if (!m_savingId.isEmpty())
        m_model->unlockMessage(m_savingId);
    m_savingId.clear();
    m_savingFolder.clear();
}

void CMessagesWidget::saveMessageFinished(const QString &warning)
{
    // Both the cancelled flag and the folder are read before finishSave clears the worker and
    // m_savingFolder.
    const bool cancelled = m_saveWorker && m_saveWorker->wasCancelled();
    const QString folder = m_savingFolder;
    finishSave();
    if (!cancelled)
        emit statusMessage(QStringLiteral("Сообщение сохранено в каталог '%1'").arg(QDir::toNativeSeparators(folder)));
    if (!warning.isEmpty() && !cancelled)
        Global::warningBox(this, QStringLiteral("При сохранении сообщения возникли проблемы: %1").arg(warning));
}

// Reached both from save()'s early failures, before any worker exists, and from the worker's error
// signal.
void CMessagesWidget::saveMessageError(const QString &error)
{
    const QString text = QStringLiteral("Ошибка сохранения сообщения: %1").arg(error);
    Global::log(category, text);
    finishSave();
    Global::warningBox(this, text);
}

void CMessagesWidget::cancelSavingMessage()
{
    finishSave();
}

void CMessagesWidget::closeSaveMessageDialogs()
{
    // The worker is stopped first because finishSave waits for it to end.
    if (m_saveWorker)
        m_saveWorker->stop();
    finishSave();
    if (m_saveDialog)
        m_saveDialog->close();
}

// --- From the compose dialog -------------------------------------------------------------------

void CMessagesWidget::newOutput(const QDir &messageDir)
{
    // A sent compose dialog's directory enters the model as Output, and a saved draft's as Draft;
    // updateDraft reloads an existing draft by id.
    m_model->newMessage(Output, messageDir);
}

void CMessagesWidget::newDraft(const QDir &messageDir)
{
    m_model->newMessage(Draft, messageDir);
}

void CMessagesWidget::updateDraft(const QString &messageId)
{
    m_model->updateMessage(messageId, false);
}
