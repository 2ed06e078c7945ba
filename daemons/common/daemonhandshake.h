#pragma once

#include <QByteArray>
#include <QString>

class QTcpSocket;

// The pieces of the daemons' side of the handshake (CDaemonServerHandshake): a random
// challenge, the check of the answer, and the check that the user a hello names owns the
// connection.
namespace DaemonHandshake {

QByteArray newChallenge();
// Compares in constant time; wipes the challenge and the response either way.
bool responseMatches(QByteArray &challenge, QByteArray &response);
// Empty when the connection belongs to the user the hello names, else why it does not.
QString helloUserError(const QTcpSocket *socket, const QString &userName);

} // namespace DaemonHandshake
