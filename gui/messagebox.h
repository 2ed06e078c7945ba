#pragma once

#include <QKeyEvent>
#include <QMap>
#include <QMessageBox>
#include <functional>

namespace Global {

// Every box of the program goes through here, so that tests can answer it: the hook gets
// the box's icon, title, text and buttons and returns the button "pressed".
using MessageBoxHook = std::function<QMessageBox::StandardButton(
    QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons)>;
void setMessageBoxHook(MessageBoxHook hook);

// Buttons show their usual Russian texts unless texts names others for some of them.
using ButtonTexts = QMap<QMessageBox::StandardButton, QString>;
QMessageBox::StandardButton messageBox(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                       const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                       const ButtonTexts &texts = ButtonTexts());

QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// A warning titled "Внимание" and a question titled "Запрос подтверждения".
QMessageBox::StandardButton warningBox(QWidget *parent, const QString &text);
QMessageBox::StandardButton questionBox(QWidget *parent, const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::Yes);

// Moves a window so that its centre is at the point, kept inside the available area of the
// screen the point is on.
void moveCentered(QWidget *window, const QPoint &center);
// The available area of the screen at the point (the primary screen when none is there).
QRect availableArea(const QPoint &at);
// A window's size bounded so that it fits that area with its frame (title bar and borders,
// which the window system adds around it).
QSize fitOnScreen(const QSize &size, const QPoint &at);
// Shrinks a top-level window where it is larger than its screen allows and moves it wholly
// onto that screen; a window already there stays as it is. Before the window is shown its
// frame is not known yet: call it again from the show event.
void keepOnScreen(QWidget *window);

// File dialogs go through here for the same reason: a test hands the hook the answer (an
// empty result is a cancelled dialog).
using ChooseDirectoryHook = std::function<QString(const QString &title, const QString &start)>;
void setChooseDirectoryHook(ChooseDirectoryHook hook);
QString chooseDirectory(QWidget *parent, const QString &title, const QString &start);

using ChooseFilesHook =
    std::function<QStringList(const QString &title, const QString &start, const QString &filters)>;
void setChooseFilesHook(ChooseFilesHook hook);
QStringList chooseFiles(QWidget *parent, const QString &title, const QString &start, const QString &filters);

// One file to open or to save to; the hook gets what the dialog would show.
using ChooseFileHook = std::function<QString(const QString &title, const QString &start, const QString &filters)>;
void setChooseOpenFileHook(ChooseFileHook hook);
QString chooseOpenFile(QWidget *parent, const QString &title, const QString &start, const QString &filters);
void setChooseSaveFileHook(ChooseFileHook hook);
QString chooseSaveFile(QWidget *parent, const QString &title, const QString &start, const QString &filters);
// The same where the filter chosen matters: *selectedFilter is the one offered first and,
// once a file is chosen, the one the operator picked. Its hook answers both.
using ChooseSaveFileFilterHook = std::function<QString(const QString &title, const QString &start,
                                                       const QString &filters, QString *selectedFilter)>;
void setChooseSaveFileFilterHook(ChooseSaveFileFilterHook hook);
QString chooseSaveFile(QWidget *parent, const QString &title, const QString &start, const QString &filters,
                       QString *selectedFilter);

// Where a file dialog opens: the folder the operator used last for this purpose while it still
// exists, else the operator's documents folder, else the home folder; never the program's
// working directory.
QString dialogStartFolder(const QString &remembered);

// Esc closes the compose, view, settings and journals windows only when the operator has
// chosen so in the general settings; this tells whether the key is that Esc and it is on.
bool escapeClosesWindow(const QKeyEvent *event);
// A plain Esc, whatever the setting.
bool isPlainEscape(const QKeyEvent *event);

} // namespace Global
