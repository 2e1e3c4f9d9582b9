// TCP connections over POSIX sockets, every call under a deadline.
#include "platform/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Process.h"
#include "platform/SocketBackend.h"

namespace tavrelo::platform {

namespace {

// The one place where errno becomes a connection failure.
SocketFailure FailureOf(int e, const std::string& where) {
    switch (e) {
        case ECONNREFUSED: return {SocketErrorCode::Refused, e, where + " refused the connection"};
        case ETIMEDOUT: return {SocketErrorCode::TimedOut, e, "no answer from " + where};
        case EPIPE:
        case ECONNRESET: return {SocketErrorCode::Closed, e, where + " closed the connection"};
        default: return {SocketErrorCode::Io, e, where + ": " + SystemErrorText(e)};
    }
}

// Waits for `events` on `fd` until `deadline` (or a stop signal, with
// `stopOnSignal`). Returns whether the socket is ready.
bool WaitFor(int fd, short events, SocketClock::time_point deadline, bool stopOnSignal) {
    return backend::WaitInSlices(deadline, stopOnSignal, [&](int ms) {
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, ms);
        return r < 0 && errno == EINTR ? 0 : r;
    });
}

class PosixConnection : public TcpConnection {
public:
    PosixConnection(int fd, std::string where) : fd_(fd), where_(std::move(where)) {}
    ~PosixConnection() override { close(fd_); }

    bool Send(const std::uint8_t* data, std::size_t size, std::size_t& sent, SocketClock::time_point deadline,
              SocketFailure& failure) override {
        sent = 0;
        while (sent < size) {
            const ssize_t n = send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitFor(fd_, POLLOUT, deadline, true)) return true;  // the deadline, or a stop
                continue;
            }
            failure = FailureOf(n < 0 ? errno : EPIPE, where_);
            return false;
        }
        return true;
    }

    bool Receive(std::uint8_t* buffer, std::size_t capacity, std::size_t& got, SocketClock::time_point deadline,
                 SocketFailure& failure) override {
        got = 0;
        for (;;) {
            const ssize_t n = recv(fd_, buffer, capacity, 0);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                // Acknowledged at once: a server that sends an answer a byte
                // at a time under Nagle's rule waits for each acknowledgement,
                // and a delayed one costs 40 ms a byte. Linux forgets the
                // setting as it goes, so it is made after every read.
                const int one = 1;
                setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
                return true;
            }
            if (n == 0) {
                failure = {SocketErrorCode::Closed, 0, where_ + " closed the connection"};
                return false;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                failure = FailureOf(errno, where_);
                return false;
            }
            // A reply is waited for to its deadline, signal or not: it must
            // not be left on the line for the next request.
            if (!WaitFor(fd_, POLLIN, deadline, false)) return true;
        }
    }

private:
    int fd_;
    std::string where_;
};

}  // namespace

int backend::ResolveEndpoints(const std::string& host, std::uint16_t port, std::vector<Endpoint>& endpoints,
                              std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int code = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result);
    if (code != 0) {
        why = gai_strerror(code);
        return code;
    }
    for (addrinfo* a = result; a; a = a->ai_next) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
        endpoints.push_back({a->ai_family, a->ai_socktype, a->ai_protocol, {bytes, bytes + a->ai_addrlen}});
    }
    freeaddrinfo(result);
    return 0;
}

std::unique_ptr<TcpConnection> backend::ConnectEndpoint(const Endpoint& endpoint, const std::string& where,
                                                        SocketClock::time_point deadline, SocketFailure& failure) {
    const int fd = socket(endpoint.family, endpoint.type | SOCK_CLOEXEC | SOCK_NONBLOCK, endpoint.protocol);
    if (fd < 0) {
        failure = FailureOf(errno, where);
        return nullptr;
    }
    int e = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(endpoint.address.data()),
                static_cast<socklen_t>(endpoint.address.size())) != 0) {
        e = errno;
        if (e == EINPROGRESS) {
            if (!WaitFor(fd, POLLOUT, deadline, false)) {
                e = ETIMEDOUT;
            } else {
                socklen_t length = sizeof e;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &length) != 0) e = errno;
            }
        }
    }
    if (e != 0) {
        close(fd);
        failure = FailureOf(e, where);
        return nullptr;
    }
    // Frames are small and each waits for its answer: sent, and
    // acknowledged, at once.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    return std::make_unique<PosixConnection>(fd, where);
}

}  // namespace tavrelo::platform
