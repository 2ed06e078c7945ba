#pragma once

#include <QString>
#include <QVariant>

// Icons of the item models of this layer. Making an icon needs Qt Gui, which this layer
// does not link: a model names the icon by its resource path and gets what the GUI side
// installed for it (a QIcon), or nothing in a program without a GUI.
namespace Decoration {

using IconFactory = QVariant (*)(const QString &resourcePath);

// Installed once by the GUI side before any view asks; nullptr removes it.
void setIconFactory(IconFactory factory);
QVariant icon(const QString &resourcePath);

} // namespace Decoration
