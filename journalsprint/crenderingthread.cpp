/*
 * Runs the layout on this thread and draws page 1 early, with an estimated page count, once the
 * layout reports a second page. It then draws pages 2 onward, redraws page 1 with the real count,
 * stores the layout under the mutex and emits renderingDone. Each page is painted into an image at
 * previewDpi and written as a PNG named by its 1-based number. The first failed write stops the
 * work, and its message goes out with zero pages. An interruption returns with no renderingDone
 * and no stored result.
 */
#include "journalsprint/crenderingthread.h"

#include "core/log.h"
#include "journalsprint/cprintingpreviewdialog.h"

#include <QFile>
#include <QImage>
#include <QPainter>

namespace {
const QString category = QStringLiteral("CRenderingThread");
}

// QThread(dialog) makes the dialog the parent of this thread object. The snapshot, settings and
// directory are taken here, on the dialog's thread, before run() starts.
CRenderingThread::CRenderingThread(CPrintingPreviewDialog *dialog)
    : QThread(dialog), m_snapshot(dialog->snapshot()), m_settings(dialog->pageSettings()), m_dir(dialog->renderDir())
{
}

std::shared_ptr<const CPrintLayout> CRenderingThread::result() const
{
    // result() is called from other threads while run() assigns m_result at its end, so both sides
    // take the mutex.
    QMutexLocker lock(&m_mutex);
    return m_result;
}

QString CRenderingThread::pageFile(const QDir &dir, int page)
{
    return dir.filePath(QStringLiteral("%1.png").arg(page));
}

QString CRenderingThread::renderPage(const CPrintLayout &layout, int page, const QString &pagesText) const
{
    // At 110 dpi a layout unit is 110/300 ≈ 0.367 pixels. An A4 landscape page of about 3508×2480
    // units therefore becomes an image of about 1286×909 pixels.
    const double scale = previewDpi / CPrintLayout::unitsPerInch;
    const QSize pixels = (layout.pageSize() * scale).toSize();
    QImage image(pixels, QImage::Format_RGB32);
    // RGB32 has no alpha channel, so the image is filled white as the paper before anything is
    // painted.
    image.fill(Qt::white);
    {
        // The painter lives in this block, so painting has ended before the image is saved below.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.scale(scale, scale);
        layout.paintPage(&painter, page, pagesText);
    }
    // page is 0-based here and the file name is 1-based, so page 0 becomes "1.png", matching the
    // numbers pageRendered reports.
    const QString path = pageFile(m_dir, page + 1);
    QFile file(path);
    // Truncate replaces an earlier image of the same page. This matters for page 1, which is
    // written twice.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.save(&file, "PNG")) {
        const QString text = page == 0
                                 ? QStringLiteral("Ошибка подготовки данных к печати: не удалось открыть файл первой "
                                                  "страницы для записи %1. %2")
                                 : QStringLiteral("Ошибка подготовки данных к печати: не удалось открыть файл для "
                                                  "записи %1. %2");
        const QString error = text.arg(path, file.errorString());
        Global::log(category, error);
        return error;
    }
    // An empty string means success; callers test error.isEmpty().
    return QString();
}

void CRenderingThread::run()
{
    auto layout = std::make_shared<CPrintLayout>(m_snapshot, m_settings);
    const int rows = m_snapshot->rows.size();
    bool firstShown = false;
    QString error;
    int lastEstimate = -1;
    // The callback runs inside layout() on this thread. Returning false stops the layout, and
    // complete is then false.
    const bool complete = layout->layout([&](int done, int pages) {
        if (isInterruptionRequested())
            return false;
        // Extrapolates the pages so far to all rows, rounding up. For example, 3 pages after 1200
        // of 5000 rows gives (15000 + 1199) / 1200 = 13. qint64 keeps pages × rows from
        // overflowing int.
        const int estimate = done > 0 ? int((qint64(pages) * rows + done - 1) / done) : pages;
        if (!firstShown && pages >= 2) {
            firstShown = true;
            error = renderPage(*layout, 0, QStringLiteral("примерно %1").arg(estimate));
            if (error.isEmpty())
                emit pageRendered(1);
        }
        if (estimate != lastEstimate) {
            lastEstimate = estimate;
            emit pagesCounting(estimate);
        }
        // A failed first-page write stops the layout as well.
        return error.isEmpty();
    });
    // An incomplete layout means either an interruption, which returns silently, or a write error,
    // which is reported.
    if (!complete) {
        if (!error.isEmpty())
            emit renderingDone(0, error);
        return;
    }
    const int pages = layout->pageCount();
    // Starts at 1 because page 0 has already been drawn. The loop stops at the first write error.
    for (int page = 1; page < pages && error.isEmpty(); ++page) {
        if (isInterruptionRequested())
            return;
        error = renderPage(*layout, page, QString::number(pages));
        if (error.isEmpty())
            emit pageRendered(page + 1);
    }
    // Page 0 is drawn again with the exact count in place of the estimate, and pageRendered(1) is
    // emitted again so the view reloads it.
    if (error.isEmpty())
        error = renderPage(*layout, 0, QString::number(pages));
    if (error.isEmpty())
        emit pageRendered(1);
    {
        // The layout is stored even when a page write failed.
        QMutexLocker lock(&m_mutex);
        m_result = layout;
    }
    // The page count is reported only when every write succeeded.
    emit renderingDone(error.isEmpty() ? pages : 0, error);
}
