// TCP connections over Winsock, every call under a deadline.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/SocketBackend.h"
#include "platform/Unicode.h"

namespace tavrelo::platform {

namespace {

// SIO_TCP_SET_ACK_FREQUENCY, which older headers lack.
constexpr DWORD kAckFrequency = _WSAIOW(IOC_VENDOR, 23);

// Winsock is started once, for the life of the program.
bool WinsockStarted() {
    // The lambda runs only on the first call and its result is kept for the life of the program,
    // so a failed start is also remembered: later calls return false at once and never try
    // WSAStartup again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// The one place where a Winsock error becomes a connection failure.
SocketFailure FailureOf(int e, const std::string& where) {
    // Reset, abort and shutdown all count as a closed connection; any code not listed becomes an
    // Io failure carrying the system's text. For example, WSAECONNABORTED with where "host:502"
    // gives Closed and "host:502 closed the connection".
    switch (e) {
        case WSAECONNREFUSED: return {SocketErrorCode::Refused, e, where + " refused the connection"};
        case WSAETIMEDOUT: return {SocketErrorCode::TimedOut, e, "no answer from " + where};
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAESHUTDOWN: return {SocketErrorCode::Closed, e, where + " closed the connection"};
        default: return {SocketErrorCode::Io, e, where + ": " + SystemErrorText(e)};
    }
}

// Waits for `events` on `s` until `deadline` (or a stop request, with
// `stopOnSignal`). Returns whether it is ready.
bool WaitFor(SOCKET s, short events, SocketClock::time_point deadline, bool stopOnSignal) {
    // WSAPoll's result goes back to WaitInSlices unchanged: above zero when the socket is ready,
    // zero when the slice of `ms` ran out, below zero on error.
    return backend::WaitInSlices(deadline, stopOnSignal, [&](int ms) {
        WSAPOLLFD p{s, events, 0};
        return WSAPoll(&p, 1, ms);
    });
}

// Owns the non-blocking socket that ConnectEndpoint made and closes it when destroyed; when
// Winsock would block, Send and Receive wait through WaitFor up to the caller's deadline.
class WinsockConnection : public TcpConnection {
public:
    WinsockConnection(SOCKET s, std::string where) : s_(s), where_(std::move(where)) {}
    ~WinsockConnection() override { closesocket(s_); }

    // Keeps sending until all `size` bytes are out. It returns true with `sent` short of `size`
    // when the deadline or a stop request ends the wait, so the caller must compare the two: for
    // example, with 100 bytes, 60 accepted and then no room before the deadline, the result is
    // true and `sent` is 60.
    bool Send(const std::uint8_t* data, std::size_t size, std::size_t& sent, SocketClock::time_point deadline,
              SocketFailure& failure) override {
        sent = 0;
        while (sent < size) {
            const int n = send(s_, reinterpret_cast<const char*>(data + sent), static_cast<int>(size - sent), 0);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            // A send that returns zero bytes is taken as a reset, so it is reported as a closed
            // connection.
            const int e = n < 0 ? WSAGetLastError() : WSAECONNRESET;
            if (e == WSAEWOULDBLOCK) {
                // With stopOnSignal set, a stop request can end a send partway; the count already
                // sent is kept.
                if (!WaitFor(s_, POLLWRNORM, deadline, true)) return true;
                continue;
            }
            failure = FailureOf(e, where_);
            return false;
        }
        return true;
    }

    // Makes one successful read at most: `got` is the size of that single read, from 1 to
    // `capacity`. True with `got` still 0 means the deadline passed with nothing to read.
    bool Receive(std::uint8_t* buffer, std::size_t capacity, std::size_t& got, SocketClock::time_point deadline,
                 SocketFailure& failure) override {
        got = 0;
        for (;;) {
            const int n = recv(s_, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return true;
            }
            // Zero from recv means the other side closed the connection in order.
            if (n == 0) {
                failure = {SocketErrorCode::Closed, 0, where_ + " closed the connection"};
                return false;
            }
            const int e = WSAGetLastError();
            if (e != WSAEWOULDBLOCK) {
                failure = FailureOf(e, where_);
                return false;
            }
            // stopOnSignal is false, so only the deadline ends the wait for a reply; a stop
            // request does not.
            if (!WaitFor(s_, POLLRDNORM, deadline, false)) return true;
        }
    }

private:
    SOCKET s_;
    std::string where_;
};

}  // namespace

int backend::ResolveEndpoints(const std::string& host, std::uint16_t port, std::vector<Endpoint>& endpoints,
                              std::string& why) {
    // Checked before any other Winsock call, because nothing can be resolved if the start failed;
    // the caller then gets WSANOTINITIALISED and a readable reason.
    if (!WinsockStarted()) {
        why = "the network is not available (Winsock did not start)";
        return WSANOTINITIALISED;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* result = nullptr;
    // The host goes through WideFromUtf8, so a name outside ASCII reaches the wide call intact;
    // the port is passed as decimal text.
    const int code = GetAddrInfoW(WideFromUtf8(host).c_str(), std::to_wstring(port).c_str(), &hints, &result);
    if (code != 0) {
        why = SystemErrorText(code);
        return code;
    }
    // Each address is copied as raw bytes together with its family, type and protocol, in the
    // resolver's order, so the list outlives FreeAddrInfoW. Entries are appended to `endpoints`,
    // which is not cleared first.
    for (ADDRINFOW* a = result; a; a = a->ai_next) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
        endpoints.push_back({a->ai_family, a->ai_socktype, a->ai_protocol, {bytes, bytes + a->ai_addrlen}});
    }
    FreeAddrInfoW(result);
    return 0;
}

std::unique_ptr<TcpConnection> backend::ConnectEndpoint(const Endpoint& endpoint, const std::string& where,
                                                        SocketClock::time_point deadline, SocketFailure& failure) {
    SOCKET s = socket(endpoint.family, endpoint.type, endpoint.protocol);
    if (s == INVALID_SOCKET) {
        failure = FailureOf(WSAGetLastError(), where);
        return nullptr;
    }
    u_long nonBlocking = 1;
    // Non-blocking before connect, so that connect returns at once and the wait below can respect
    // the deadline.
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int e = 0;
    if (connect(s, reinterpret_cast<const sockaddr*>(endpoint.address.data()), static_cast<int>(endpoint.address.size())) !=
        0) {
        e = WSAGetLastError();
        // WSAEWOULDBLOCK means the connect is still in progress. Once the socket becomes writable
        // the attempt has ended, and SO_ERROR gives its outcome: 0 on success, or a code such as
        // WSAECONNREFUSED, which FailureOf turns into Refused.
        if (e == WSAEWOULDBLOCK) {
            // A stop request does not cut the connect short. If the deadline passes first, the
            // attempt is reported as WSAETIMEDOUT, which becomes a TimedOut failure.
            if (!WaitFor(s, POLLWRNORM, deadline, false)) {
                e = WSAETIMEDOUT;
            } else {
                int length = sizeof e;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &length) != 0) e = WSAGetLastError();
            }
        }
    }
    // On any failure the socket is closed here, and the caller gets only nullptr and `failure`.
    if (e != 0) {
        closesocket(s);
        failure = FailureOf(e, where);
        return nullptr;
    }
    // Frames are small and each waits for its answer: sent, and
    // acknowledged, at once (a server that sends an answer a byte at a
    // time under Nagle's rule waits for each acknowledgement). Systems
    // before Windows 10 lack the second; they acknowledge as they do.
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    DWORD every = 1, returned = 0;
    // Asks for an acknowledgement after every segment received (frequency 1); the result is
    // ignored, so this request failing does not stop the connection.
    WSAIoctl(s, kAckFrequency, &every, sizeof every, nullptr, 0, &returned, nullptr, nullptr);
    // The connection takes over the socket from here on and closes it in its destructor.
    return std::make_unique<WinsockConnection>(s, where);
}

}  // namespace tavrelo::platform
