#include "core/decoration.h"

#include <atomic>

namespace {
std::atomic<Decoration::IconFactory> s_factory{nullptr};
}

namespace Decoration {

void setIconFactory(IconFactory factory)
{
    s_factory = factory;
}

QVariant icon(const QString &resourcePath)
{
    const IconFactory factory = s_factory;
    return factory ? factory(resourcePath) : QVariant();
}

} // namespace Decoration
