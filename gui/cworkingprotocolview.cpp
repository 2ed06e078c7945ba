/*
 * Mirrors the lines of a CWorkingProtocolModel in a QTextEdit, one text block per row, with
 * warning and error lines shaded by a block background. Inserted and removed rows are applied to
 * the document one by one. A reset, or a removal that empties the model, redraws everything. Each
 * change notes whether the view was scrolled to the bottom and, if so, scrolls there again, so a
 * reader at the end follows new lines while one reading older lines stays put.
 */
#include "gui/cworkingprotocolview.h"

#include "core/cworkingprotocolmodel.h"
#include "core/settingskeys.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {

// An unparsable colour setting falls back to the key's default text.
QColor colorOf(const QString &text, const QString &fallback)
{
    const QColor color(text);
    return color.isValid() ? color : QColor(fallback);
}

} // namespace

CWorkingProtocolView::CWorkingProtocolView(CWorkingProtocolModel *model, QTextEdit *edit, const QColor &warning,
                                           const QColor &error, QObject *parent)
    : QObject(parent), m_model(model), m_edit(edit), m_warning(warning), m_error(error)
{
    // Thousands of lines come and go: an undo history of them would only grow.
    m_edit->document()->setUndoRedoEnabled(false);
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { rowsInserted(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { rowsRemoved(first, last); });
    connect(model, &QAbstractItemModel::modelReset, this, &CWorkingProtocolView::redrawAll);
    redrawAll();
}

QColor CWorkingProtocolView::warningColor()
{
    return colorOf(Keys::protocolWarningColor.value(), Keys::protocolWarningColor.defaultValue());
}

QColor CWorkingProtocolView::errorColor()
{
    return colorOf(Keys::protocolErrorColor.value(), Keys::protocolErrorColor.defaultValue());
}

bool CWorkingProtocolView::atEnd() const
{
    const QScrollBar *bar = m_edit->verticalScrollBar();
    // The maximum is 0 when there is nothing to scroll, so a short document counts as at the end.
    return bar->value() >= bar->maximum();
}

void CWorkingProtocolView::followEnd(bool wasAtEnd)
{
    if (wasAtEnd)
        m_edit->verticalScrollBar()->setValue(m_edit->verticalScrollBar()->maximum());
}

void CWorkingProtocolView::rowsInserted(int first, int last)
{
    if (!m_edit)
        return;
    // Taken before editing, since inserted text raises the maximum.
    const bool wasAtEnd = atEnd();
    QTextDocument *doc = m_edit->document();
    QTextCursor cursor(doc);
    // One edit block makes all the rows a single document change.
    cursor.beginEditBlock();
    for (int row = first; row <= last; ++row) {
        // Rows are read by index from lines(), so the model must already hold them when
        // rowsInserted arrives.
        const CWorkingProtocolModel::Line &line = m_model->lines().at(row);
        // Other kinds of lines keep the default format, with no background.
        QTextBlockFormat format;
        if (line.kind == CWorkingProtocolModel::Warning)
            format.setBackground(m_warning);
        else if (line.kind == CWorkingProtocolModel::Error)
            format.setBackground(m_error);
        // Row i is block i: the first line takes the block an empty document always has.
        if (row == 0) {
            cursor.movePosition(QTextCursor::Start);
            cursor.setBlockFormat(format);
        } else {
            // Each line is appended at the document end, so block i matches row i only while rows
            // are inserted after the last one.
            cursor.movePosition(QTextCursor::End);
            cursor.insertBlock(format, QTextCharFormat());
        }
        cursor.insertText(line.text);
    }
    cursor.endEditBlock();
    followEnd(wasAtEnd);
}

void CWorkingProtocolView::rowsRemoved(int first, int last)
{
    if (!m_edit)
        return;
    const bool wasAtEnd = atEnd();
    QTextDocument *doc = m_edit->document();
    // When no rows are left, the document is simply cleared through redrawAll.
    if (m_model->rowCount() == 0) {
        redrawAll();
        return;
    }
    const QTextBlock from = doc->findBlockByNumber(first);
    // Removing rows 0..1 of 5 selects from block 0 to the start of block 2, taking both blocks and
    // their separators.
    const QTextBlock after = doc->findBlockByNumber(last + 1);
    QTextCursor cursor(doc);
    cursor.setPosition(from.position());
    if (after.isValid()) {
        cursor.setPosition(after.position(), QTextCursor::KeepAnchor);
    } else {
        // The last lines go: the separator before them goes too.
        cursor.setPosition(from.position() - 1);
        // Removing rows 3..4 of 5 starts at the end of block 2 and selects to the end, so block 2
        // becomes the last; first is above 0 here, because removing every row went to redrawAll.
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    followEnd(wasAtEnd);
}

void CWorkingProtocolView::redrawAll()
{
    if (!m_edit)
        return;
    // Clearing also drops the block formats; rowsInserted then refills from row 0, which reuses
    // the empty first block.
    m_edit->clear();
    if (m_model->rowCount() > 0)
        rowsInserted(0, m_model->rowCount() - 1);
}
