#pragma once

#include "ipc/cipcprotocolserver.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

// The stand-in transport daemon: serves the interface's connections, sends keep-alives and
// the reports of its scenario, answers requests, keeps abonents.states and the working
// protocol. A scenario is a JSON file of timed reports, so that every report path of the
// interface can be driven by a real peer.
class CTransportDaemon : public QObject
{
    Q_OBJECT

public:
    explicit CTransportDaemon(QObject *parent = nullptr);
    ~CTransportDaemon() override;

    // Loads the scenario; an error text when the file cannot be used.
    QString loadScenario(const QString &path);
    bool listen();
    // Tells the interfaces that this is a planned stop, then stops serving.
    void shutdown();

signals:
    void report(QByteArray frame);
    void stopping();
    void closeConnections();

private slots:
    void onRequest(const QVariantMap &request);
    void onHandshakeDone();
    void sendStillAlive();

private:
    void runEvent(const QVariantMap &event);
    // Writes a received message into the input tree of its level, with its task for the
    // interface, and announces both.
    void receiveMessage(const QVariantMap &event);
    void broadcast(const class CIpcPacket &packet);
    void setAbonentTime(const QString &name, const QDateTime &time, bool answer);
    QString writeAbonentsStates();
    void writeProtocolLine(const QString &kind, const QString &text);
    QByteArray channelsStateData() const;
    static QString expand(QString text);

    CIpcProtocolServer *m_server;
    QTimer m_aliveTimer;
    QJsonArray m_events;
    QJsonArray m_channels;
    bool m_scenarioStarted = false;
    struct AbonentTimes
    {
        QDateTime lastAnswer;
        QDateTime lastQuery;
    };
    QHash<QString, AbonentTimes> m_abonents;
    QString m_protocolPath;
};
