/*
 * Edits the abonents book on a working copy, m_copy, shown sorted through m_filter, while m_stored
 * holds the book as read or last written. loadData() reads into a temporary book and copies it
 * into both, so the two start equal. Every edit path (add and edit dialogs, delete, import) ends
 * in abonentsEdited(), which reruns the consistency check with the plug-ins' settings comparer and
 * marks the page changed. saveData() checks the own name, writes m_copy, reports each line of
 * m_stored's diff against it as a change, and then m_stored takes the copy. The event filter adds
 * file drops on the table viewport and the Delete and Enter keys on the table.
 */
#include "settingsui/cabonentssettingswidget.h"

#include "ui_cabonentssettingswidget.h"

#include "abonents/cabonentsviewfilters.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "plugins/cchannelsplugin.h"
#include "settingsui/cabonentsdialog.h"
#include "settingsui/cabonentsimportdialog.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

namespace {

const QString category = QStringLiteral("CAbonentsSettingsWidget");

QString fileFilters()
{
    // The pattern list accepts export files by extension and a file named exactly abonents.conf,
    // which is another book's own file.
    return QStringLiteral("Файлы абонентов (*.abonents abonents.conf);;Все файлы (*)");
}

} // namespace

CAbonentsSettingsWidget::CAbonentsSettingsWidget(const QList<CChannelsPlugin *> &plugins, QWidget *parent)
    : CSettingsWidget(parent), ui(new Ui::CAbonentsSettingsWidget), m_plugins(plugins),
      m_filter(new CAbonentsOnlyFilter(this))
{
    NIRTA_TRACE;
    ui->setupUi(this);
    ui->pbnImport->setIcon(QIcon(QStringLiteral(":/images/import.png")));
    ui->pbnExport->setIcon(QIcon(QStringLiteral(":/images/export.png")));

    m_filter->setSourceModel(&m_copy);
    ui->tvAbonents->setModel(m_filter);
    ui->tvAbonents->sortByColumn(CAbonentsModel::NameColumn, Qt::AscendingOrder);
    ui->tvAbonents->setColumnWidth(CAbonentsModel::NameColumn, 220);
    ui->tvAbonents->header()->restoreState(Keys::abonentsHeader.value());
    // Watched for key presses; drag and drop events go to the viewport of an item view, so that is
    // watched separately below.
    ui->tvAbonents->installEventFilter(this);
    // Address-book files dropped on the table are imported.
    ui->tvAbonents->viewport()->setAcceptDrops(true);
    ui->tvAbonents->viewport()->installEventFilter(this);
    connect(ui->tvAbonents->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CAbonentsSettingsWidget::updateButtons);
    // Export depends on whether the book has any abonents, not on the selection, so model resets,
    // inserts and removals refresh the buttons too.
    connect(&m_copy, &QAbstractItemModel::modelReset, this, &CAbonentsSettingsWidget::updateButtons);
    connect(&m_copy, &QAbstractItemModel::rowsInserted, this, &CAbonentsSettingsWidget::updateButtons);
    connect(&m_copy, &QAbstractItemModel::rowsRemoved, this, &CAbonentsSettingsWidget::updateButtons);
    updateButtons();
}

CAbonentsSettingsWidget::~CAbonentsSettingsWidget()
{
    // Saved here and restored in the constructor, so the column layout survives between openings
    // of the page.
    Keys::abonentsHeader.set(ui->tvAbonents->header()->saveState());
}

QString CAbonentsSettingsWidget::helpAddress() const
{
    return QStringLiteral("qthelp://nirta/help/uiSettings.html#abonents");
}

QList<QString> CAbonentsSettingsWidget::settings() const
{
    return {QStringLiteral("abonents.conf")};
}

int CAbonentsSettingsWidget::changeKindBit() const
{
    return Abonents;
}

