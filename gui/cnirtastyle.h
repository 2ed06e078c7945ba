#pragma once

#include <QProxyStyle>

// The application style (the one named in the settings, or Qt's default) with two habits of
// the operators' workstations: the keyboard focus drawn as a plain two-pixel frame in the
// highlight colour, where most styles draw a faint dotted one, and a column's sort arrow
// pointing the way its values go down the list (down when the largest is on top). The clear
// button of line edits is our own icon: asking the desktop's icon theme for it reads the
// theme's index files, which costs the main window a good part of its start.
class CNirtaStyle : public QProxyStyle
{
    Q_OBJECT

public:
    explicit CNirtaStyle(QStyle *base = nullptr);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
