/*
 * Builds a print preview from a snapshot of the displayed journal. The paper, margins, font size
 * and column header set the PageSettings, and every change to them calls resetRender. resetRender
 * stops the current CRenderingThread, empties the render directory and starts a fresh thread. That
 * thread's reports raise the page spin box's maximum, reload the selected page's PNG and give the
 * final count. Options are written to settings as they change and read back at the next opening,
 * with the column layout kept per journal kind. Printing and PDF saving both go through printTo,
 * which reuses the thread's layout when its paper and orientation match the printer's and lays out
 * again otherwise.
 */
#include "journalsprint/cprintingpreviewdialog.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "journalsprint/crenderingthread.h"
#include "journalsprint/printdialoghook.h"
#include "ui_cprintingpreviewdialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QProgressDialog>
#include <QStandardItemModel>
#include <QTimer>

namespace {

const QString category = QStringLiteral("CPrintingPreviewDialog");

// The order here is the order of the paper combo box, whose item data is the PageSizeId.
const QPageSize::PageSizeId papers[] = {QPageSize::A4, QPageSize::A3, QPageSize::A5, QPageSize::Letter,
                                        QPageSize::Legal};

} // namespace

CPrintingPreviewDialog::CPrintingPreviewDialog(const PrintingSource &source, QWidget *parent)
    : QDialog(parent), ui(new Ui::CPrintingPreviewDialog),
      m_snapshot(std::make_shared<PrintingSnapshot>(JournalsPrint::takeSnapshot(source))),
      m_renderDir(Global::journalsRenderDir(Global::currentSecrecyLevel()))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Предварительный просмотр: %1").arg(m_snapshot->title));
    // Its buttons are at the bottom: the dialog never reaches past a small screen.
    resize(Global::fitOnScreen(size(), parent ? parent->window()->geometry().center() : QPoint()));

    for (QPageSize::PageSizeId paper : papers)
        ui->cbxPaper->addItem(QPageSize::name(paper), int(paper));
    const int paperIndex = ui->cbxPaper->findData(Keys::printingPaperSize.value());
    // findData gives -1 for a saved id that is not in the list, and qMax turns that into index 0,
    // which is A4.
    ui->cbxPaper->setCurrentIndex(qMax(0, paperIndex));
    ui->chbxLandscape->setChecked(Keys::printingLandscape.value());
    ui->sbLeft->setValue(Keys::printingTabLeft.value());
    ui->sbRight->setValue(Keys::printingTabRight.value());
    ui->sbTop->setValue(Keys::printingTabTop.value());
    ui->sbBottom->setValue(Keys::printingTabBottom.value());
    ui->lbFontSize->setText(QString::number(Keys::printingSizeText.value()));
    setUpColumns(source);

    connect(ui->cbxPaper, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CPrintingPreviewDialog::updateProperties);
    connect(ui->chbxLandscape, &QCheckBox::toggled, this, &CPrintingPreviewDialog::updateProperties);
    for (QSpinBox *box : {ui->sbLeft, ui->sbRight, ui->sbTop, ui->sbBottom})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, &CPrintingPreviewDialog::updateProperties);
    connect(ui->sbPage, qOverload<int>(&QSpinBox::valueChanged), this, &CPrintingPreviewDialog::showPage);
    connect(ui->wPreview, &QWidget::customContextMenuRequested, this, &CPrintingPreviewDialog::previewContextMenu);

    // Dragging a column border resizes many times a second; render once it rests.
    m_resizeTimer = new QTimer(this);
    m_resizeTimer->setSingleShot(true);
    m_resizeTimer->setInterval(400);
    // Each resize restarts this single-shot timer, so the save and the new render run once 400 ms
    // pass with no further resize.
    connect(m_resizeTimer, &QTimer::timeout, this, [this] {
        saveColumns();
        resetRender();
    });

    // Until this point updateProperties and sectionResized ignore their signals, so building the
    // dialog neither rewrites the settings nor schedules renders. The one initial render starts on
    // the next line.
    m_loading = false;
    resetRender();
}

CPrintingPreviewDialog::~CPrintingPreviewDialog() { stopRendering(); }

