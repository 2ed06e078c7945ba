/*
 * Edits a list of attachment entries held in the dialog's own CAttachesModel. Files come in
 * through the add button's file dialog or by dropping local files, and the delete button removes
 * the selected rows. Every change passes through changed, which refreshes the summary label and,
 * with autoApply, emits attachesApplied with the whole list. OK emits the list once more before
 * closing, while Cancel emits nothing, so without autoApply the caller's list stays as it was.
 */
#include "gui/cattachesdialog.h"

#include "core/global.h"
#include "gui/formhelpers.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "core/settingskeys.h"

#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

CAttachesDialog::CAttachesDialog(const QList<CAttachesModel::Entry> &entries, bool autoApply, QWidget *parent)
    : QDialog(parent), m_model(new CAttachesModel(this)), m_autoApply(autoApply)
{
    NIRTA_TRACE;
    setObjectName(QStringLiteral("CAttachesDialog"));
    setWindowTitle(QStringLiteral("Вложения"));
    setAcceptDrops(true);
    resize(560, 360);
    m_model->setEntries(entries);

    m_tbnAdd = FormHelpers::toolButton(this, "tbnAddAttaches", QStringLiteral(":/images/next.png"),
                          QStringLiteral("Добавить файлы"));
    m_tbnDelete = FormHelpers::toolButton(this, "tbnDeleteAttaches", QStringLiteral(":/images/delete.png"),
                             QStringLiteral("Удалить выбранные вложения"));
    m_lblSummary = new QLabel(this);
    m_lblSummary->setObjectName(QStringLiteral("lblSummary"));

    m_tvAttaches = new QTableView(this);
    m_tvAttaches->setObjectName(QStringLiteral("tvAttaches"));
    m_tvAttaches->setModel(m_model);
    m_tvAttaches->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tvAttaches->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tvAttaches->verticalHeader()->hide();
    m_tvAttaches->horizontalHeader()->setSectionResizeMode(CAttachesModel::NameColumn, QHeaderView::Stretch);
    m_tvAttaches->horizontalHeader()->setSectionResizeMode(CAttachesModel::SizeColumn, QHeaderView::ResizeToContents);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Применить"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CAttachesDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CAttachesDialog::reject);

    auto *tools = new QHBoxLayout;
    tools->addWidget(m_tbnAdd);
    tools->addWidget(m_tbnDelete);
    tools->addStretch();
    tools->addWidget(m_lblSummary);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(m_tvAttaches);
    layout->addWidget(m_buttons);

    // This must run after every named child exists. The button names tbnAddAttaches and
    // tbnDeleteAttaches must match the on_..._clicked slots, or the buttons lose their handlers.
    QMetaObject::connectSlotsByName(this);
    m_lblSummary->setText(m_model->summaryText());
}

QString CAttachesDialog::defaultAttachFilters()
{
    return Keys::attachFilters.defaultValue();
}

QString CAttachesDialog::attachFilters()
{
    const QString filters = Keys::attachFilters.value();
    // An empty setting falls back to the built-in filter list.
    return filters.isEmpty() ? defaultAttachFilters() : filters;
}

QString CAttachesDialog::refusedText(const QStringList &paths)
{
    return QStringLiteral("Не удалось добавить следующие файлы (вложение с таким именем уже есть в списке либо это не "
                          "файл):\n%1")
        .arg(paths.join(QLatin1Char('\n')));
}

void CAttachesDialog::addFiles(const QStringList &paths)
{
    QFileInfoList files;
    for (const QString &path : paths)
        files << QFileInfo(path);
    // The model returns the paths it did not add; the other paths are already in the list when the
    // warning appears.
    const QStringList refused = m_model->addFiles(files);
    // This runs even when every path was refused, so with autoApply the unchanged list is emitted
    // too.
    changed();
    if (!refused.isEmpty())
        Global::warningBox(this, refusedText(refused));
}

void CAttachesDialog::changed()
{
    m_lblSummary->setText(m_model->summaryText());
    if (m_autoApply)
        emit attachesApplied(m_model->entries());
}

void CAttachesDialog::on_tbnAddAttaches_clicked()
{
    NIRTA_TRACE;
    const QStringList paths = Global::chooseFiles(this, QStringLiteral("Выберите один или несколько файлов"),
                                                  Global::dialogStartFolder(Keys::lastAttachDir.value()), attachFilters());
    if (paths.isEmpty())
        return;
    // The folder of the first chosen file becomes the start folder of the next file dialog.
    Keys::lastAttachDir.set(QFileInfo(paths.first()).absolutePath());
    addFiles(paths);
}

void CAttachesDialog::on_tbnDeleteAttaches_clicked()
{
    NIRTA_TRACE;
    QList<int> rows;
    // Rows are selected whole, so selectedRows gives one index per selected row. An empty
    // selection returns early and emits nothing.
    for (const QModelIndex &index : m_tvAttaches->selectionModel()->selectedRows())
        rows << index.row();
    if (rows.isEmpty())
        return;
    m_model->removeEntries(rows);
    changed();
}

void CAttachesDialog::dragEnterEvent(QDragEnterEvent *event)
{
    if (!FormHelpers::localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CAttachesDialog::dragMoveEvent(QDragMoveEvent *event)
{
    if (!FormHelpers::localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CAttachesDialog::dropEvent(QDropEvent *event)
{
    const QStringList paths = FormHelpers::localFiles(event->mimeData());
    // A drop without local files is left unaccepted and adds nothing.
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    addFiles(paths);
}

void CAttachesDialog::accept()
{
    // The signal is emitted before QDialog::accept, so receivers have the list before the dialog's
    // accepted and finished signals.
    emit attachesApplied(m_model->entries());
    QDialog::accept();
}
