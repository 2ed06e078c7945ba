#pragma once

#include "core/singleappcommands.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// The relay through which every running copy of the interface learns of the others (other
// terminal sessions, other users, other secrecy levels) and tells them to come to the front
// or to close. Hosted by a daemon of the installation on "Ports/singleAppIpcPort".
class CNirtaSingleAppServer : public QObject
{
    Q_OBJECT
public:
    struct Record
    {
        int id = 0;
        QString user;
        int secrecy = -1;
        QString sid;
        QDateTime startTime;
    };

    explicit CNirtaSingleAppServer(QObject *parent = nullptr);
    ~CNirtaSingleAppServer() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    int connectionCount() const { return m_records.size(); }
    // The connected copies in the order they connected.
    QList<Record> records() const;

public slots:
    bool start();
    void stop();
    void newConnection();
    void connectionDisconnected();
    void connectionReadyRead();

private:
    void handle(QTcpSocket *socket, const CSingleApplicationCommand &command);
    void handleHello(QTcpSocket *socket, const CSACommandHello &hello);
    void relay(QTcpSocket *socket, const CSingleApplicationCommand &command);
    void send(QTcpSocket *socket, const CSingleApplicationCommand &command);

    QTcpServer m_server;
    QTimer m_retryTimer;
    int m_counter = 0;
    QMap<QTcpSocket *, Record> m_records;
};
