/*
 * Hands the core layer's decoration provider four factories for icons, pixmaps, bold fonts and
 * colours. Icons, pixmaps and colours are kept in one cache created on first use and deleted when
 * the application object is destroyed. The bold font is made anew on each call.
 */
#include "gui/icons.h"

#include "core/decoration.h"

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPixmap>

namespace {

// Made on first use and kept for the run; the caches go with the application object, so
// that nothing of Qt Gui outlives it.
struct Cache
{
    QHash<QString, QIcon> icons;
    QHash<QPair<QString, int>, QPixmap> pixmaps;
    QHash<QString, QVariant> colors;
};
// Null before the first lookup and again once the application object is gone; cache() creates the
// cache whenever it finds this null.
Cache *s_cache = nullptr;

Cache &cache()
{
    if (!s_cache) {
        s_cache = new Cache;
        // The connection needs qApp to exist at the first lookup, which is why install() is called
        // only after the application object is made.
        QObject::connect(qApp, &QObject::destroyed, [] {
            delete s_cache;
            s_cache = nullptr;
        });
    }
    return *s_cache;
}

QVariant makeIcon(const QString &resourcePath)
{
    QHash<QString, QIcon> &icons = cache().icons;
    auto it = icons.find(resourcePath);
    if (it == icons.end())
        it = icons.insert(resourcePath, QIcon(resourcePath));
    return it.value();
}

QVariant makePixmap(const QString &resourcePath, int side)
{
    QHash<QPair<QString, int>, QPixmap> &pixmaps = cache().pixmaps;
    // The side is part of the key, so one resource asked for at two sizes is scaled and kept
    // twice.
    const QPair<QString, int> key(resourcePath, side);
    auto it = pixmaps.find(key);
    if (it == pixmaps.end()) {
        // KeepAspectRatio fits the image inside a side-by-side square: a 64x32 image with side 16
        // becomes 16x8.
        it = pixmaps.insert(key, QPixmap(resourcePath).scaled(side, side, Qt::KeepAspectRatio,
                                                              Qt::SmoothTransformation));
    }
    return it.value();
}

QVariant makeBoldFont()
{
    QFont font;
    font.setBold(true);
    return font;
}

QVariant makeColor(const QString &name)
{
    QHash<QString, QVariant> &colors = cache().colors;
    auto it = colors.find(name);
    if (it == colors.end()) {
        QColor color;
        color.setNamedColor(name);
        // A name that gives no valid colour is cached as an empty QVariant, so repeated lookups of
        // a bad name also come from the cache and return nothing.
        it = colors.insert(name, color.isValid() ? QVariant(color) : QVariant());
    }
    return it.value();
}

} // namespace

namespace Icons {

void install()
{
    Decoration::Provider provider;
    provider.icon = makeIcon;
    provider.pixmap = makePixmap;
    provider.boldFont = makeBoldFont;
    provider.color = makeColor;
    Decoration::setProvider(provider);
}

} // namespace Icons
