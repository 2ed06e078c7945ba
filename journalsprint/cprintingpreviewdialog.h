#pragma once

#include "journalsprint/cprintlayout.h"
#include "journalsprint/printingsource.h"

#include <QDialog>
#include <QDir>
#include <memory>

template <class T> class CSetting;
class CRenderingThread;
class QFontMetrics;
class QHeaderView;
class QPrinter;
class QStandardItemModel;
class QTimer;

namespace Ui {
class CPrintingPreviewDialog;
}

// The print preview of the journals page: the displayed journal's rows laid out on pages
// that a background thread renders, with paper, margins, font size and columns chosen
// here (and kept in ui.ini), printing through the system's dialog and saving as PDF.
class CPrintingPreviewDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CPrintingPreviewDialog(const PrintingSource &source, QWidget *parent = nullptr);
    ~CPrintingPreviewDialog() override;

protected:
    void showEvent(QShowEvent *event) override;

public:

    std::shared_ptr<const PrintingSnapshot> snapshot() const { return m_snapshot; }
    PageSettings pageSettings() const;
    QDir renderDir() const { return m_renderDir; }
    // Tests render elsewhere than the installation's data directory.
    void setRenderDir(const QDir &dir);

    QString manualTextSplit(QString text, int width, const QFontMetrics &metrics) const;
    QList<double> calcSectionProportions() const;

    bool isRendering() const;
    int pageCount() const { return m_pages; }
    QString pagesText() const;
    // Whether the last stop of the rendering thread had to terminate it.
    bool renderingWasTerminated() const { return m_terminated; }
    // How long closing waits for the rendering thread before it terminates it.
    static constexpr int renderStopWaitMs = 3000;

    // Paints the document on a printer (or PDF writer) with a progress dialog. Empty on
    // success, otherwise the error text; a cancelled run is no error, and leaves *completed
    // false.
    QString printTo(QPrinter *printer, bool *completed = nullptr);

public slots:
    void on_pbPrint_clicked();
    void on_pbnPdf_clicked();
    void on_tbnInc_clicked();
    void on_tbnDec_clicked();
    void columnsChecked(bool checked);
    void sectionResized(int logicalIndex, int oldSize, int newSize);
    void previewContextMenu(const QPoint &pos);
    void headerContextMenu(const QPoint &pos);
    void updateProperties();
    void resetRender();
    void done(int result) override;

signals:
    // After each page the rendering thread finishes, and at the end of the rendering.
    void pageShown(int page);
    void renderingFinished(int pages, const QString &error);
    // The whole document is written to this PDF file.
    void pdfSaved(const QString &fileName);

private slots:
    void onPagesCounting(int estimate);
    void onPageRendered(int page);
    void onRenderingDone(int pages, const QString &error);
    void showPage(int page);

private:
    void setUpColumns(const PrintingSource &source);
    void saveColumns();
    void stopRendering();
    void clearRenderDir();
    void applyPageSettings(QPrinter *printer) const;
    CSetting<QByteArray> &headerSetting() const;

    std::unique_ptr<Ui::CPrintingPreviewDialog> ui;
    std::shared_ptr<const PrintingSnapshot> m_snapshot;
    QStandardItemModel *m_columnsModel = nullptr;
    QHeaderView *m_header = nullptr;
    QTimer *m_resizeTimer = nullptr;
    CRenderingThread *m_thread = nullptr;
    QDir m_renderDir;
    int m_pages = 0;
    int m_estimate = 0;
    bool m_terminated = false;
    bool m_loading = true;
};
