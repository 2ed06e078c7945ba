#include "daemons/transport/cstationconnection.h"

#include "daemons/transport/stationidentity.h"
#include "formats/ipchannelsettings.h"

#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

CStationConnection::CStationConnection(QSslSocket *socket, int silenceMs, QObject *parent)
    : QObject(parent), m_socket(socket)
{
    m_socket->setParent(this);
    m_silence.setSingleShot(true);
    m_silence.setInterval(silenceMs);
    connect(&m_silence, &QTimer::timeout, this, [this] { abort(QStringLiteral("узел молчит")); });
    m_silence.start();
    connect(m_socket, &QSslSocket::connected, this, [this] {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_silence.start();
    });
    connect(m_socket, &QSslSocket::encrypted, this, &CStationConnection::onEncrypted);
    connect(m_socket, &QSslSocket::readyRead, this, &CStationConnection::onReadyRead);
    // bytesWritten counts our bytes as they are encrypted; the room a writer waits for is
    // made when the encrypted bytes leave.
    connect(m_socket, &QSslSocket::bytesWritten, this, [this](qint64 bytes) { emit traffic(bytes, 0); });
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, [this] {
        m_silence.start();
        emit drained();
    });
    connect(m_socket, &QSslSocket::disconnected, this, [this] { finish(QStringLiteral("соединение закрыто узлом")); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] { finish(m_socket->errorString()); });
}

CStationConnection::~CStationConnection()
{
    m_closed = true;
    m_socket->disconnect(this);
    m_socket->abort();
}

void CStationConnection::accept(const QSslConfiguration &tls)
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSslConfiguration(tls);
    m_socket->startServerEncryption();
}

void CStationConnection::dial(const QString &host, quint16 port, const QSslConfiguration &tls, const QByteArray &fingerprint)
{
    m_expectedFingerprint = fingerprint;
    m_socket->setSslConfiguration(tls);
    m_socket->connectToHostEncrypted(host, port);
}

void CStationConnection::onEncrypted()
{
    if (m_closed)
        return;
    m_peerFingerprint = StationIdentity::fingerprint(m_socket->peerCertificate());
    if (m_peerFingerprint.isEmpty())
        return abort(QStringLiteral("узел не предъявил сертификат"));
    // The certificate is the station's identity, whatever it says of itself: no authority
    // vouches for it, only the fingerprint the operator entered.
    if (!m_expectedFingerprint.isEmpty() && m_peerFingerprint != m_expectedFingerprint) {
        emit certificateMismatch(m_peerFingerprint);
        return abort(QStringLiteral("сертификат узла не тот, что указан в настройках абонента (отпечаток %1)")
                         .arg(IpChannelSettings::fingerprintText(m_peerFingerprint)));
    }
    m_secure = true;
    m_silence.start();
    emit connected();
    // Frames that came with the end of the handshake were held back until now.
    if (!m_closed && m_socket->bytesAvailable() > 0)
        onReadyRead();
}

QString CStationConnection::securityText() const
{
    const QSslCipher cipher = m_socket->sessionCipher();
    const QString protocol = m_socket->sessionProtocol() == QSsl::TlsV1_3 ? QStringLiteral("TLS 1.3")
        : m_socket->sessionProtocol() == QSsl::TlsV1_2                    ? QStringLiteral("TLS 1.2")
                                                                          : cipher.protocolString();
    return QStringLiteral("%1, %2").arg(protocol, cipher.name());
}

void CStationConnection::send(quint8 type, const QByteArray &body)
{
    if (m_closed || !m_secure)
        return;
    m_socket->write(Station::encode(type, body));
}

qint64 CStationConnection::pendingBytes() const
{
    return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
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
    // The socket tells of its own end while it aborts: the reason is set first, or the peer
    // would be blamed for our own decision.
    finish(reason);
}

void CStationConnection::onReadyRead()
{
    if (m_closed || !m_secure)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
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
