/*
 * Shows four message counters in a row, each an icon followed by its number. The icon and the
 * number share one tooltip, so hovering either explains the count. The constructor builds the
 * pairs through iconLabel and starts them at zero. setStatistics replaces all four numbers at
 * once, and text reads them back as one line.
 */
#include "gui/cmessagestatisticswidget.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

namespace {
// Adds one icon-and-number pair to the layout, with 8 pixels after it. Only the number label is
// returned, since that is the part later updated.
QLabel *iconLabel(QWidget *parent, QHBoxLayout *layout, const QString &icon, const QString &tip)
{
    auto *image = new QLabel(parent);
    image->setPixmap(QIcon(icon).pixmap(16, 16));
    image->setToolTip(tip);
    auto *label = new QLabel(parent);
    label->setToolTip(tip);
    layout->addWidget(image);
    layout->addWidget(label);
    layout->addSpacing(8);
    return label;
}
} // namespace

CMessageStatisticsWidget::CMessageStatisticsWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CMessageStatisticsWidget"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_lbUnviewed = iconLabel(this, layout, QStringLiteral(":/images/input.png"),
                             QStringLiteral("Непросмотренные входящие сообщения"));
    m_lbUnprocessed = iconLabel(this, layout, QStringLiteral(":/images/checked.png"),
                                QStringLiteral("Необработанные входящие сообщения"));
    m_lbOutput = iconLabel(this, layout, QStringLiteral(":/images/output.png"),
                           QStringLiteral("Непереданные исходящие сообщения"));
    m_lbTransit = iconLabel(this, layout, QStringLiteral(":/images/transit.png"),
                            QStringLiteral("Непереданные транзитные сообщения"));
    // Starting at zero keeps the bar from showing empty labels before the first update.
    setStatistics(0, 0, 0, 0);
}

void CMessageStatisticsWidget::setStatistics(int unviewed, int unprocessed, int unsendedOutput, int unsendedTransit)
{
    m_lbUnviewed->setText(QString::number(unviewed));
    m_lbUnprocessed->setText(QString::number(unprocessed));
    m_lbOutput->setText(QString::number(unsendedOutput));
    m_lbTransit->setText(QString::number(unsendedTransit));
}

QString CMessageStatisticsWidget::text() const
{
    // The order follows the layout: unviewed, unprocessed, output, transit. Counts 3, 0, 1 and 2
    // give "3 0 1 2".
    return QStringLiteral("%1 %2 %3 %4")
        .arg(m_lbUnviewed->text(), m_lbUnprocessed->text(), m_lbOutput->text(), m_lbTransit->text());
}
