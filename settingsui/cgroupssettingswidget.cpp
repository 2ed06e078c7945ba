/*
 * Edits the groups of abonents in a working copy of the abonent model while a second model keeps
 * what was read or last written. The working copy feeds two proxy filters: a tree of groups and
 * their members, and a flat abonent list that drags come from and that takes members dropped back
 * onto it. Changes made through the views, the buttons or the Delete key all reach the working
 * copy, and its signals mark the page changed unless a load is copying into it. Saving writes the
 * groups, then compares the stored model against one carrying the new groups to describe each
 * change. Each time the page is shown after its first load, the abonents are read again under the
 * edited groups.
 */
#include "settingsui/cgroupssettingswidget.h"

#include "ui_cgroupssettingswidget.h"

#include "abonents/cabonentsviewfilters.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <memory>

namespace {
// Log category for the messages this page writes when a refresh fails.
const QString category = QStringLiteral("CGroupsSettingsWidget");
} // namespace

CGroupsSettingsWidget::CGroupsSettingsWidget(QWidget *parent)
    : CSettingsWidget(parent), ui(new Ui::CGroupsSettingsWidget), m_groupsFilter(new CGroupsOnlyFilter(this)),
      m_abonentsFilter(new CAbonentsOnlyFilter(this))
{
    NIRTA_TRACE;
    ui->setupUi(this);
    m_groupsFilter->setSourceModel(&m_copy);
    // Both views sort by the name column of the shared working copy.
    m_groupsFilter->sort(CAbonentsModel::NameColumn);
    ui->tvGroups->setModel(m_groupsFilter);
    ui->tvGroups->hideColumn(CAbonentsModel::SettingsColumn);
    ui->tvGroups->setDropIndicatorShown(true);
    // The tree itself, not its viewport, gets key presses; eventFilter turns Delete there into
    // removals.
    ui->tvGroups->installEventFilter(this);

    m_abonentsFilter->setSourceModel(&m_copy);
    m_abonentsFilter->sort(CAbonentsModel::NameColumn);
    ui->tvAbonents->setModel(m_abonentsFilter);
    ui->tvAbonents->hideColumn(CAbonentsModel::SettingsColumn);
    // A drag-only view refuses drops; this one takes members dragged out of their groups.
    ui->tvAbonents->setAcceptDrops(true);
    ui->tvAbonents->viewport()->setAcceptDrops(true);
    // Drag and drop events reach the viewport, so the filter sits there and eventFilter decides
    // every drag and drop over the list.
    ui->tvAbonents->viewport()->installEventFilter(this);

    // Renames in place and drops onto a group reach the book through the views: the page
    // learns of them from the book's signals. Loads reset the book and say nothing here.
    const auto changed = [this] {
        // m_loading is true only while loadData and refreshAbonents copy into m_copy.
        if (!m_loading)
            edited();
    };
    connect(&m_copy, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&m_copy, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&m_copy, &QAbstractItemModel::dataChanged, this,
            [changed](const QModelIndex &, const QModelIndex &, const QVector<int> &roles) {
                // Only changes that carry the edit role count as edits, so a change of any other
                // role leaves the page unchanged.
                if (roles.contains(Qt::EditRole))
                    changed();
            });
    // After a reset every group opens, so members stay visible after a load or refresh.
    connect(&m_copy, &QAbstractItemModel::modelReset, ui->tvGroups, &QTreeView::expandAll);
    connect(&m_copy, &QAbstractItemModel::rowsInserted, ui->tvGroups, [this](const QModelIndex &parent) {
        // A row inserted under a parent opens that parent in the tree, so a member just dropped
        // into a group shows at once.
        ui->tvGroups->expand(m_groupsFilter->mapFromSource(parent));
    });
    connect(ui->tvGroups->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CGroupsSettingsWidget::updateButtons);
    // With nothing selected yet, both removal buttons start disabled.
    updateButtons();
}

