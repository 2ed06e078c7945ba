#pragma once

#include "daemons/transport/stationprotocol.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// One TCP connection to another station's transport, either side: frames in and out, the
// bytes each way for the channel's speeds, and a silence limit, so that a peer that stops
// talking halfway is let go instead of holding its work for ever.
class CStationConnection : public QObject
{
    Q_OBJECT

public:
    // Takes the socket over (connected or connecting).
    CStationConnection(QTcpSocket *socket, int silenceMs, QObject *parent = nullptr);
    ~CStationConnection() override;

    void send(quint8 type, const QByteArray &body = QByteArray());
    // Bytes written to the socket and not yet sent.
    qint64 pendingBytes() const;
    QString peerAddress() const;
    QHostAddress peerHost() const;
    // Closes at once; closed() follows with the reason.
    void abort(const QString &reason);

signals:
    void connected();
    void frame(const Station::Frame &frame);
    // Sent data left the socket: a writer waiting for room may go on.
    void drained();
    void traffic(qint64 sent, qint64 received);
    // Once, for whatever reason; the object may be deleted afterwards.
    void closed(const QString &reason);

private:
    void onReadyRead();
    void finish(const QString &reason);

    QTcpSocket *m_socket;
    Station::FrameReader m_reader;
    QTimer m_silence;
    bool m_closed = false;
};
