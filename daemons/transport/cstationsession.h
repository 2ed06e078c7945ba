#pragma once

#include "daemons/transport/stationprotocol.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <memory>

class CStationConnection;
class CIpStationChannel;
class QSslSocket;

// A connection another station opened to us. After the TLS handshake it says who it is;
// only a correspondent of the address book, reached directly over the IP channel, whose
// certificate has the fingerprint of that abonent and that connects from the abonent's
// host, is welcomed, all within the hello deadline counted from the accept. Then it may
// offer messages, which are assembled in
// the incomplete tree and checked byte for byte before they move into place, and send
// statuses of our messages.
class CStationSession : public QObject
{
    Q_OBJECT

public:
    CStationSession(QSslSocket *socket, CIpStationChannel *channel, QObject *parent = nullptr);
    ~CStationSession() override;

    QString peerKey() const { return m_peerKey; }
    // The certificate the peer showed, once it was welcomed.
    QByteArray peerFingerprint() const;
    QHostAddress peerHost() const;
    // Said who it is and was welcomed; until then it counts against the bounds of
    // connections waiting for a hello.
    bool welcomed() const { return m_state == Ready || m_state == Receiving; }
    void close(const QString &reason);

private:
    enum State { WaitHello, Checking, Ready, Receiving, Closed };

    void onFrame(const Station::Frame &frame);
    void onHello(const QByteArray &body);
    bool checkCertificate(const QString &key, const QString &name, const QByteArray &fingerprint);
    void welcome(bool addressOk, const QString &name);
    void onOffer(const QByteArray &body);
    void onData(const QByteArray &body);
    void onEnd(const QByteArray &body);
    void onStatus(const QByteArray &body);
    void refuse(const QString &text, bool closeAfter);
    bool openNextFile();
    void dropReception();
    void onClosed(const QString &reason);

    CIpStationChannel *m_channel;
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