CAbonentsModel::SettingsComparer CAbonentsSettingsWidget::settingsComparer(const QList<CChannelsPlugin *> &plugins)
{
    // The list is captured by value, so the comparer stays usable after this call returns; the
    // first plug-in whose channel type matches wins.
    const auto pluginOf = [plugins](int channelId) -> CChannelsPlugin * {
        for (CChannelsPlugin *plugin : plugins) {
            if (plugin->channelType() == channelId)
                return plugin;
        }
        return nullptr;
    };
    CAbonentsModel::SettingsComparer comparer;
    comparer.hasPlugin = [pluginOf](int channelId) { return pluginOf(channelId) != nullptr; };
    // When no plug-in knows the channel type the result is false, so settings of unknown channels
    // never count as the same.
    comparer.same = [pluginOf](int channelId, const QByteArray &first, const QByteArray &second) {
        CChannelsPlugin *plugin = pluginOf(channelId);
        return plugin && plugin->sameSettings(first, second);
    };
    return comparer;
}

QString CAbonentsSettingsWidget::loadData()
{
    NIRTA_TRACE;
    // Read into a separate book: a file that cannot be read leaves the page as it was, and
    // a later save cannot write an empty list over an abonents file that is only damaged.
    CAbonentsModel loaded;
    const QString error = loaded.loadAbonents();
    if (!error.isEmpty())
        return QStringLiteral("Не удалось загрузить список абонентов\n") + error;
    // Both books take the same content, so the diff in saveData() is empty until the operator
    // edits something.
    m_stored.copy(loaded);
    m_copy.copy(loaded);
    // setText does not emit textEdited, so showing the loaded name does not mark the page changed.
    ui->leSelfAbonent->setText(m_copy.ownAbonentName());
    m_copy.checkConsistency(settingsComparer(m_plugins));
    // The consistency check above may alter the copy; clearing afterwards keeps a freshly loaded
    // page unchanged.
    clearChanges();
    return QString();
}

QString CAbonentsSettingsWidget::selfAbonentError(const QString &text)
{
    // The name is compared by its key, the same key the book looks abonents up by; an empty key or
    // one already held by an abonent is refused.
    const QString key = Global::nameKey(text);
    if (key.isEmpty())
        return QStringLiteral("Укажите имя собственного абонента");
    if (m_copy.abonent(key))
        return QStringLiteral("Введенное имя собственного абонента совпадает с одним из абонентов");
    return QString();
}

QString CAbonentsSettingsWidget::saveData()
{
    NIRTA_TRACE;
    // Cleaned and trimmed exactly as on_leSelfAbonent_textEdited does, so the checked name and the
    // written name are the same.
    const QString own = CAbonentsModel::cleanName(ui->leSelfAbonent->text()).trimmed();
    QString error = selfAbonentError(own);
    // On refusal nothing is written and the field is focused with its text selected for retyping.
    if (!error.isEmpty()) {
        ui->leSelfAbonent->selectAll();
        ui->leSelfAbonent->setFocus();
        return error;
    }
    m_copy.setOwnAbonentName(own);
    error = m_copy.saveAbonents();
    if (!error.isEmpty())
        return QStringLiteral("Не удалось сохранить список абонентов\n") + error;
    // The diff is taken only after a successful write, so a failed save reports no changes; each
    // non-empty line becomes one change entry.
    const QStringList lines = m_stored.diff(m_copy).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        describeChange(line);
    // From here the next save's diff covers only what is edited after this one.
    m_stored.copy(m_copy);
    return QString();
}

QModelIndexList CAbonentsSettingsWidget::selectedAbonents() const
{
    QModelIndexList result;
    // One index per selected row, taken in the name column and mapped back to the book, because
    // the book's lookups work on source indexes.
    const QModelIndexList rows = ui->tvAbonents->selectionModel()->selectedRows(CAbonentsModel::NameColumn);
    for (const QModelIndex &row : rows)
        result << m_filter->mapToSource(row);
    return result;
}

void CAbonentsSettingsWidget::abonentsEdited()
{
    m_copy.checkConsistency(settingsComparer(m_plugins));
    setChanged();
}

void CAbonentsSettingsWidget::selectAbonent(const QModelIndex &sourceIndex)
{
    // An abonent the filter hides maps to an invalid index, and then the selection is left as it
    // is.
    const QModelIndex index = m_filter->mapFromSource(sourceIndex);
    if (!index.isValid())
        return;
    ui->tvAbonents->setCurrentIndex(index);
    ui->tvAbonents->scrollTo(index);
}

