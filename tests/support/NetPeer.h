// Network serial servers for the tests: ser2net, a real one, in front of a
// simulated adapter's pseudo-terminal; and a server of the test's own that
// misbehaves as it is told. Both listen on the loopback address only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Process.h"

namespace tavrelo::test {

// A free TCP port on 127.0.0.1, for a server to be started on.
std::uint16_t FreeLoopbackPort();

// Whether something accepts connections on 127.0.0.1:`port`, waiting up to
// `ms` for it to.
bool Listening(std::uint16_t port, int ms);

// ser2net with two accepters, each in front of a device of its own (one
// device behind two would be opened by both): raw TCP in front of
// `rawDevice` (tcp://127.0.0.1:RawPort()) and Telnet with RFC 2217 in front
// of `rfc2217Device` (rfc2217://127.0.0.1:Rfc2217Port()).
// `chardelay` is ser2net's own wait of two characters' time after the last
// byte from the line before it passes them on (on by default).
class Ser2net {
public:
    Ser2net(const std::string& rawDevice, const std::string& rfc2217Device, bool chardelay = true);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Whether ser2net is installed here and listens.
    bool Running() const { return running_; }
    std::uint16_t RawPort() const { return raw_; }
    std::uint16_t Rfc2217Port() const { return rfc2217_; }
    std::string Raw() const { return "tcp://127.0.0.1:" + std::to_string(raw_); }
    std::string Rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217_); }

private:
    std::string config_;
    std::uint16_t raw_ = 0, rfc2217_ = 0;
    bool running_ = false;
    std::unique_ptr<Background> process_;
};

// A server of the test's own on 127.0.0.1 (or ::1), one connection at a
// time: each connection is handed to `serve` on the server's thread with
// its socket, until the server goes (then `Stopping()` says so).
class NetPeer {
public:
    using Serve = std::function<void(int socket, const NetPeer& peer)>;
    explicit NetPeer(Serve serve, bool ipv6 = false);
    // Whether it listens (::1 may be missing where IPv6 is off).
    bool Up() const { return port_ != 0; }
    ~NetPeer();
    NetPeer(const NetPeer&) = delete;
    NetPeer& operator=(const NetPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    bool Stopping() const { return stop_; }

    // Reads what has come on `socket` within `ms`; empty when nothing did.
    static std::vector<std::uint8_t> ReadSome(int socket, int ms);
    static void WriteAll(int socket, const std::vector<std::uint8_t>& bytes);

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    Serve serve_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tavrelo::test
