#pragma once

// Where a client link stands with its daemon: the handshake first, then the work. The
// values are the numbers the links have always had, which logs and tests read.
namespace ClientHandshake {
enum State : int {
    Start = 0,          // nothing sent yet: our version goes first
    VersionSent = 1,    // waiting for the daemon's version
    VersionAgreed = 2,  // waiting for its challenge
    Ready = 3,          // hello sent: requests go out as they come
    RequestsQueued = 4, // requests wait for the protocol's next tick (security daemon link)
};
} // namespace ClientHandshake
