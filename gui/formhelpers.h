#pragma once

#include <QString>
#include <QStringList>

class QMimeData;
class QToolButton;
class QWidget;

// Small pieces the hand-built dialogs share.
namespace FormHelpers {

// A tool button with its object name, icon and tool tip.
QToolButton *toolButton(QWidget *parent, const char *name, const QString &icon, const QString &toolTip);
// The local files of a drag, in their order; none when it carries no file URLs.
QStringList localFiles(const QMimeData *data);

} // namespace FormHelpers