CSetting<QByteArray> &CPrintingPreviewDialog::headerSetting() const
{
    // Each journal kind keeps its own saved column state. Statistics, and any value outside the
    // listed cases, falls to the statistics key.
    switch (m_snapshot->kind) {
    case JournalKind::Input:
        return Keys::printingInputHeader;
    case JournalKind::Output:
        return Keys::printingOutputHeader;
    case JournalKind::Transit:
        return Keys::printingTransitHeader;
    case JournalKind::Actions:
        return Keys::printingActionHeader;
    case JournalKind::Statistics:
        break;
    }
    return Keys::printingStatisticsHeader;
}

void CPrintingPreviewDialog::setUpColumns(const PrintingSource &source)
{
    const int columns = m_snapshot->headers.size();
    // The model has columns but no rows: it only supplies labels to the header view, which stands
    // alone as the column editor above the preview.
    m_columnsModel = new QStandardItemModel(0, columns, this);
    m_columnsModel->setHorizontalHeaderLabels(m_snapshot->headers);
    m_header = new QHeaderView(Qt::Horizontal, ui->wColumns);
    m_header->setObjectName(QStringLiteral("hvColumns"));
    m_header->setModel(m_columnsModel);
    m_header->setStretchLastSection(false);
    m_header->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *layout = new QHBoxLayout(ui->wColumns);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_header);
    // The container is fixed to the header's own height, so it shows the single header line and
    // nothing more.
    ui->wColumns->setFixedHeight(m_header->sizeHint().height());

    const QByteArray state = headerSetting().value();
    // The saved state is dropped when it is empty, fails to restore, has a different column count
    // from this journal, or hides every column. In that case widths and visibility come from the
    // displayed table, with 100 used for a width that is missing or not positive.
    if (state.isEmpty() || !m_header->restoreState(state) || m_header->count() != columns
        || m_header->hiddenSectionCount() == columns) {
        for (int column = 0; column < columns; ++column) {
            const int width = source.columnWidths.value(column, 100);
            m_header->resizeSection(column, width > 0 ? width : 100);
            m_header->setSectionHidden(column, source.hiddenColumns.value(column, false));
        }
        // If the table itself hid every column, the first one is shown so that a page keeps at
        // least one column.
        if (m_header->hiddenSectionCount() == columns && columns > 0)
            m_header->setSectionHidden(0, false);
    }
    connect(m_header, &QHeaderView::sectionResized, this, &CPrintingPreviewDialog::sectionResized);
    connect(m_header, &QWidget::customContextMenuRequested, this, &CPrintingPreviewDialog::headerContextMenu);
}

void CPrintingPreviewDialog::saveColumns() { headerSetting().set(m_header->saveState()); }

void CPrintingPreviewDialog::setRenderDir(const QDir &dir)
{
    m_renderDir = dir;
    resetRender();
}

PageSettings CPrintingPreviewDialog::pageSettings() const
{
    PageSettings settings;
    settings.paper = QPageSize::PageSizeId(ui->cbxPaper->currentData().toInt());
    settings.landscape = ui->chbxLandscape->isChecked();
    // QMarginsF takes left, top, right, bottom, which is not the order the spin boxes are read in
    // above.
    settings.marginsMm = QMarginsF(ui->sbLeft->value(), ui->sbTop->value(), ui->sbRight->value(), ui->sbBottom->value());
    settings.fontSize = Keys::printingSizeText.value();
    settings.alternateRows = Keys::printingAlternativeRowColor.value();
    // Columns are collected in visual order, so dragging a header section moves the printed
    // column. Hidden sections are left out.
    for (int visual = 0; visual < m_header->count(); ++visual) {
        const int column = m_header->logicalIndex(visual);
        if (!m_header->isSectionHidden(column))
            settings.columns << column;
    }
    settings.proportions = calcSectionProportions();
    return settings;
}

// Gives each visible section's share of the total visible width, in the same visual order as
// pageSettings' columns, so entry i belongs to settings.columns[i]. A size below 1 counts as 1.
// For example, widths 100 and 300 give 0.25 and 0.75. With no visible column the list is empty and
// nothing is divided.
QList<double> CPrintingPreviewDialog::calcSectionProportions() const
{
    QList<double> sizes;
    double total = 0;
    for (int visual = 0; visual < m_header->count(); ++visual) {
        const int column = m_header->logicalIndex(visual);
        if (m_header->isSectionHidden(column))
            continue;
        sizes << qMax(1, m_header->sectionSize(column));
        total += sizes.last();
    }
    for (double &size : sizes)
        size /= total;
    return sizes;
}

