#include "gui/icons.h"

#include "core/decoration.h"

#include <QCoreApplication>
#include <QHash>
#include <QIcon>

namespace {

// Views ask from the GUI thread only. The cache goes with the application object, so that
// no icon outlives it.
QHash<QString, QIcon> *s_cache = nullptr;

QVariant makeIcon(const QString &resourcePath)
{
    if (!s_cache) {
        s_cache = new QHash<QString, QIcon>;
        QObject::connect(qApp, &QObject::destroyed, [] {
            delete s_cache;
            s_cache = nullptr;
        });
    }
    auto it = s_cache->find(resourcePath);
    if (it == s_cache->end())
        it = s_cache->insert(resourcePath, QIcon(resourcePath));
    return it.value();
}

} // namespace

namespace Icons {

void install()
{
    Decoration::setIconFactory(makeIcon);
}

} // namespace Icons
