#pragma once

#include "daemons/transport/stationprotocol.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QSslConfiguration;
class QSslSocket;

// One connection to another station's transport, either side: mutual TLS first (each side
// shows its station certificate; no frame goes either way before the handshake is done and
// the certificate checked, and there is no way around it in plain text), then frames in and
// out, the bytes each way for the channel's speeds, and a silence limit, so that a peer
// that stops talking halfway is let go instead of holding its work for ever.
class CStationConnection : public QObject
{
    Q_OBJECT

public:
    // Takes the socket over (not yet started); then one of accept() or dial().
    CStationConnection(QSslSocket *socket, int silenceMs, QObject *parent = nullptr);
    ~CStationConnection() override;

    // A connection another station opened: the handshake starts as the server, and the peer
    // must show a certificate (whose it is, the hello tells; the session checks it).
    void accept(const QSslConfiguration &tls);
    // Our connection to a station, which must show the certificate of this fingerprint.
    void dial(const QString &host, quint16 port, const QSslConfiguration &tls, const QByteArray &fingerprint);

    void send(quint8 type, const QByteArray &body = QByteArray());
    // Bytes written to the socket and not yet sent, before and after encryption.
    qint64 pendingBytes() const;
    QString peerAddress() const;
    QHostAddress peerHost() const;
    // The SHA-256 fingerprint of the certificate the peer showed; empty before the handshake.
    QByteArray peerFingerprint() const { return m_peerFingerprint; }
    // What the handshake agreed on: "TLS 1.3, TLS_AES_256_GCM_SHA384".
    QString securityText() const;
    // Closes at once; closed() follows with the reason.
    void abort(const QString &reason);

signals:
    // The handshake is done and the peer's certificate is the one expected.
    void connected();
    // The station dialled showed another certificate than its abonent's; the connection
    // closes next.
    void certificateMismatch(const QByteArray &fingerprint);
    void frame(const Station::Frame &frame);
    // Sent data left the socket: a writer waiting for room may go on.
    void drained();
    void traffic(qint64 sent, qint64 received);
    // Once, for whatever reason; the object may be deleted afterwards.
    void closed(const QString &reason);

private:
    void onEncrypted();
    void onReadyRead();
    void finish(const QString &reason);

    QSslSocket *m_socket;
    Station::FrameReader m_reader;
    QTimer m_silence;
    QByteArray m_expectedFingerprint; // empty on the accepting side
    QByteArray m_peerFingerprint;
    bool m_secure = false;
    bool m_closed = false;
};
