/*
 * Loopback TCP helpers for tests: a free-port finder, a connect loop that waits for a server to
 * listen, a ser2net process driven by a generated YAML config, and a server that takes one
 * connection at a time on its own thread. Ser2net picks two free ports, writes the config into a
 * temporary file, starts ser2net as a Background child, then waits until both ports accept.
 * NetPeer binds to port 0 and records the port the kernel chose. Its thread polls the listener
 * every 50 ms, so the stop flag set by the destructor is seen within one round, before the join.
 */
#include "tests/support/NetPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace tavrelo::test {

namespace {

// The port goes into network byte order; port 0 lets the kernel choose a free port at bind.
sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

// Binds to port 0 and reads back the port the kernel assigned, then closes the socket so that a
// server can bind that port afterwards.
std::uint16_t FreeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// Uses a new socket for each try, with tries 20 ms apart until the deadline; if `ms` is 0 or less
// the loop never runs and the result is false.
bool Listening(std::uint16_t port, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(port);
        const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (up) return true;
        usleep(20'000);
    }
    return false;
}

Ser2net::Ser2net(const std::string& rawDevice, const std::string& rfc2217Device, bool chardelay) {
    // Without ser2net on the PATH, both ports stay 0 and running_ stays false, so Running()
    // reports false.
    if (system("command -v ser2net >/dev/null 2>&1") != 0) return;
    raw_ = FreeLoopbackPort();
    rfc2217_ = FreeLoopbackPort();
    char tmpl[] = "/tmp/tavrelo-ser2net-XXXXXX.yaml";
    // mkstemps keeps the last 5 characters, ".yaml", as the suffix and replaces the XXXXXX before
    // them.
    const int fd = mkstemps(tmpl, 5);
    if (fd < 0) return;
    close(fd);
    config_ = tmpl;
    // When chardelay is true, no options block is written, so ser2net's own default applies.
    const std::string options = chardelay ? "" : "  options:\n    chardelay: false\n";
    std::ofstream(config_) << "%YAML 1.1\n---\n"
                           << "connection: &raw\n  accepter: tcp,127.0.0.1," << raw_ << "\n  connector: serialdev,"
                           << rawDevice << ",9600n81,local\n"
                           << options << "\n"
                           << "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217_
                           << "\n  connector: serialdev," << rfc2217Device << ",9600n81,local\n"
                           << options;
    // The Background owns the child, so the destructor resets it, which stops ser2net before the
    // config file is unlinked.
    process_ = std::make_unique<Background>(std::vector<std::string>{"/usr/sbin/ser2net", "-n", "-d", "-c", config_});
    // Allows up to five seconds for each port; the second port is only tried once the first has
    // come up.
    running_ = Listening(raw_, 5000) && Listening(rfc2217_, 5000);
}

Ser2net::~Ser2net() {
    process_.reset();
    if (!config_.empty()) unlink(config_.c_str());
}

NetPeer::NetPeer(Serve serve, bool ipv6) : serve_(std::move(serve)) {
    listener_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        socklen_t length = sizeof a;
        // Apart from the family and ::1, the address is zero, so the kernel picks the port; port_
        // stays 0 if any step fails, which Up() reports.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin6_port);
    } else {
        sockaddr_in a = Loopback(0);
        socklen_t length = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // Polls for 50 ms at a time instead of blocking in accept, so the loop checks stop_ at
            // least that often.
            if (poll(&p, 1, 50) <= 0) continue;
            const int s = accept(listener_, nullptr, nullptr);
            if (s < 0) continue;
            // Each connection is served to its end on this thread before the next accept; serve_
            // can check Stopping() to leave early.
            serve_(s, *this);
            close(s);
        }
    });
}

NetPeer::~NetPeer() {
    stop_ = true;
    // The join comes before close, so the thread never polls a listener that has been closed.
    thread_.join();
    close(listener_);
}

std::vector<std::uint8_t> NetPeer::ReadSome(int socket, int ms) {
    pollfd p{socket, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return {};
    std::uint8_t buf[512];
    // A single recv of at most 512 bytes, so a longer burst arrives over several calls; end of
    // stream and errors both give an empty vector.
    const ssize_t n = recv(socket, buf, sizeof buf, 0);
    if (n <= 0) return {};
    return {buf, buf + n};
}

void NetPeer::WriteAll(int socket, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL stops a send on a closed connection from raising SIGPIPE; on any failure
        // the rest of the bytes is dropped without notice.
        const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace tavrelo::test
