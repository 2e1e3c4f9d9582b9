// TCP connections with a deadline on every call: what a serial port behind
// a network serial server is carried over. Each operating system implements
// it in its own source file (POSIX sockets, Winsock).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrelo::platform {

using SocketClock = std::chrono::steady_clock;

// Why a connection failed or ended.
enum class SocketErrorCode {
    None = 0,
    NoSuchHost,  // the name does not resolve
    Refused,     // nothing listens there
    TimedOut,    // no answer within the time given
    Closed,      // the far end closed the connection
    Io,          // any other failure of the network
};

struct SocketFailure {
    SocketErrorCode code = SocketErrorCode::None;
    int native = 0;    // errno, the resolver's code, or the Winsock error
    std::string text;  // what failed, for a person: "the server refused the connection"

    bool failed() const { return code != SocketErrorCode::None; }
};

class TcpConnection {
public:
    virtual ~TcpConnection() = default;

    // Sends `size` bytes of `data`, waiting for room until `deadline` at the
    // latest. `sent` gets how many went; fewer at the deadline is no
    // failure. Returns false on a failure of the connection.
    virtual bool Send(const std::uint8_t* data, std::size_t size, std::size_t& sent, SocketClock::time_point deadline,
                      SocketFailure& failure) = 0;

    // Receives what has come, at most `capacity` bytes, waiting until
    // `deadline` for the first; `got` is 0 when nothing came by then, which
    // is no failure (a deadline in the past takes only what is there).
    // Returns false when the connection failed or the far end closed it.
    virtual bool Receive(std::uint8_t* buffer, std::size_t capacity, std::size_t& got, SocketClock::time_point deadline,
                         SocketFailure& failure) = 0;
};

// Connects to `host` (a name, an IPv4 address or an IPv6 one, without
// brackets) on `port`. The name is resolved by the system and the connection
// made within `limit` each, whatever the network does. Returns null with the
// reason in `failure`: NoSuchHost, Refused, TimedOut or Io.
std::unique_ptr<TcpConnection> TcpConnect(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit,
                                          SocketFailure& failure);

}  // namespace tavrelo::platform
