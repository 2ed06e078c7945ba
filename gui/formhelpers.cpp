/*
 * Two helpers for the hand-built dialogs: one makes a tool button owned by its parent with its
 * object name, icon and tool tip already set; the other gathers the local file paths from a drag's
 * URLs, skipping any URL that is not a local file.
 */
#include "gui/formhelpers.h"

#include <QMimeData>
#include <QToolButton>
#include <QUrl>

namespace FormHelpers {

QToolButton *toolButton(QWidget *parent, const char *name, const QString &icon, const QString &toolTip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(QIcon(icon));
    button->setToolTip(toolTip);
    return button;
}

QStringList localFiles(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

} // namespace FormHelpers
