/*
 * Declares the message box functions together with the hook that can answer in place of a visible
 * box. The per-icon functions differ in their defaults as declared: critical, information and
 * warning offer Ok, and question offers Yes and No. None of them names a default button.
 * warningBox and questionBox take only a parent and a text, because their titles are fixed.
 */
#pragma once

#include <QMessageBox>
#include <functional>

namespace Global {

// Every box of the program goes through here, so that tests can answer it: the hook gets
// the box's icon, title, text and buttons and returns the button "pressed".
using MessageBoxHook = std::function<QMessageBox::StandardButton(
    QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons)>;
void setMessageBoxHook(MessageBoxHook hook);

// This is the general form, with the icon passed explicitly. A defaultButton of NoButton means the
// caller names no default.
QMessageBox::StandardButton messageBox(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                       const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// Offers Yes and No without naming a default, unlike questionBox.
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// A warning titled "Внимание" and a question titled "Запрос подтверждения".
QMessageBox::StandardButton warningBox(QWidget *parent, const QString &text);
// Offers the same Yes and No buttons, but names Yes as the default unless the caller passes
// another one.
QMessageBox::StandardButton questionBox(QWidget *parent, const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::Yes);

} // namespace Global
