#pragma once

#include "journalsprint/printingsource.h"

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPageSize>
#include <QRectF>
#include <QVector>
#include <functional>
#include <memory>

class QFontMetrics;
class QPainter;

// How the pages look: paper, margins, font and the printed columns.
struct PageSettings
{
    QPageSize::PageSizeId paper = QPageSize::A4;
    bool landscape = true;
    QMarginsF marginsMm{10, 10, 10, 10};
    int fontSize = 8; // points
    bool alternateRows = true;
    QList<int> columns; // the snapshot's columns to print, in order
    QList<double> proportions; // each printed column's share of the table width
};

// Lays the snapshot's rows out on pages and paints them. It works in its own units of
// 1/300 inch whatever the device, so that the page breaks found for the preview are the
// page breaks printed; the painter is scaled to the device. Uses no widget and no model:
// the rendering thread runs it.
class CPrintLayout
{
public:
    static constexpr double unitsPerInch = 300.0;

    CPrintLayout(std::shared_ptr<const PrintingSnapshot> snapshot, const PageSettings &settings);

    const PageSettings &settings() const { return m_settings; }
    const PrintingSnapshot &snapshot() const { return *m_snapshot; }
    // The paper in layout units.
    QSizeF pageSize() const { return m_page.size(); }

    // Breaks the rows into pages. The callback is told the rows and pages done so far and
    // stops the work by returning false; the result is then false.
    bool layout(const std::function<bool(int rowsDone, int pages)> &progress = nullptr);
    bool isComplete() const { return m_complete; }
    int pageCount() const { return m_pageStarts.size(); }

    // Paints one page (0-based) at the painter's origin, in layout units: scale the painter
    // by the device's dots per inch over unitsPerInch first. pagesText fills the page-count
    // line of the heading.
    void paintPage(QPainter *painter, int page, const QString &pagesText) const;

    static QString manualTextSplit(const QString &text, int width, const QFontMetrics &metrics);

private:
    struct Row
    {
        QStringList cells; // each split into lines
        int depth = 0;
        double height = 0;
    };

    QFont font(bool bold = false, double scale = 1.0) const;
    Row splitRow(const QStringList &cells, int depth) const;
    double headingHeight() const;
    QStringList headingLines(const QString &pagesText) const;
    void paintRow(QPainter *painter, const Row &row, double y, bool header, bool shaded) const;

    std::shared_ptr<const PrintingSnapshot> m_snapshot;
    PageSettings m_settings;
    QRectF m_page;
    QRectF m_content;
    QVector<double> m_columnX; // left edges, and the right edge last
    double m_padding = 0;
    double m_indent = 0;
    double m_footer = 0;
    Row m_header;
    QVector<Row> m_rows;
    QVector<int> m_pageStarts;
    bool m_complete = false;
};
