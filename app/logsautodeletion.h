#pragma once

#include <QObject>
#include <QTimer>

// Deletes the old logs of every secrecy level this user may enter, at start and once a day,
// when the operator has turned it on ("autoDeleteLogs" days, 0 off). A log in a directory the
// user may not write is removed through the security daemon.
class CLogsAutoDeletion : public QObject
{
    Q_OBJECT

public:
    explicit CLogsAutoDeletion(QObject *parent = nullptr);

    // Starts the daily timer and cleans at once.
    void start();

public slots:
    // Returns how many files were removed.
    int run();

private:
    QTimer m_timer;
};
