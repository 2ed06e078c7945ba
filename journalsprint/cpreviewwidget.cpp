/*
 * Shows one rendered page image centred in the widget, scaled to fit with its aspect ratio kept,
 * over a background colour read from settings. setPage, loadPage and clear all replace the image
 * and schedule a repaint. The scaling is done in paintEvent, so resizing the widget rescales the
 * page on the next paint.
 */
#include "journalsprint/cpreviewwidget.h"

#include "core/settingskeys.h"

#include <QPainter>

CPreviewWidget::CPreviewWidget(QWidget *parent) : QWidget(parent)
{
    m_background = QColor(Keys::printingRenderBackgroundColor.value());
    // An unset or unparsable setting gives an invalid colour, and light grey is used instead.
    if (!m_background.isValid())
        m_background = QColor(0xdd, 0xdd, 0xdd);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setMinimumSize(200, 150);
}

void CPreviewWidget::setPage(const QImage &page)
{
    m_page = page;
    update();
}

bool CPreviewWidget::loadPage(const QString &path)
{
    QImage image;
    const bool ok = image.load(path, "PNG");
    setPage(image);
    return ok;
}

void CPreviewWidget::clear() { setPage(QImage()); }

void CPreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    if (m_page.isNull())
        return;
    const int margin = 8;
    const QSize room = size() - QSize(2 * margin, 2 * margin);
    // A widget no wider or taller than the two margins leaves no room, so only the background is
    // painted.
    if (room.width() <= 0 || room.height() <= 0)
        return;
    const QSize shown = m_page.size().scaled(room, Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter.fillRect(target.translated(3, 3), QColor(0, 0, 0, 60));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_page);
}