void CAbonentsSettingsWidget::updateButtons()
{
    const bool selected = ui->tvAbonents->selectionModel()->hasSelection();
    ui->pbnEdit->setEnabled(selected);
    ui->pbnDelete->setEnabled(selected);
    // Export with no selection takes the whole book, so it needs only a non-empty book, while Edit
    // and Delete need a selection.
    ui->pbnExport->setEnabled(!m_copy.abonents().isEmpty());
}

void CAbonentsSettingsWidget::on_pbnAdd_clicked()
{
    NIRTA_TRACE;
    CAbonentsDialog dialog(&m_copy, m_plugins, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    abonentsEdited();
    selectAbonent(dialog.abonentIndex());
}

void CAbonentsSettingsWidget::on_pbnEdit_clicked()
{
    NIRTA_TRACE;
    QModelIndex index = m_filter->mapToSource(ui->tvAbonents->currentIndex());
    // The current row is edited only while it is selected; otherwise the first selected row is,
    // and with no selection nothing happens.
    if (!index.isValid() || !ui->tvAbonents->selectionModel()->isSelected(ui->tvAbonents->currentIndex())) {
        const QModelIndexList selected = selectedAbonents();
        if (selected.isEmpty())
            return;
        index = selected.first();
    }
    // The dialog edits a node found by name key; if no abonent has that key, nothing opens.
    const auto *node = m_copy.abonent(index.data(CAbonentsModel::NameKeyRole).toString());
    if (!node)
        return;
    CAbonentsDialog dialog(&m_copy, node, m_plugins, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    abonentsEdited();
    selectAbonent(dialog.abonentIndex());
}

void CAbonentsSettingsWidget::on_pbnDelete_clicked()
{
    NIRTA_TRACE;
    const QModelIndexList selected = selectedAbonents();
    if (selected.isEmpty())
        return;
    const int count = selected.size();
    const QString text = QStringLiteral("Вы действительно хотите удалить %1 %2")
                             .arg(count)
                             .arg(Global::pluralForm(count, QStringLiteral("абонента"), QStringLiteral("абонента"),
                                                     QStringLiteral("абонентов")));
    // Yes is the default button; any other answer leaves the book untouched.
    if (Global::questionBox(this, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return;
    m_copy.removeAbonents(selected);
    abonentsEdited();
}

void CAbonentsSettingsWidget::on_pbnImport_clicked()
{
    NIRTA_TRACE;
    const QString path = Global::chooseOpenFile(this, QStringLiteral("Выберите файл с абонентами"),
                                                Global::dialogStartFolder(Keys::abonentsExportDir.value()), fileFilters());
    if (!path.isEmpty())
        importFile(path);
}

bool CAbonentsSettingsWidget::importFile(const QString &path)
{
    NIRTA_TRACE;
    // The file is read into its own book, so a file that cannot be read is logged and shown while
    // the page's book stays unchanged.
    CAbonentsModel source;
    const QString error = source.loadAbonents(path);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Ошибка импорта абонентов из файла %1. %2").arg(path, error));
        Global::warningBox(this, QStringLiteral("Не удалось загрузить список абонентов\n") + error);
        return false;
    }
    CAbonentsImportDialog dialog(&source, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // importAbonents returns the names already in the book, not a count, so growth in size tells
    // whether anything was added: 3 checked with 1 already present adds 2, returns true and warns
    // about the one.
    const int before = m_copy.abonents().size();
    const QStringList existing = m_copy.importAbonents(source, dialog.checkedIndexes());
    const bool added = m_copy.abonents().size() > before;
    // Only a real addition marks the page changed; an import of duplicates alone does not.
    if (added)
        abonentsEdited();
    if (!existing.isEmpty())
        Global::warningBox(this, CAbonentsModel::importDuplicatesText(existing));
    return added;
}

void CAbonentsSettingsWidget::on_pbnExport_clicked()
{
    NIRTA_TRACE;
    QModelIndexList indexes = selectedAbonents();
    if (indexes.isEmpty()) {
        // Nothing chosen: the whole list.
        for (const CAbonentsModel::TopLevelAbonentNode *node : m_copy.abonents())
            indexes << m_copy.indexOf(node);
    }
    if (indexes.isEmpty())
        return;
    const QString dir = Global::dialogStartFolder(Keys::abonentsExportDir.value());
    QString path = Global::chooseSaveFile(this, QStringLiteral("Укажите куда сохранить файл с абонентами"),
                                          QDir(dir).filePath(QStringLiteral("Абоненты.abonents")),
                                          QStringLiteral("Файлы абонентов (*.abonents);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    // A name typed without a suffix gets .abonents, so the import filter and importableFile() find
    // the file again.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".abonents");
    const QString error = m_copy.exportAbonents(path, indexes);
    if (!error.isEmpty()) {
        Global::warningBox(this, error);
        return;
    }
    // The folder is remembered only after a successful export.
    Keys::abonentsExportDir.set(QFileInfo(path).absolutePath());
}

void CAbonentsSettingsWidget::on_tvAbonents_doubleClicked(const QModelIndex &index)
{
    // A double-click on empty space gives an invalid index and does nothing; otherwise Edit works
    // on the current or selected row.
    if (index.isValid())
        on_pbnEdit_clicked();
}

QMenu *CAbonentsSettingsWidget::createContextMenu()
{
    // Parented to the page, so a menu the caller does not delete goes with the page.
    auto *menu = new QMenu(this);
    const bool selected = ui->tvAbonents->selectionModel()->hasSelection();
    menu->addAction(QStringLiteral("Добавить"), this, &CAbonentsSettingsWidget::on_pbnAdd_clicked);
    menu->addAction(QStringLiteral("Изменить"), this, &CAbonentsSettingsWidget::on_pbnEdit_clicked)
        ->setEnabled(selected);
    menu->addAction(QStringLiteral("Удалить"), this, &CAbonentsSettingsWidget::on_pbnDelete_clicked)
        ->setEnabled(selected);
    menu->addSeparator();
    menu->addAction(QIcon(QStringLiteral(":/images/import.png")), QStringLiteral("Импорт"), this,
                    &CAbonentsSettingsWidget::on_pbnImport_clicked);
    menu->addAction(QIcon(QStringLiteral(":/images/export.png")), QStringLiteral("Экспорт"), this,
                    &CAbonentsSettingsWidget::on_pbnExport_clicked)
        ->setEnabled(ui->pbnExport->isEnabled());
    return menu;
}

void CAbonentsSettingsWidget::on_tvAbonents_customContextMenuRequested(const QPoint &pos)
{
    QMenu *menu = createContextMenu();
    // Each popup's menu deletes itself when it closes instead of staying as a child of the page.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(ui->tvAbonents->viewport()->mapToGlobal(pos));
}

void CAbonentsSettingsWidget::on_leSelfAbonent_textEdited(const QString &text)
{
    // The abonent dialog refuses the own name for an abonent: it must see the name typed.
    m_copy.setOwnAbonentName(CAbonentsModel::cleanName(text).trimmed());
    setChanged();
}

QString CAbonentsSettingsWidget::importableFile(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return QString();
    const QList<QUrl> urls = data->urls();
    // Exactly one local file is accepted; several files or a remote link give an empty result.
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    const QString path = urls.first().toLocalFile();
    // Matched case-insensitively, so "Book.ABONENTS" is accepted, and the abonents.conf ending
    // also accepts a name such as "oldabonents.conf".
    const QString name = path.toLower();
    if (name.endsWith(QLatin1String(".abonents")) || name.endsWith(QLatin1String("abonents.conf")))
        return path;
    return QString();
}

bool CAbonentsSettingsWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->tvAbonents->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // A drag-enter event is a kind of drag-move event, so both can be handled through this
            // one cast.
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (importableFile(drag->mimeData()).isEmpty())
                drag->ignore();
            else
                drag->acceptProposedAction();
            // Returning true keeps the view's own drag handling out, whether the drag was accepted
            // or refused.
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            const QString path = importableFile(drop->mimeData());
            if (path.isEmpty()) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            // The import asks the operator: not while the drag source still waits for the drop.
            QMetaObject::invokeMethod(this, [this, path] { importFile(path); }, Qt::QueuedConnection);
            return true;
        }
        default:
            break;
        }
    } else if (watched == ui->tvAbonents && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Delete:
            // Delete and Return or Enter are consumed here; every other key goes on to the base
            // filter.
            on_pbnDelete_clicked();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            on_pbnEdit_clicked();
            return true;
        default:
            break;
        }
    }
    return CSettingsWidget::eventFilter(watched, event);
}
