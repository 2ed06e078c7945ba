#pragma once

#include "daemons/transport/stationprotocol.h"

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <memory>

class CStationConnection;
class CStationTransport;
class QTcpSocket;

// A connection another station opened to us. It says who it is first; only a
// correspondent of the address book, reached directly over the IP channel and connecting
// from that channel's host, is welcomed. Then it may offer messages, which are assembled in
// the incomplete tree and checked byte for byte before they move into place, and send
// statuses of our messages.
class CStationSession : public QObject
{
    Q_OBJECT

public:
    CStationSession(QTcpSocket *socket, CStationTransport *station, QObject *parent = nullptr);
    ~CStationSession() override;

    QString peerKey() const { return m_peerKey; }
    void close(const QString &reason);

private:
    enum State { WaitHello, Checking, Ready, Receiving, Closed };

    void onFrame(const Station::Frame &frame);
    void onHello(const QByteArray &body);
    void welcome(bool addressOk, const QString &name);
    void onOffer(const QByteArray &body);
    void onData(const QByteArray &body);
    void onEnd(const QByteArray &body);
    void onStatus(const QByteArray &body);
    void refuse(const QString &text, bool closeAfter);
    bool openNextFile();
    void dropReception();
    void onClosed(const QString &reason);

    CStationTransport *m_station;
    CStationConnection *m_connection;
    State m_state = WaitHello;
    QString m_peerKey;
    QString m_peerName;

    // The message being received.
    Station::OfferBody m_offer;
    QString m_dir;
    int m_fileIndex = -1;
    qint64 m_fileLeft = 0;
    qint64 m_bytesLeft = 0;
    std::unique_ptr<QFile> m_file;
    QString m_filePath;
    std::unique_ptr<QCryptographicHash> m_hash;
    QStringList m_sums;
};
