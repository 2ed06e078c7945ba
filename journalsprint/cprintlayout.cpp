/*
 * Lays out journal rows on pages in device-independent units, unitsPerInch to the inch, and paints
 * them. The constructor fixes the page and content rectangles from the paper and margins, divides
 * the content width among the chosen columns by their proportions, and wraps the header. layout()
 * then wraps each row's cells, indenting the first column by depth, and records the row at which
 * each page starts. The heading takes room on page one only. paintPage draws one page from those
 * starts, and manualTextSplit does the word wrapping and hyphenation for every cell.
 */
#include "journalsprint/cprintlayout.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

// There are 25.4 mm to the inch. For example, 25.4 mm converts to exactly unitsPerInch units.
double mmToUnits(double mm) { return mm / 25.4 * CPrintLayout::unitsPerInch; }

const QString &vowels()
{
    static const QString text = QStringLiteral("аоиеыуяюэёьъАОИЕЫУЯЮЭЁЬЪaoiueqAOIUEQ");
    return text;
}

bool isVowel(QChar c) { return vowels().contains(c); }
bool isConsonant(QChar c) { return c.isLetter() && !isVowel(c); }

// The longest head of the word that fits after lead with its hyphen. Strict: only after a
// vowel followed by a consonant, leaving at least two letters on each side.
int breakPoint(const QString &word, const QString &lead, int width, const QFontMetrics &metrics, bool strict)
{
    // The longest head is tried first, so k counts down. Non-strict mode accepts any head of at
    // least one letter, and 0 means no head fits. For example, in strict mode "слово" can break
    // only at k = 3 ("сло-"): k = 4 leaves one letter, and at k = 2 the letter before the break is
    // not a vowel.
    for (int k = word.size() - 1; k >= 1; --k) {
        if (strict && (k < 2 || word.size() - k < 2 || !isVowel(word.at(k - 1)) || !isConsonant(word.at(k))))
            continue;
        if (metrics.horizontalAdvance(lead + word.left(k) + QLatin1Char('-')) <= width)
            return k;
    }
    return 0;
}

} // namespace

CPrintLayout::CPrintLayout(std::shared_ptr<const PrintingSnapshot> snapshot, const PageSettings &settings)
    : m_snapshot(std::move(snapshot)), m_settings(settings)
{
    // The paper size in inches is multiplied into layout units, and landscape swaps its width and
    // height.
    QSizeF paper = QPageSize(m_settings.paper).size(QPageSize::Inch) * unitsPerInch;
    if (m_settings.landscape)
        paper.transpose();
    m_page = QRectF(QPointF(0, 0), paper);
    const QMarginsF &mm = m_settings.marginsMm;
    m_content = m_page.marginsRemoved(
        QMarginsF(mmToUnits(mm.left()), mmToUnits(mm.top()), mmToUnits(mm.right()), mmToUnits(mm.bottom())));

    const QFontMetrics metrics(font());
    // Cell padding is a fifth of a line's height on each side. Each depth level indents by one
    // line height, and the page footer gets one and a half line spacings.
    m_padding = metrics.height() * 0.2;
    m_indent = metrics.height();
    m_footer = metrics.lineSpacing() * 1.5;

    double total = 0;
    for (int i = 0; i < m_settings.columns.size(); ++i)
        total += qMax(0.0, m_settings.proportions.value(i, 1.0));
    if (total <= 0)
        total = 1;
    double x = m_content.left();
    m_columnX << x;
    for (int i = 0; i < m_settings.columns.size(); ++i) {
        x += m_content.width() * qMax(0.0, m_settings.proportions.value(i, 1.0)) / total;
        m_columnX << x;
    }
    QStringList headers;
    for (int column : qAsConst(m_settings.columns))
        headers << m_snapshot->headers.value(column);
    // splitRow provides the cell list, and the header cells are then wrapped again with bold
    // metrics because bold text is wider. The header height counts the bold lines.
    m_header = splitRow(headers, 0);
    const QFontMetrics bold(font(true));
    double headerHeight = 0;
    for (int i = 0; i < headers.size(); ++i) {
        const int width = int(m_columnX.at(i + 1) - m_columnX.at(i) - 2 * m_padding);
        m_header.cells[i] = manualTextSplit(headers.at(i), width, bold);
        headerHeight = qMax(headerHeight, double(m_header.cells.at(i).count(QLatin1Char('\n')) + 1));
    }
    m_header.height = headerHeight * bold.lineSpacing() + 2 * m_padding;
}

