#pragma once

#include "core/singleappcommands.h"

#include <QDateTime>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// Keeps this copy connected to the single-instance relay for the whole run, so that copies
// in other terminal sessions, under other users or at other secrecy levels learn of each
// other and agree which one closes.
class CNirtaSingleAppClient : public QObject
{
    Q_OBJECT
public:
    explicit CNirtaSingleAppClient(QObject *parent = nullptr);
    ~CNirtaSingleAppClient() override;

    QString userName() const { return m_userName; }
    int secrecyLevel() const { return m_secrecyLevel; }
    QDateTime startTime() const { return m_startTime; }
    // Tests play copies of other users, levels and ages in one process.
    void setUserName(const QString &userName) { m_userName = userName; }
    void setSecrecyLevel(int level) { m_secrecyLevel = level; }
    void setStartTime(const QDateTime &startTime) { m_startTime = startTime.toUTC(); }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

signals:
    void activateApp();
    void closeApp();

public slots:
    void start();
    void stop();
    void disconnected();
    void readyRead();

private:
    void scheduleStart(int delayMs);
    void send(const CSingleApplicationCommand &command);
    void handle(const CSingleApplicationCommand &command);
    void handleVersion(const CSACommandVersion &command);
    void handleOtherInstance(const CSACommandOtherInstance &command);
    // Yes: the other copy closes and this one comes to the front; No: the other way round.
    void closeOther(int target);
    void closeSelf();

    QTcpSocket m_socket;
    QTimer m_startTimer;
    QString m_userName;
    int m_secrecyLevel;
    QDateTime m_startTime;
};
