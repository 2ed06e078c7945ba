/*
 * Keeps one installed Provider in a file-level variable. Each call forwards to its function
 * pointer when that pointer is set, and gives an empty QVariant otherwise, including after
 * clearProvider.
 */
#include "core/decoration.h"

namespace {
Decoration::Provider s_provider;
}

namespace Decoration {

void setProvider(const Provider &provider)
{
    s_provider = provider;
}

void clearProvider()
{
    s_provider = Provider();
}

QVariant icon(const QString &resourcePath)
{
    return s_provider.icon ? s_provider.icon(resourcePath) : QVariant();
}

QVariant pixmap(const QString &resourcePath, int side)
{
    return s_provider.pixmap ? s_provider.pixmap(resourcePath, side) : QVariant();
}

QVariant boldFont()
{
    return s_provider.boldFont ? s_provider.boldFont() : QVariant();
}

QVariant color(const QString &name)
{
    return s_provider.color ? s_provider.color(name) : QVariant();
}

} // namespace Decoration
