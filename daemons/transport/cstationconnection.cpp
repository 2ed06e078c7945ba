#include "daemons/transport/cstationconnection.h"

#include <QTcpSocket>

CStationConnection::CStationConnection(QTcpSocket *socket, int silenceMs, QObject *parent)
    : QObject(parent), m_socket(socket)
{
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_silence.setSingleShot(true);
    m_silence.setInterval(silenceMs);
    connect(&m_silence, &QTimer::timeout, this, [this] { abort(QStringLiteral("узел молчит")); });
    m_silence.start();
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_silence.start();
        emit connected();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &CStationConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        m_silence.start();
        emit traffic(bytes, 0);
        emit drained();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(QStringLiteral("соединение закрыто узлом")); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] { finish(m_socket->errorString()); });
}

CStationConnection::~CStationConnection()
{
    m_closed = true;
    m_socket->disconnect(this);
    m_socket->abort();
}

void CStationConnection::send(quint8 type, const QByteArray &body)
{
    if (m_closed)
        return;
    m_socket->write(Station::encode(type, body));
}

qint64 CStationConnection::pendingBytes() const
{
    return m_socket->bytesToWrite();
}

QString CStationConnection::peerAddress() const
{
    return QStringLiteral("%1:%2").arg(m_socket->peerAddress().toString()).arg(m_socket->peerPort());
}

QHostAddress CStationConnection::peerHost() const
{
    return m_socket->peerAddress();
}

void CStationConnection::abort(const QString &reason)
{
    if (m_closed)
        return;
    m_socket->abort();
    finish(reason);
}

void CStationConnection::onReadyRead()
{
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty() || m_closed)
        return;
    m_silence.start();
    emit traffic(0, bytes.size());
    m_reader.append(bytes);
    Station::Frame f;
    // A handler may close the connection; nothing more is read from it then.
    while (!m_closed && m_reader.next(&f))
        emit frame(f);
    if (!m_reader.error().isEmpty())
        abort(m_reader.error());
}

void CStationConnection::finish(const QString &reason)
{
    if (m_closed)
        return;
    m_closed = true;
    m_silence.stop();
    m_socket->abort();
    emit closed(reason);
}
