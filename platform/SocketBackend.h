// What each system's TCP backend gives the portable half of the TCP
// service (platform/Socket.cpp); not for use outside platform/.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Socket.h"

namespace tavrelo::platform::backend {

// Waits in slices of at most 20 ms until `waitOnce(ms)` (one wait of the
// system's, at most ms long: above 0 ready, 0 nothing yet, below 0 failed)
// says the socket is ready or failed, `deadline` has passed, or, with
// `stopOnSignal`, a stop signal has come (it interrupts only the thread it
// lands on, so the others look). Returns whether to go on with the call.
bool WaitInSlices(SocketClock::time_point deadline, bool stopOnSignal, const std::function<int(int ms)>& waitOnce);

// One address a name resolved to, as the system gives it.
struct Endpoint {
    int family = 0, type = 0, protocol = 0;
    std::vector<unsigned char> address;  // the system's socket address, as bytes
};

// Resolves `host` and `port` through the system, blocking as long as the
// system takes. Returns 0 with the endpoints, or the resolver's error code
// with its text in `why`.
int ResolveEndpoints(const std::string& host, std::uint16_t port, std::vector<Endpoint>& endpoints, std::string& why);

// Connects to `endpoint` before `deadline`. Returns the connection, or null
// with the reason in `failure` (which names the server as `where`).
std::unique_ptr<TcpConnection> ConnectEndpoint(const Endpoint& endpoint, const std::string& where,
                                               SocketClock::time_point deadline, SocketFailure& failure);

}  // namespace tavrelo::platform::backend