CGroupsSettingsWidget::~CGroupsSettingsWidget() = default;

QString CGroupsSettingsWidget::helpAddress() const
{
    return QStringLiteral("qthelp://nirta/help/uiSettings.html#groups");
}

QList<QString> CGroupsSettingsWidget::settings() const
{
    return {QStringLiteral("groups.conf")};
}

int CGroupsSettingsWidget::changeKindBit() const
{
    return Abonents;
}

QString CGroupsSettingsWidget::loadData()
{
    NIRTA_TRACE;
    // Reading into a local model means a failure leaves both m_stored and m_copy as they were;
    // groups are read only after the abonents were read without error.
    CAbonentsModel loaded;
    QString error = loaded.loadAbonents();
    if (error.isEmpty())
        error = loaded.loadGroups();
    if (!error.isEmpty())
        return QStringLiteral("Не удалось загрузить группы абонентов\n") + error;
    m_loading = true;
    m_stored.copy(loaded);
    m_copy.copy(loaded);
    m_loading = false;
    // m_loaded lets showEvent refresh from now on; the changed flag is cleared only after both
    // copies hold the new data.
    m_loaded = true;
    clearChanges();
    updateButtons();
    return QString();
}

QString CGroupsSettingsWidget::refreshAbonents()
{
    NIRTA_TRACE;
    // The edited groups are taken out before the reload and put back after it, so unsaved group
    // edits survive a reload of the abonents; m_stored is not touched.
    const QByteArray groups = m_copy.groupsPayload();
    CAbonentsModel loaded;
    const QString error = loaded.loadAbonents();
    // On failure m_copy is left unchanged and the bare error goes back without a prefix.
    if (!error.isEmpty())
        return error;
    m_loading = true;
    m_copy.copy(loaded);
    m_copy.readGroupsPayload(groups);
    m_loading = false;
    updateButtons();
    return QString();
}

QString CGroupsSettingsWidget::saveData()
{
    NIRTA_TRACE;
    // On failure nothing is described and m_stored keeps the old groups, so the next save compares
    // against the same state.
    const QString error = m_copy.saveGroups();
    if (!error.isEmpty())
        return QStringLiteral("Не удалось сохранить группы абонентов\n") + error;
    // Only the groups are this page's to describe: the abonents are compared as they were
    // read, whatever the abonent list shows since.
    CAbonentsModel written;
    written.copy(m_stored);
    written.readGroupsPayload(m_copy.groupsPayload());
    // The diff comes as text with one change per line. Each non-empty line becomes its own
    // description, and blank lines between them are dropped.
    const QStringList lines = m_stored.diff(written).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        describeChange(line);
    // m_stored now holds the old abonents with the written groups, so the next save describes only
    // what is edited after this one.
    m_stored.copy(written);
    return QString();
}

void CGroupsSettingsWidget::showEvent(QShowEvent *event)
{
    CSettingsWidget::showEvent(event);
    // Before the first successful load there is nothing to refresh.
    if (!m_loaded)
        return;
    // A failed refresh is only logged: the page keeps showing the abonents it had.
    const QString error = refreshAbonents();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось обновить список абонентов. %1").arg(error));
}

QModelIndexList CGroupsSettingsWidget::selected(CAbonentsModel::NodeType type) const
{
    QModelIndexList result;
    // One index per selected row, taken in the name column, is mapped back to m_copy. Only rows
    // whose node type equals the one asked for are kept, so the result holds source indices of
    // that kind alone.
    const QModelIndexList rows = ui->tvGroups->selectionModel()->selectedRows(CAbonentsModel::NameColumn);
    for (const QModelIndex &row : rows) {
        const QModelIndex source = m_groupsFilter->mapToSource(row);
        if (source.data(CAbonentsModel::NodeTypeRole).toInt() == type)
            result << source;
    }
    return result;
}

void CGroupsSettingsWidget::edited()
{
    setChanged();
    updateButtons();
}

