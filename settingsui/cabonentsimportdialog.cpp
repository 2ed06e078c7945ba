/*
 * Shows the abonents of a loaded book through an import filter with check boxes, sorted by name,
 * and hands the checked rows back as indexes of that book. The filter's checkedChanged signal
 * drives checkedChanged(), which keeps Apply enabled only while something is checked and keeps the
 * "all" box in step with the checks. Header state and window size are restored in the constructor
 * and saved in done(), so they are kept whether the dialog is applied or cancelled.
 */
#include "settingsui/cabonentsimportdialog.h"

#include "ui_cabonentsimportdialog.h"

#include "abonents/cabonentsviewfilters.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"

#include <QHeaderView>
#include <QPushButton>

CAbonentsImportDialog::CAbonentsImportDialog(CAbonentsModel *model, QWidget *parent)
    : QDialog(parent), ui(new Ui::CAbonentsImportDialog), m_filter(new CAbonentsImportFilter(this))
{
    NIRTA_TRACE;
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/import.png")));
    QPushButton *apply = ui->buttonBox->button(QDialogButtonBox::Apply);
    apply->setText(QStringLiteral("Применить"));
    apply->setDefault(true);
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    // Apply has the apply role, and the button box emits accepted() only for accept-role buttons,
    // so the button's own clicked signal is wired to accept().
    connect(apply, &QPushButton::clicked, this, &CAbonentsImportDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &CAbonentsImportDialog::reject);

    m_filter->setSourceModel(model);
    ui->tvAbonents->setModel(m_filter);
    ui->tvAbonents->sortByColumn(CAbonentsModel::NameColumn, Qt::AscendingOrder);
    ui->tvAbonents->header()->restoreState(Keys::abonentsImportHeader.value());
    connect(m_filter, &CAbonentsImportFilter::checkedChanged, this, &CAbonentsImportDialog::checkedChanged);
    // Run once here so Apply starts disabled and the "all" box matches the filter's checks before
    // the first signal arrives.
    checkedChanged();

    const QSize stored = Keys::abonentsImportSize.value().toSize();
    const QPoint at = parent ? parent->geometry().center() : QPoint();
    // The stored size is used when valid, otherwise the form's own size; either is fitted around
    // the parent's centre.
    resize(Global::fitOnScreen(stored.isValid() ? stored : size(), at));
}

CAbonentsImportDialog::~CAbonentsImportDialog() = default;

QModelIndexList CAbonentsImportDialog::checkedIndexes() const
{
    return m_filter->checkedSourceIndexes();
}

void CAbonentsImportDialog::done(int result)
{
    Keys::abonentsImportHeader.set(ui->tvAbonents->header()->saveState());
    Keys::abonentsImportSize.set(size());
    QDialog::done(result);
}

void CAbonentsImportDialog::on_leFilter_textChanged(const QString &text)
{
    m_filter->setFilterFixedString(text);
}

void CAbonentsImportDialog::on_chbxAll_toggled(bool checked)
{
    m_filter->setCheckAll(checked);
}

void CAbonentsImportDialog::checkedChanged()
{
    const int checked = m_filter->checkedCount();
    ui->buttonBox->button(QDialogButtonBox::Apply)->setEnabled(checked > 0);
    // The count compares against the source book's rows, not the rows the text filter leaves: with
    // 5 abonents and 5 checked the box is on, with 3 checked it is off, and with an empty book (0
    // of 0) it stays off because checked must be above zero.
    const int all = m_filter->sourceModel() ? m_filter->sourceModel()->rowCount() : 0;
    // Without the blocker, setChecked would fire on_chbxAll_toggled, and setCheckAll would rewrite
    // every check to match the box.
    const QSignalBlocker blocker(ui->chbxAll);
    ui->chbxAll->setChecked(checked > 0 && checked == all);
}
