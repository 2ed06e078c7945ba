#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

// Types text as the keyboard does, one key event per character. QTest::keyClicks knows only
// the characters of a Latin keyboard; the operator types Cyrillic.
inline void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}
