/*
 * Makes the daemon side's challenge, checks the client's digest of it, and checks that the user a
 * hello names owns the connection as the kernel reports it.
 */
#include "daemons/common/daemonhandshake.h"

#include "ipc/cipcprotocol.h"
#include "platform/peercredentials.h"

#include <QRandomGenerator>
#include <QTcpSocket>

namespace DaemonHandshake {

QByteArray newChallenge()
{
    QByteArray challenge(64, '\0');
    // Each byte is the low 8 bits of a fresh value from the system generator.
    for (char &c : challenge)
        c = char(QRandomGenerator::system()->generate() & 0xFF);
    return challenge;
}

bool responseMatches(QByteArray &challenge, QByteArray &response)
{
    QByteArray expected = CIpcProtocol::packetDigest(challenge);
    // Unequal lengths start diff at 1; the loop covers the shorter length and ORs in every byte
    // difference, so its time does not depend on where a mismatch lies.
    unsigned char diff = expected.size() == response.size() ? 0 : 1;
    for (int i = 0; i < expected.size() && i < response.size(); ++i)
        diff |= static_cast<unsigned char>(expected.at(i) ^ response.at(i));
    expected.fill('\0');
    challenge.fill('\0');
    challenge.clear();
    response.fill('\0');
    return diff == 0;
}

QString helloUserError(const QTcpSocket *socket, const QString &userName)
{
    const std::optional<uint> uid = Platform::loopbackPeerUid({socket->localAddress(), socket->localPort()},
                                                              {socket->peerAddress(), socket->peerPort()});
    const QString owner = uid ? Platform::userNameOf(*uid) : QString();
    // An unknown owner gives an empty name, which is refused even when the hello's user is empty
    // too.
    if (!owner.isEmpty() && owner == userName)
        return QString();
    return QStringLiteral("пользователь '%1' из hello не совпадает с владельцем соединения '%2'").arg(userName, owner);
}

} // namespace DaemonHandshake
