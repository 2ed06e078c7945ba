#pragma once

#include <QProxyStyle>

// The application style (the one named in the settings, or Qt's default) with two habits of
// the operators' workstations: the keyboard focus drawn as a plain two-pixel frame in the
// highlight colour, where most styles draw a faint dotted one, and a column's sort arrow
// pointing the way its values go down the list (down when the largest is on top).
class CNirtaStyle : public QProxyStyle
{
    Q_OBJECT

public:
    explicit CNirtaStyle(QStyle *base = nullptr);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};