QString CPrintingPreviewDialog::manualTextSplit(QString text, int width, const QFontMetrics &metrics) const
{
    return CPrintLayout::manualTextSplit(text, width, metrics);
}

bool CPrintingPreviewDialog::isRendering() const { return m_thread && m_thread->isRunning(); }

QString CPrintingPreviewDialog::pagesText() const { return ui->lbPages->text(); }

void CPrintingPreviewDialog::updateProperties()
{
    if (m_loading)
        return;
    Keys::printingPaperSize.set(ui->cbxPaper->currentData().toInt());
    Keys::printingLandscape.set(ui->chbxLandscape->isChecked());
    Keys::printingTabLeft.set(ui->sbLeft->value());
    Keys::printingTabRight.set(ui->sbRight->value());
    Keys::printingTabTop.set(ui->sbTop->value());
    Keys::printingTabBottom.set(ui->sbBottom->value());
    resetRender();
}

void CPrintingPreviewDialog::on_tbnInc_clicked()
{
    // The font size is held between 4 and 30. A click at the limit stores the same size again and
    // still starts a new render.
    const int size = qMin(30, Keys::printingSizeText.value() + 1);
    Keys::printingSizeText.set(size);
    ui->lbFontSize->setText(QString::number(size));
    resetRender();
}

void CPrintingPreviewDialog::on_tbnDec_clicked()
{
    const int size = qMax(4, Keys::printingSizeText.value() - 1);
    Keys::printingSizeText.set(size);
    ui->lbFontSize->setText(QString::number(size));
    resetRender();
}

void CPrintingPreviewDialog::sectionResized(int, int, int)
{
    // Resizes made while the dialog is still loading its saved state are neither saved nor
    // rendered.
    if (!m_loading)
        m_resizeTimer->start();
}

void CPrintingPreviewDialog::headerContextMenu(const QPoint &pos)
{
    QMenu menu(this);
    // Actions are built in logical column order with their header labels. The menu lives on the
    // stack, so its actions and their connections end when exec returns, after any toggle has
    // already run columnsChecked.
    for (int column = 0; column < m_header->count(); ++column) {
        QAction *action = menu.addAction(m_snapshot->headers.value(column));
        action->setCheckable(true);
        action->setChecked(!m_header->isSectionHidden(column));
        action->setData(column);
        connect(action, &QAction::toggled, this, &CPrintingPreviewDialog::columnsChecked);
    }
    menu.exec(m_header->mapToGlobal(pos));
}

void CPrintingPreviewDialog::columnsChecked(bool checked)
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const int column = action->data().toInt();
    // The last printed column stays: a page of no columns prints nothing.
    if (!checked && m_header->count() - m_header->hiddenSectionCount() <= 1)
        return;
    m_header->setSectionHidden(column, !checked);
    saveColumns();
    resetRender();
}

void CPrintingPreviewDialog::previewContextMenu(const QPoint &pos)
{
    const bool on = Keys::printingAlternativeRowColor.value();
    QMenu menu(this);
    QAction *action = menu.addAction(on ? QStringLiteral("Выключить чередование подсветки строк")
                                        : QStringLiteral("Включить чередование подсветки строк"));
    // on is captured when the menu opens, so the action always stores the opposite of the state
    // that its text names.
    connect(action, &QAction::triggered, this, [this, on] {
        Keys::printingAlternativeRowColor.set(!on);
        resetRender();
    });
    menu.exec(ui->wPreview->mapToGlobal(pos));
}

void CPrintingPreviewDialog::clearRenderDir()
{
    // Only PNG files at the top level of the render directory are removed; any other files stay.
    const QStringList pages = m_renderDir.entryList({QStringLiteral("*.png")}, QDir::Files);
    for (const QString &page : pages)
        m_renderDir.remove(page);
}