void CGroupsSettingsWidget::updateButtons()
{
    // Runs on every selection change, after each edit and after each load.
    ui->pbnDeleteGroups->setEnabled(!selected(CAbonentsModel::GroupNode).isEmpty());
    ui->pbnRemoveMembers->setEnabled(!selected(CAbonentsModel::GroupMemberNode).isEmpty());
}

void CGroupsSettingsWidget::on_pbnAddGroup_clicked()
{
    NIRTA_TRACE;
    // addGroup gives a source index. If the new row is not visible through the groups filter, the
    // mapped index is invalid and nothing more is done; otherwise its name opens for editing at
    // once.
    const QModelIndex index = m_groupsFilter->mapFromSource(m_copy.addGroup());
    if (!index.isValid())
        return;
    ui->tvGroups->setCurrentIndex(index);
    ui->tvGroups->scrollTo(index);
    ui->tvGroups->edit(index);
}

void CGroupsSettingsWidget::on_pbnDeleteGroups_clicked()
{
    NIRTA_TRACE;
    const QModelIndexList groups = selected(CAbonentsModel::GroupNode);
    if (groups.isEmpty())
        return;
    // The question gives the count of selected groups with the matching plural form; nothing is
    // removed unless the answer is Yes.
    const int count = groups.size();
    const QString text = QStringLiteral("Вы действительно хотите удалить %1 %2")
                             .arg(count)
                             .arg(Global::pluralForm(count, QStringLiteral("группу"), QStringLiteral("группы"),
                                                     QStringLiteral("групп")));
    if (Global::questionBox(this, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return;
    m_copy.removeGroups(groups);
}

void CGroupsSettingsWidget::on_pbnRemoveMembers_clicked()
{
    NIRTA_TRACE;
    const QModelIndexList members = selected(CAbonentsModel::GroupMemberNode);
    if (members.isEmpty())
        return;
    // Members leave through the same payload a drop onto the abonent list carries; the unique_ptr
    // frees that payload when the method returns.
    const std::unique_ptr<QMimeData> data(m_copy.mimeData(members));
    m_copy.removeAbonentsFromGroup(data.get());
}

void CGroupsSettingsWidget::on_leFilter_textChanged(const QString &text)
{
    // Only the abonent list is filtered; the groups tree always shows everything.
    m_abonentsFilter->setFilterFixedString(text);
}

bool CGroupsSettingsWidget::holdsMembers(const QMimeData *data)
{
    QList<CAbonentsModel::MimeItem> items;
    // A payload that cannot be decoded holds no members.
    if (!CAbonentsModel::decodeMimeData(data, &items))
        return false;
    for (const CAbonentsModel::MimeItem &item : qAsConst(items)) {
        // One item with a row of at least zero and a non-empty name is enough.
        if (item.row >= 0 && !item.name.isEmpty())
            return true;
    }
    return false;
}

bool CGroupsSettingsWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->tvAbonents->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so the cast holds for both event types.
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (holdsMembers(drag->mimeData()))
                drag->acceptProposedAction();
            else
                drag->ignore();
            // Returning true keeps the view's own drag handling from running.
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            // A drop counts only when at least one member was actually removed; otherwise it is
            // ignored and the drag source sees no accepted action.
            if (holdsMembers(drop->mimeData()) && m_copy.removeAbonentsFromGroup(drop->mimeData()) > 0)
                drop->acceptProposedAction();
            else
                drop->ignore();
            return true;
        }
        default:
            break;
        }
    } else if (watched == ui->tvGroups && event->type() == QEvent::KeyPress
               && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        // Members go at once; groups only after the question.
        on_pbnRemoveMembers_clicked();
        // Each call does nothing when its kind of row is not selected, so one key press handles a
        // mixed selection.
        on_pbnDeleteGroups_clicked();
        return true;
    }
    // Every other event goes to the base class.
    return CSettingsWidget::eventFilter(watched, event);
}