QFont CPrintLayout::font(bool bold, double scale) const
{
    QFont f(QStringLiteral("Arial"));
    // Points are 1/72 inch, so the pixel size is fontSize·scale/72 inches in units, rounded and
    // kept at least 1.
    f.setPixelSize(qMax(1, qRound(m_settings.fontSize * scale / 72.0 * unitsPerInch)));
    f.setBold(bold);
    return f;
}

CPrintLayout::Row CPrintLayout::splitRow(const QStringList &cells, int depth) const
{
    const QFontMetrics metrics(font());
    Row row;
    row.depth = depth;
    int lines = 1;
    // Cells beyond the last column boundary are dropped. The row height is the line count of its
    // tallest cell times the line spacing, plus padding above and below.
    for (int i = 0; i < cells.size() && i + 1 < m_columnX.size(); ++i) {
        const double indent = i == 0 ? m_indent * depth : 0;
        const int width = int(m_columnX.at(i + 1) - m_columnX.at(i) - 2 * m_padding - indent);
        row.cells << manualTextSplit(cells.at(i), width, metrics);
        lines = qMax(lines, row.cells.last().count(QLatin1Char('\n')) + 1);
    }
    row.height = lines * metrics.lineSpacing() + 2 * m_padding;
    return row;
}

QStringList CPrintLayout::headingLines(const QString &pagesText) const
{
    const PrintingSnapshot &s = *m_snapshot;
    return {QStringLiteral("Секретности: %1").arg(s.secrecyText),
            QStringLiteral("Период отображения: %1").arg(s.periodText),
            QStringLiteral("Дата создания: %1").arg(s.created.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))),
            QStringLiteral("Фильтр: %1").arg(s.filterText.isEmpty() ? QStringLiteral("Отсутствует") : s.filterText),
            QStringLiteral("Количество страниц: %1").arg(pagesText)};
}

double CPrintLayout::headingHeight() const
{
    const QFontMetrics title(font(true, 1.5));
    const QFontMetrics metrics(font());
    const int width = int(m_content.width());
    double height = title.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, m_snapshot->title).height();
    height += metrics.lineSpacing() * 0.5;
    // The heading is measured with a six-digit page count because the real count is known only
    // after layout. layout and paintPage both reserve this same height, so page one's rows start
    // at the same place in both.
    for (const QString &line : headingLines(QStringLiteral("000000")))
        height += metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, line).height();
    return height + metrics.lineSpacing();
}

bool CPrintLayout::layout(const std::function<bool(int, int)> &progress)
{
    m_rows.clear();
    m_pageStarts = {0};
    m_complete = false;
    const PrintingSnapshot &s = *m_snapshot;
    m_rows.reserve(s.rows.size());
    // Rows stop above the footer's room. The first page starts below the heading and the header;
    // later pages start below the header only.
    const double bottom = m_content.bottom() - m_footer;
    double top = m_content.top() + headingHeight() + m_header.height;
    double y = top;
    for (int i = 0; i < s.rows.size(); ++i) {
        QStringList cells;
        cells.reserve(m_settings.columns.size());
        for (int column : qAsConst(m_settings.columns))
            cells << s.rows.at(i).value(column);
        Row row = splitRow(cells, s.depths.value(i));
        // A row taller than a page is cut rather than moved on for ever.
        if (y + row.height > bottom && y > top) {
            // Row i opens the next page, and each page start is the index of its first row.
            m_pageStarts << i;
            top = m_content.top() + m_header.height;
            y = top;
        }
        y += row.height;
        m_rows << row;
        // Progress is reported every 64 rows, and a false return aborts with m_complete left false
        // and the rows laid out so far kept.
        if (progress && (i % 64 == 63) && !progress(i + 1, m_pageStarts.size()))
            return false;
    }
    m_complete = true;
    // The final report runs even when there are no rows, with a count of one page.
    if (progress)
        progress(s.rows.size(), m_pageStarts.size());
    return true;
}

void CPrintLayout::paintRow(QPainter *painter, const Row &row, double y, bool header, bool shaded) const
{
    painter->setFont(font(header));
    for (int i = 0; i < row.cells.size(); ++i) {
        // The cell uses the same column boundaries that splitRow wrapped the text to, so the
        // wrapped lines fit the cell's width.
        const QRectF cell(m_columnX.at(i), y, m_columnX.at(i + 1) - m_columnX.at(i), row.height);
        if (header)
            painter->fillRect(cell, QColor(0xd8, 0xd8, 0xd8));
        else if (shaded)
            painter->fillRect(cell, QColor(0xee, 0xee, 0xee));
        painter->drawRect(cell);
        const double indent = i == 0 ? m_indent * row.depth : 0;
        const QRectF text = cell.adjusted(m_padding + indent, m_padding, -m_padding, -m_padding);
        // Plain text: what other stations wrote is never read as markup.
        painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, row.cells.at(i));
    }
}