void CPrintingPreviewDialog::resetRender()
{
    // The old thread is stopped first so that no running thread writes pages while they are
    // deleted. mkpath creates a render directory that does not exist yet.
    stopRendering();
    QDir().mkpath(m_renderDir.absolutePath());
    clearRenderDir();
    m_pages = 0;
    m_estimate = 0;
    ui->wPreview->clear();
    // The page range shrinks back to one page and then grows in onPageRendered as pages arrive.
    ui->sbPage->setMaximum(1);
    ui->lbPages->setText(QStringLiteral("Ведется подсчет количества страниц: примерно %1").arg(1));
    // Connections are made per thread, so disconnect(this) in stopRendering cuts all three
    // together.
    m_thread = new CRenderingThread(this);
    connect(m_thread, &CRenderingThread::pagesCounting, this, &CPrintingPreviewDialog::onPagesCounting);
    connect(m_thread, &CRenderingThread::pageRendered, this, &CPrintingPreviewDialog::onPageRendered);
    connect(m_thread, &CRenderingThread::renderingDone, this, &CPrintingPreviewDialog::onRenderingDone);
    m_thread->start(QThread::LowPriority);
}

void CPrintingPreviewDialog::stopRendering()
{
    if (!m_thread)
        return;
    m_thread->disconnect(this);
    m_thread->requestInterruption();
    // The flag is reset on each stop, so it reports only the latest one: it is set only when the
    // wait times out and the thread has to be terminated.
    m_terminated = false;
    if (!m_thread->wait(renderStopWaitMs)) {
        Global::log(category, QStringLiteral("Поток рендера не завершился вовремя и будет завершен принудительно"));
        m_thread->terminate();
        m_thread->wait();
        m_terminated = true;
    }
    // The thread is deleted here even though it has the dialog as its parent, and the pointer is
    // cleared so isRendering and the report slots see no thread.
    delete m_thread;
    m_thread = nullptr;
}

void CPrintingPreviewDialog::done(int result)
{
    // Closing by accept or reject stops the rendering before the dialog finishes.
    stopRendering();
    QDialog::done(result);
}

// A report the thread posted before it was replaced arrives after it is gone: only the
// current thread's reports count.
void CPrintingPreviewDialog::onPagesCounting(int estimate)
{
    if (sender() != m_thread || !m_thread)
        return;
    m_estimate = estimate;
    ui->lbPages->setText(QStringLiteral("Ведется подсчет количества страниц: примерно %1").arg(estimate));
}

void CPrintingPreviewDialog::onPageRendered(int page)
{
    if (sender() != m_thread || !m_thread)
        return;
    // The spin box grows as pages arrive, so the operator can browse before the count is final.
    // Only the page currently selected is reloaded.
    if (page > ui->sbPage->maximum())
        ui->sbPage->setMaximum(page);
    if (page == ui->sbPage->value())
        showPage(page);
    emit pageShown(page);
}

void CPrintingPreviewDialog::onRenderingDone(int pages, const QString &error)
{
    if (sender() != m_thread || !m_thread)
        return;
    if (!error.isEmpty()) {
        ui->lbPages->setText(error);
        Global::warningBox(this, error);
    } else {
        m_pages = pages;
        ui->lbPages->setText(QStringLiteral("Общее количество страниц: %1").arg(pages));
        // A rendering of zero pages still leaves the page spin box a maximum of 1.
        ui->sbPage->setMaximum(qMax(1, pages));
        showPage(ui->sbPage->value());
    }
    emit renderingFinished(pages, error);
}

void CPrintingPreviewDialog::showPage(int page)
{
    // A page that is not rendered yet fails to load and leaves the preview empty until
    // onPageRendered reloads it.
    ui->wPreview->loadPage(CRenderingThread::pageFile(m_renderDir, page));
}

void CPrintingPreviewDialog::applyPageSettings(QPrinter *printer) const
{
    const PageSettings settings = pageSettings();
    // With a full page and zero printer margins, the painter's origin is the corner of the paper,
    // and the margins come only from the layout's content rectangle.
    printer->setFullPage(true);
    printer->setPageLayout(QPageLayout(QPageSize(settings.paper),
                                       settings.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                       QMarginsF(0, 0, 0, 0)));
}

