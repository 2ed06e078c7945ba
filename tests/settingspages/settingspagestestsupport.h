#pragma once

#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "gui/messagebox.h"
#include "tests/settingspages/testchannelplugin.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QtTest>
#include <functional>

// What the address-book page tests share: the channel types, answered boxes and a hand
// for the modal dialogs a page opens.
namespace PagesTest {

using Channel = CAbonentsModel::Channel;

constexpr int ipType = 1;
constexpr int radioType = 2;

inline Channel channel(int type, const QString &host, int port, bool enabled = true)
{
    Channel c;
    c.id = type;
    c.enabled = enabled;
    c.settings = TestChannel::blob(host, port);
    return c;
}

// Records every box as "title: text" and answers with the queued buttons, then Yes or Ok.
class Boxes
{
public:
    void install()
    {
        Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons buttons) {
            shown << title + QStringLiteral(": ") + text;
            if (!answers.isEmpty())
                return answers.takeFirst();
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
    }
    void clear()
    {
        shown.clear();
        answers.clear();
    }
    QStringList shown;
    QList<QMessageBox::StandardButton> answers;
};

// The handlers waiting for a dialog: a test that expected none cancels them in cleanup().
inline QObject &modalHandlers()
{
    static QObject holder;
    return holder;
}

inline void cancelModalHandlers()
{
    qDeleteAll(modalHandlers().findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly));
}

// Runs the handler on the next modal dialog once it is up, and closes the dialog if the
// handler left it open (a failed check inside returns early): a modal dialog left up would
// hold the test until its time-out.
inline void onNextModal(const std::function<void(QDialog *)> &handler)
{
    auto *timer = new QTimer(&modalHandlers());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, handler] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        handler(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    timer->start();
}

template <typename T> T *child(QObject *parent, const char *name)
{
    T *w = parent->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qFatal("no child %s", name);
    return w;
}

// Types as the keyboard would, Cyrillic included.
inline void typeText(QWidget *widget, const QString &text)
{
    widget->setFocus();
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

inline QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace PagesTest
