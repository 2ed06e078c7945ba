#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class CTransportStateWidget;
}
class CTransportIpc;
class CWindowContext;
class QMenu;

// The transport daemon's state in the status bar: working, not responding, crashed or not
// running, its speeds, starting and stopping it, and restarting it after a crash.
class CTransportStateWidget : public QWidget
{
    Q_OBJECT

public:
    enum State { NotRunning = 0, Working = 1, NotResponding = 2, Crashed = 3 };
    Q_ENUM(State)

    // What the widget asks of the rest of the program; the constructor fills in the real
    // ones, tests put their own.
    struct Environment
    {
        std::function<QString(bool start)> controlDirectly; // the service control of this machine
        std::function<QString(bool start)> controlByDaemon; // through the security daemon
        std::function<bool()> mustAskDaemon;                 // no direct route for this user
        std::function<bool()> restartedByService;            // the service manager restarts it, not we
        std::function<QDateTime()> lastAlive;
        std::function<QDateTime()> now;
        std::function<bool()> channelsEmpty;
        std::function<void()> requestChannels;
        std::function<void(const QString &title, const QString &text)> warnInPanel;
        std::function<void(const QString &action)> journal;
        std::function<void()> beep;
    };

    explicit CTransportStateWidget(CWindowContext *context, QWidget *parent = nullptr);
    ~CTransportStateWidget() override;

    Environment &environment() { return m_env; }
    State state() const { return m_state; }
    QString stateText() const;
    int restartAttempts() const { return m_restartAttempts; }
    // The menu of the state button and of the widget, for the state now (the caller owns it).
    QMenu *createMenu(QWidget *parent);

signals:
    void transportOff();

public slots:
    void setState(CTransportStateWidget::State state);

private slots:
    void connectedToTransport();
    void disconnectedFromTransport();
    void tryToRestartTransport();
    void checkTransport();
    void on_tbnState_clicked();
    void startTransport(bool manual);
    void startTransport();
    void stopTransport();
    void setSpeed(int sended, int received);
    void setZeroSpeed();
    void on_CTransportStateWidget_customContextMenuRequested(const QPoint &pos);

private:
    // The debounce of the start and stop commands; false (after a beep) for one too soon.
    bool commandAllowed(bool manual);
    // Starts or stops by the route this user has; an error text, empty on success.
    QString control(bool start);

    std::unique_ptr<Ui::CTransportStateWidget> m_ui;
    CTransportIpc *m_link;
    Environment m_env;
    State m_state = NotRunning;
    QTimer m_checkTimer;
    QTimer m_zeroSpeedTimer;
    QDateTime m_connectedAt;
    bool m_plannedStop = false;
    int m_restartAttempts = 0;
    QElapsedTimer m_lastCommand;
};