void CPrintLayout::paintPage(QPainter *painter, int page, const QString &pagesText) const
{
    painter->save();
    painter->fillRect(m_page, Qt::white);
    // The pen is 1/200 inch wide in layout units, so it prints at the same thickness at any
    // resolution.
    painter->setPen(QPen(Qt::black, unitsPerInch / 200.0));
    double y = m_content.top();
    if (page == 0) {
        const QFontMetrics metrics(font());
        const int width = int(m_content.width());
        painter->setFont(font(true, 1.5));
        QRectF rect(m_content.left(), y, width, m_content.height());
        QRectF used;
        painter->drawText(rect, Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop, m_snapshot->title, &used);
        y += used.height() + metrics.lineSpacing() * 0.5;
        painter->setFont(font());
        for (const QString &line : headingLines(pagesText)) {
            painter->drawText(QRectF(m_content.left(), y, width, m_content.height()), Qt::TextWordWrap | Qt::AlignLeft,
                              line, &used);
            y += used.height();
        }
        // y is reset to the reserved heading height rather than the height actually drawn, so the
        // rows land where layout placed them.
        y = m_content.top() + headingHeight();
    }
    paintRow(painter, m_header, y, true, false);
    y += m_header.height;
    // A page number past the last gives an empty range, and such a page shows only the header and
    // the footer.
    const int first = m_pageStarts.value(page, m_rows.size());
    const int end = page + 1 < m_pageStarts.size() ? m_pageStarts.at(page + 1) : m_rows.size();
    for (int i = first; i < end; ++i) {
        // Shading follows the row's index in the whole journal, so the alternation carries on
        // across page breaks.
        paintRow(painter, m_rows.at(i), y, false, m_settings.alternateRows && i % 2 == 1);
        y += m_rows.at(i).height;
    }
    painter->setFont(font());
    painter->drawText(QRectF(m_content.left(), m_content.bottom() - m_footer, m_content.width(), m_footer),
                      Qt::AlignRight | Qt::AlignBottom, QStringLiteral("Страница %1").arg(page + 1));
    painter->restore();
}

QString CPrintLayout::manualTextSplit(const QString &text, int width, const QFontMetrics &metrics)
{
    // Text with no line break that already fits comes back unchanged, and so does any text when
    // the width is not positive.
    if (width <= 0 || (!text.contains(QLatin1Char('\n')) && metrics.horizontalAdvance(text) <= width))
        return text;
    QStringList lines;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs) {
        QString line;
        // Runs of spaces collapse to one, and an empty paragraph stays as an empty line.
        const QStringList words = paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QString word : words) {
            for (;;) {
                // Each word is placed greedily. It joins the line if it fits. Otherwise the line
                // is flushed when the word fits a line by itself. A single letter too wide for the
                // line still starts a line of its own.
                const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                if (metrics.horizontalAdvance(candidate) <= width) {
                    line = candidate;
                    break;
                }
                if (!line.isEmpty() && metrics.horizontalAdvance(word) <= width) {
                    lines << line;
                    line.clear();
                    continue;
                }
                if (word.size() == 1) {
                    if (!line.isEmpty())
                        lines << line;
                    line = word;
                    break;
                }
                // The word does not fit a line of its own: hyphenate, on this line if a
                // syllable fits after what it holds, else on a fresh one.
                const QString lead = line.isEmpty() ? QString() : line + QLatin1Char(' ');
                // A strict break is tried on the current line first. If none fits there, the line
                // is flushed and the word tried again on a fresh line. On a fresh line any break
                // is allowed.
                int k = breakPoint(word, lead, width, metrics, true);
                if (k == 0 && !line.isEmpty()) {
                    lines << line;
                    line.clear();
                    continue;
                }
                if (k == 0)
                    k = breakPoint(word, QString(), width, metrics, false);
                // A column narrower than one letter still gets a letter a line.
                if (k == 0)
                    k = 1;
                lines << lead + word.left(k) + QLatin1Char('-');
                line.clear();
                // The rest of the word goes around the loop again on an empty line until it fits
                // or is split further.
                word = word.mid(k);
            }
        }
        // The paragraph's last line is kept even when it is empty, so the paragraph breaks in the
        // input survive.
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}
