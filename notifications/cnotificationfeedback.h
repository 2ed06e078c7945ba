#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// What a pop-up window or a panel entry hands back to whoever showed it: the notification
// engine listens to it to bring the main window forward, to keep window geometry and to
// stop a sound that repeats until the window or entry is dealt with.
class CNotificationFeedback : public QObject
{
    Q_OBJECT

public:
    explicit CNotificationFeedback(QObject *parent = nullptr);

signals:
    void activated();
    void saveUiSettings(QString name, QVariant setting);
    void aboutToClose();
};
