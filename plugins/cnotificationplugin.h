#pragma once

#include <QString>

class QWidget;
class CNotificationFeedback;

// A kind of pop-up notification window. The order of the virtual operations is part of
// the plug-in interface: do not reorder.
class CNotificationPlugin
{
public:
    virtual ~CNotificationPlugin() = default;
    virtual QString name() const = 0;
    virtual QString description() const = 0;
    virtual CNotificationFeedback *displayMessage(QWidget *parent, const QString &title, const QString &text,
                                                  int secrecy) = 0;
    virtual CNotificationFeedback *displayWarning(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual CNotificationFeedback *displayTest(QWidget *parent) = 0;
};
