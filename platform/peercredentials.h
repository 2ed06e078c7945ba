#pragma once

#include <QString>
#include <optional>

namespace Platform {

// The user id owning the other end of a TCP connection on this machine, looked up in the
// kernel's socket tables by the connection's two ports; empty when it cannot be found.
std::optional<uint> loopbackPeerUid(quint16 localPort, quint16 peerPort);
// The login name of a user id; empty when unknown.
QString userNameOf(uint uid);

} // namespace Platform
