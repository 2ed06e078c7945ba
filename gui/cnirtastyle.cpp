/*
 * Wraps the base style, overriding two primitives and one icon and passing everything else on to
 * QProxyStyle unchanged.
 */
#include "gui/cnirtastyle.h"

#include <QIcon>
#include <QPainter>
#include <QStyleOption>

CNirtaStyle::CNirtaStyle(QStyle *base) : QProxyStyle(base) {}

void CNirtaStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    // save and restore leave the painter as the caller had it. The one-pixel inset keeps the
    // 2-pixel pen, centred on the rectangle's edge, inside the widget's rect.
    if (element == PE_FrameFocusRect) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(option->palette.color(QPalette::Active, QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
        painter->restore();
        return;
    }
    if (element == PE_IndicatorHeaderArrow) {
        // The header marks a descending column "up"; the arrow is drawn the other way round.
        if (const auto *header = qstyleoption_cast<const QStyleOptionHeader *>(option)) {
            // A copy is changed so the caller's option stays as it was; a header with no sort
            // indicator passes through unflipped.
            QStyleOptionHeader flipped(*header);
            if (header->sortIndicator == QStyleOptionHeader::SortUp)
                flipped.sortIndicator = QStyleOptionHeader::SortDown;
            else if (header->sortIndicator == QStyleOptionHeader::SortDown)
                flipped.sortIndicator = QStyleOptionHeader::SortUp;
            QProxyStyle::drawPrimitive(element, &flipped, painter, widget);
            return;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QIcon CNirtaStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    // Only the clear button is replaced; every other standard icon comes from the base style.
    if (standardIcon == SP_LineEditClearButton)
        return QIcon(QStringLiteral(":/images/clear.png"));
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}
