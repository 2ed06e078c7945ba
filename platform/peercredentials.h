#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

namespace Platform {

// One end of a TCP connection on this machine.
struct SocketEnd
{
    QHostAddress address;
    quint16 port = 0;
};

// The user id owning the other end of a TCP connection on this machine, looked up in the
// kernel's socket tables by both addresses and both ports of the connection. Empty unless
// exactly one socket matches: a port alone names no connection, since any local user can
// bind another loopback address with the same port.
std::optional<uint> loopbackPeerUid(const SocketEnd &local, const SocketEnd &peer);
// The login name of a user id; empty when unknown.
QString userNameOf(uint uid);

} // namespace Platform
