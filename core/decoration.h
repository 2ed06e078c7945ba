#pragma once

#include <QString>
#include <QVariant>

// What the item models of this layer show beside their texts: icons, pixmaps, a bold font,
// colours. Making any of them needs Qt Gui, which this layer does not link: a model names
// what it wants and gets what the GUI side installed (a QIcon, QPixmap, QFont or QColor), or
// nothing in a program without a GUI.
namespace Decoration {

struct Provider
{
    QVariant (*icon)(const QString &resourcePath) = nullptr;
    // Scaled to fit a square of the given side, keeping its proportions.
    QVariant (*pixmap)(const QString &resourcePath, int side) = nullptr;
    QVariant (*boldFont)() = nullptr;
    // Nothing for a name that is no colour ("#aarrggbb", "#rrggbb", an SVG name).
    QVariant (*color)(const QString &name) = nullptr;
};

// Installed once by the GUI side, on the GUI thread, before any view asks; views ask from
// that thread only.
void setProvider(const Provider &provider);
void clearProvider();

QVariant icon(const QString &resourcePath);
QVariant pixmap(const QString &resourcePath, int side);
QVariant boldFont();
QVariant color(const QString &name);

} // namespace Decoration
