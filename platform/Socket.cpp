// The portable half of the TCP service: a name resolved within a time
// limit, and each of its addresses tried in turn.
#include "platform/Socket.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Process.h"
#include "platform/SocketBackend.h"

namespace tavrelo::platform {

namespace {

// What a resolution in the background came to: the thread may outlive a
// caller that stopped waiting for it, so both share it.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int code = 0;
    std::string why;
    std::vector<backend::Endpoint> endpoints;
};

}  // namespace

bool backend::WaitInSlices(SocketClock::time_point deadline, bool stopOnSignal, const std::function<int(int)>& waitOnce) {
    constexpr int kSliceMs = 20;
    for (;;) {
        if (stopOnSignal && StopSignal() != 0) return false;
        const auto left = deadline - SocketClock::now();
        // Rounded up, so that a wait never ends before its deadline.
        const int leftMs = left <= SocketClock::duration::zero()
                               ? 0
                               : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        const int r = waitOnce(std::min(leftMs, kSliceMs));
        if (r != 0) return true;  // ready, or an error the next call reports
        if (leftMs <= kSliceMs) return false;
    }
}

std::unique_ptr<TcpConnection> TcpConnect(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit,
                                          SocketFailure& failure) {
    const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    // The system's resolver has no time-out of its own: it runs on a thread
    // of its own, and is given up on (left to finish by itself) at the limit.
    auto resolution = std::make_shared<Resolution>();
    std::thread([resolution, host, port] {
        std::vector<backend::Endpoint> endpoints;
        std::string why;
        const int code = backend::ResolveEndpoints(host, port, endpoints, why);
        std::lock_guard lock(resolution->mutex);
        resolution->code = code;
        resolution->why = why;
        resolution->endpoints = std::move(endpoints);
        resolution->finished = true;
        resolution->done.notify_all();
    }).detach();
    {
        std::unique_lock lock(resolution->mutex);
        if (!resolution->done.wait_for(lock, limit, [&] { return resolution->finished; })) {
            failure = {SocketErrorCode::TimedOut, 0,
                       "the name " + host + " did not resolve within " + std::to_string(limit.count()) + " ms"};
            return nullptr;
        }
    }
    if (resolution->code != 0) {
        failure = {SocketErrorCode::NoSuchHost, resolution->code, "the name " + host + " does not resolve: " + resolution->why};
        return nullptr;
    }
    const auto deadline = SocketClock::now() + limit;
    failure = {SocketErrorCode::Io, 0, "no address for " + where};
    for (const auto& endpoint : resolution->endpoints) {
        if (auto connection = backend::ConnectEndpoint(endpoint, where, deadline, failure)) {
            failure = {};
            return connection;
        }
        if (failure.code == SocketErrorCode::TimedOut) failure.text += " within " + std::to_string(limit.count()) + " ms";
    }
    return nullptr;
}

}  // namespace tavrelo::platform