QString CPrintingPreviewDialog::printTo(QPrinter *printer, bool *completed)
{
    if (completed)
        *completed = false;
    PageSettings settings = pageSettings();
    const QPageLayout chosen = printer->pageLayout();
    // The printer dialog may have changed the paper or the orientation, and the printer's choice
    // wins. A custom size has no id for the layout, so the preview's paper is kept in that case.
    settings.paper = chosen.pageSize().id();
    settings.landscape = chosen.orientation() == QPageLayout::Landscape;
    if (settings.paper == QPageSize::Custom)
        settings.paper = pageSettings().paper;

    QProgressDialog progress(QStringLiteral("Сохранение"), QStringLiteral("Отмена"), 0,
                             qMax(1, m_snapshot->rows.size()), this);
    progress.setWindowTitle(QStringLiteral("Рендер"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);

    // The preview's layout serves when the operator kept its paper; otherwise lay out anew
    // here, keeping the window alive between rows.
    std::shared_ptr<const CPrintLayout> layout = m_thread && m_pages > 0 ? m_thread->result() : nullptr;
    if (!layout || layout->settings().paper != settings.paper || layout->settings().landscape != settings.landscape) {
        auto fresh = std::make_shared<CPrintLayout>(m_snapshot, settings);
        // Events are processed between batches of rows so the window stays responsive. Returning
        // false on cancel stops the layout, and the call then returns an empty text with
        // *completed still false.
        const bool complete = fresh->layout([&progress](int done, int) {
            progress.setValue(done);
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        });
        if (!complete)
            return QString();
        layout = fresh;
    }

    QPainter painter;
    if (!painter.begin(printer)) {
        Global::log(category, QStringLiteral("Ошибка печати(ошибка в функции QPainter painter.begin())"));
        return QStringLiteral("Ошибка печати");
    }
    const int pages = layout->pageCount();
    // Layout coordinates are in CPrintLayout units, unitsPerInch to the inch. Scaling by the
    // printer's dots per inch over that figure maps them onto device pixels.
    const double scale = printer->resolution() / CPrintLayout::unitsPerInch;
    progress.setRange(0, pages);
    // Every page after the first opens with newPage. The total count is passed in for the
    // page-count line of page one's heading.
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            printer->newPage();
        painter.save();
        painter.scale(scale, scale);
        layout->paintPage(&painter, page, QString::number(pages));
        painter.restore();
        progress.setValue(page + 1);
        if (progress.wasCanceled()) {
            // A cancel while painting aborts the print job and, like a cancelled layout, returns
            // no error text and leaves *completed false.
            printer->abort();
            painter.end();
            return QString();
        }
    }
    painter.end();
    if (completed)
        *completed = true;
    return QString();
}

void CPrintingPreviewDialog::on_pbPrint_clicked()
{
    QPrinter printer(QPrinter::HighResolution);
    applyPageSettings(&printer);
    if (!Global::choosePrinter(this, &printer))
        return;
    const QString error = printTo(&printer);
    if (!error.isEmpty())
        Global::warningBox(this, error);
}

void CPrintingPreviewDialog::on_pbnPdf_clicked()
{
    // The suggested file name is the journal title and today's date, placed in the folder that was
    // used last.
    const QString name = QStringLiteral("%1 от %2.pdf")
                             .arg(m_snapshot->title, QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
    const QString start = QDir(Global::dialogStartFolder(Keys::printingLastPath.value())).filePath(name);
    const QString fileName = Global::chooseSaveFile(this, QStringLiteral("Укажите имя файла для сохранения"), start,
                                                    QStringLiteral("Файлы PDF (*.pdf);;Все файлы (*)"));
    if (fileName.isEmpty())
        return;
    Keys::printingLastPath.set(QFileInfo(fileName).absolutePath());
    // The file is opened and closed once before rendering, so a path that cannot be written is
    // reported before any rendering work starts.
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        Global::log(category, QStringLiteral("Ошибка: %1").arg(file.errorString()));
        Global::warningBox(this, QStringLiteral("Ошибка: %1").arg(file.errorString()));
        return;
    }
    file.close();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(fileName);
    applyPageSettings(&printer);
    bool completed = false;
    const QString error = printTo(&printer, &completed);
    if (!error.isEmpty())
        Global::warningBox(this, QStringLiteral("Ошибка: %1").arg(error));
    else if (completed)
        emit pdfSaved(fileName);
}

void CPrintingPreviewDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs after the base class has shown the window, so its final geometry is known when it is
    // moved onto the screen.
    Global::keepOnScreen(this);
}
