/*
 * Puts every message box and file dialog of the program behind a test hook. A message box first
 * goes to its hook if one is set, then to the NIRTA_MESSAGEBOX_ANSWER environment answer, and only
 * then to a real QMessageBox with Russian button texts. Each kind of file dialog has a hook of its
 * own that takes precedence over the matching QFileDialog call. The file also holds the
 * screen-fitting helpers, the Esc check and the choice of a dialog's start folder. Each hook is a
 * function-local static that stays empty, meaning "no hook", until it is set.
 */
#include "gui/messagebox.h"

#include "core/settingskeys.h"

#include <QAbstractButton>
#include <QLayout>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QScreen>
#include <QMutex>
#include <QProcessEnvironment>
#include <cstdio>

namespace Global {

namespace {

MessageBoxHook &hook()
{
    static MessageBoxHook h;
    return h;
}

struct ButtonText
{
    QMessageBox::StandardButton button;
    const char *text;
};

// This table supplies the default Russian texts. Its order is also the order of preference when
// the environment answer has to fall back to a button the box actually offers.
const ButtonText buttonTexts[] = {
    {QMessageBox::Ok, "Ок"},
    {QMessageBox::Save, "Сохранить"},
    {QMessageBox::SaveAll, "Сохранить все"},
    {QMessageBox::Open, "Открыть"},
    {QMessageBox::Yes, "Да"},
    {QMessageBox::YesToAll, "Да для всех"},
    {QMessageBox::No, "Нет"},
    {QMessageBox::NoToAll, "Нет для всех"},
    {QMessageBox::Abort, "Прервать"},
    {QMessageBox::Retry, "Повторить"},
    {QMessageBox::Ignore, "Игнорировать"},
    {QMessageBox::Close, "Закрыть"},
    {QMessageBox::Cancel, "Отмена"},
    {QMessageBox::Discard, "Отказаться"},
    {QMessageBox::Help, "Помощь"},
    {QMessageBox::Apply, "Применить"},
    {QMessageBox::Reset, "Сбросить"},
    {QMessageBox::RestoreDefaults, "Восстановить умолчания"},
};

// Process tests start the program under a test driver that cannot click: with
// NIRTA_MESSAGEBOX_ANSWER set, boxes are printed to standard error and answered with the
// named button ("default" for the default button, else "yes", "no", "ok").
bool environmentAnswer(QMessageBox::Icon icon, const QString &title, const QString &text,
                       QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                       QMessageBox::StandardButton *answer)
{
    // Being static, the variable is read from the environment only once per process, so changing
    // the variable after the first box has no effect.
    static const QString mode = QProcessEnvironment::systemEnvironment().value(QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"));
    if (mode.isEmpty())
        return false;
    // Each box becomes a single line, "MESSAGEBOX <icon number> [title] text", with newlines
    // written as \n. For example, a Warning titled "A" with text "x", newline, "y" prints
    // "MESSAGEBOX 2 [A] x\ny".
    std::fprintf(stderr, "MESSAGEBOX %d [%s] %s\n", int(icon), title.toUtf8().constData(),
                 QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n")).toUtf8().constData());
    std::fflush(stderr);
    // Any mode other than "yes", "no" or "ok", including "default", keeps the default button. When
    // that is NoButton, the test below fails and the fallback is used.
    QMessageBox::StandardButton pick = defaultButton;
    if (mode == QLatin1String("yes"))
        pick = QMessageBox::Yes;
    else if (mode == QLatin1String("no"))
        pick = QMessageBox::No;
    else if (mode == QLatin1String("ok"))
        pick = QMessageBox::Ok;
    // For example, mode "yes" on an Ok|Cancel box: Yes is not offered, so the box is answered with
    // Ok, the first offered button in the table.
    if (!(buttons & pick)) {
        // The first button the box offers.
        for (const ButtonText &b : buttonTexts) {
            if (buttons & b.button) {
                pick = b.button;
                break;
            }
        }
    }
    *answer = pick;
    return true;
}

} // namespace

void setMessageBoxHook(MessageBoxHook h)
{
    hook() = std::move(h);
}

QMessageBox::StandardButton messageBox(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                       const QString &text, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton, const ButtonTexts &texts)
{
    // A set hook wins over everything else. It sees neither the default button nor the custom
    // texts, and no environment line is printed.
    if (hook())
        return hook()(icon, title, text, buttons);
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (environmentAnswer(icon, title, text, buttons, defaultButton, &answer))
        return answer;

    QMessageBox box(icon, title, text, buttons, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // Every standard button the box actually has gets its text from texts when that map names it,
    // and otherwise gets the Russian text from the table.
    for (const ButtonText &b : buttonTexts) {
        if (QAbstractButton *button = box.button(b.button))
            button->setText(texts.value(b.button, QString::fromUtf8(b.text)));
    }
    return QMessageBox::StandardButton(box.exec());
}

QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return messageBox(QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return messageBox(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return messageBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return messageBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warningBox(QWidget *parent, const QString &text)
{
    return warning(parent, QStringLiteral("Внимание"), text);
}

QMessageBox::StandardButton questionBox(QWidget *parent, const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    return question(parent, QStringLiteral("Запрос подтверждения"), text, buttons, defaultButton);
}

namespace {
ChooseDirectoryHook &directoryHook()
{
    static ChooseDirectoryHook h;
    return h;
}
ChooseFilesHook &filesHook()
{
    static ChooseFilesHook h;
    return h;
}
ChooseFileHook &openFileHook()
{
    static ChooseFileHook h;
    return h;
}
ChooseFileHook &saveFileHook()
{
    static ChooseFileHook h;
    return h;
}
ChooseSaveFileFilterHook &saveFileFilterHook()
{
    static ChooseSaveFileFilterHook h;
    return h;
}
} // namespace

namespace {
// What a window system adds around a window: borders and a title bar.
const QSize frameRoom(16, 40);
} // namespace

// When no screen is at the point, for example a point off every screen, the primary screen is
// used. With no screen at all the result is an invalid rectangle, and callers then leave sizes and
// positions as they are.
QRect availableArea(const QPoint &at)
{
    QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize fitOnScreen(const QSize &size, const QPoint &at)
{
    const QRect area = availableArea(at);
    // For example, an area of 1920x1040 and a size of 2000x1200 give 1904x1000, the area less the
    // assumed frame. This only ever shrinks a size.
    return area.isValid() ? size.boundedTo(area.size() - frameRoom) : size;
}

void moveCentered(QWidget *window, const QPoint &center)
{
    // The centre is taken from the client size alone, but the clamping below counts the assumed
    // frame as well.
    QPoint topLeft = center - QPoint(window->width() / 2, window->height() / 2);
    const QRect area = availableArea(center);
    if (area.isValid()) {
        const QSize outer = window->size() + frameRoom;
        // QRect::right() is left + width - 1, hence the +1. qMax keeps the upper bound from
        // falling below the lower one: an outer width of 2000 on a 1920-wide area starting at 0
        // gives bounds 0 and 0, which pins the window to the left edge.
        topLeft.setX(qBound(area.left(), topLeft.x(), qMax(area.left(), area.right() + 1 - outer.width())));
        topLeft.setY(qBound(area.top(), topLeft.y(), qMax(area.top(), area.bottom() + 1 - outer.height())));
    }
    window->move(topLeft);
}

void keepOnScreen(QWidget *window)
{
    // The screen is chosen from the window's current centre, so a window straddling two screens is
    // fitted to the screen holding most of its middle.
    const QRect area = availableArea(window->geometry().center());
    if (!area.isValid())
        return;
    // The layout's minimum applies at the latest when the window is shown: a size below it
    // would grow past the edge then.
    if (window->layout())
        window->layout()->activate();
    // The frame is known once the window has been shown; before that it counts as none, so
    // that a place the operator chose is kept as it is (a window re-checks when shown).
    const QSize frame = window->frameGeometry().size() - window->size();
    // boundedTo only shrinks, so a window smaller than the area keeps its size.
    const QSize fitted = window->size().boundedTo(area.size() - frame);
    if (fitted != window->size())
        window->resize(fitted);
    const QSize outer = window->size() + frame;
    QPoint topLeft = window->pos();
    topLeft.setX(qBound(area.left(), topLeft.x(), qMax(area.left(), area.right() + 1 - outer.width())));
    topLeft.setY(qBound(area.top(), topLeft.y(), qMax(area.top(), area.bottom() + 1 - outer.height())));
    // A window already wholly inside the area gets neither a resize nor a move call.
    if (topLeft != window->pos())
        window->move(topLeft);
}

void setChooseDirectoryHook(ChooseDirectoryHook h)
{
    directoryHook() = std::move(h);
}

QString chooseDirectory(QWidget *parent, const QString &title, const QString &start)
{
    // No hook ever receives the parent, only what the dialog would show.
    if (directoryHook())
        return directoryHook()(title, start);
    return QFileDialog::getExistingDirectory(parent, title, start);
}

void setChooseFilesHook(ChooseFilesHook h)
{
    filesHook() = std::move(h);
}

QStringList chooseFiles(QWidget *parent, const QString &title, const QString &start, const QString &filters)
{
    if (filesHook())
        return filesHook()(title, start, filters);
    return QFileDialog::getOpenFileNames(parent, title, start, filters);
}

void setChooseOpenFileHook(ChooseFileHook h)
{
    openFileHook() = std::move(h);
}

QString chooseOpenFile(QWidget *parent, const QString &title, const QString &start, const QString &filters)
{
    if (openFileHook())
        return openFileHook()(title, start, filters);
    return QFileDialog::getOpenFileName(parent, title, start, filters);
}

void setChooseSaveFileHook(ChooseFileHook h)
{
    saveFileHook() = std::move(h);
}

QString chooseSaveFile(QWidget *parent, const QString &title, const QString &start, const QString &filters)
{
    if (saveFileHook())
        return saveFileHook()(title, start, filters);
    return QFileDialog::getSaveFileName(parent, title, start, filters);
}

void setChooseSaveFileFilterHook(ChooseSaveFileFilterHook h)
{
    saveFileFilterHook() = std::move(h);
}

QString chooseSaveFile(QWidget *parent, const QString &title, const QString &start, const QString &filters,
                       QString *selectedFilter)
{
    // The filter hook comes first. When only the plain save hook is set, *selectedFilter is left
    // untouched.
    if (saveFileFilterHook())
        return saveFileFilterHook()(title, start, filters, selectedFilter);
    // A test that answers only with a file keeps the filter offered first.
    if (saveFileHook())
        return saveFileHook()(title, start, filters);
    return QFileDialog::getSaveFileName(parent, title, start, filters, selectedFilter);
}

bool isPlainEscape(const QKeyEvent *event)
{
    // The keypad modifier is ignored, but any other modifier such as Shift or Ctrl means the key
    // is not a plain Esc.
    return event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool escapeClosesWindow(const QKeyEvent *event)
{
    // The setting is read on every key press, so a change in the settings takes effect at once.
    return isPlainEscape(event) && Keys::closeChildWindows.value();
}

QString dialogStartFolder(const QString &remembered)
{
    // A relative path is rejected even if it exists, because it would resolve against the working
    // directory. A remembered folder that has since been removed falls through to the documents
    // folder.
    if (!remembered.isEmpty() && QFileInfo(remembered).isAbsolute() && QFileInfo(remembered).isDir())
        return remembered;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

} // namespace Global
