// Single-register reads against an instant peer on a pty.
//
// Prints the median exchange time against the floor the protocol sets
// (3.5 + 4 character times, 8.594 ms at 9600 bit/s), the silence the peer
// saw between its reply and the next request, and the CPU time per exchange
// and per Read (six exchanges). The waits sleep until shortly before their
// end and spin the rest; the last lines show how late this machine's sleep
// wakes against the margin the waits leave it.
// The peer runs in a child process so that its polling is not counted.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "modbus/ModbusProcs.h"
#include "platform/Clock.h"
#include "serial/ComPort.h"

using namespace tavrelo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kExchanges = 300;
constexpr double kFloorMs = (38.5 + 44.0) * 1000.0 / 9600.0;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The peer: answers each 8-byte read request at once and reports, through
// `report`, the silence before every request after the first.
[[noreturn]] void Peer(int master, int report) {
    const std::uint8_t reply[] = {0x00, 0x03, 0x02, 0x4D, 0x00, 0xB0, 0xD4};
    std::vector<double> silences;
    Clock::time_point replied{};
    for (int i = 0; i < kExchanges; ++i) {
        std::uint8_t req[8];
        std::size_t got = 0;
        Clock::time_point first{};
        while (got < sizeof req) {
            pollfd p{master, POLLIN, 0};
            poll(&p, 1, -1);
            ssize_t r = read(master, req + got, sizeof req - got);
            if (r > 0) {
                if (got == 0) first = Clock::now();
                got += static_cast<std::size_t>(r);
            }
        }
        if (i > 0) silences.push_back(std::chrono::duration<double, std::milli>(first - replied).count());
        // Stamped before the write: a peer delayed after it would otherwise
        // see a silence shorter than the one on the line.
        replied = Clock::now();
        if (write(master, reply, sizeof reply) != sizeof reply) _exit(1);
    }
    const std::size_t n = silences.size();
    if (write(report, &n, sizeof n) != sizeof n ||
        write(report, silences.data(), n * sizeof(double)) != static_cast<ssize_t>(n * sizeof(double)))
        _exit(1);
    _exit(0);
}

}  // namespace

int main() {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) || unlockpt(master)) {
        std::perror("pty");
        return 1;
    }
    const std::string slave = ptsname(master);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;

    CurrentPort = std::make_unique<TComPort>(1, slave);
    if (CurrentPort->Handle == platform::kInvalidSerialHandle) {
        std::fprintf(stderr, "cannot open %s\n", slave.c_str());
        return 1;
    }
    SetupLink();

    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        // The peer's own scheduling delays would count as silence; a real-time
        // priority keeps them out where the system allows it.
        sched_param sp{};
        sp.sched_priority = 10;
        if (sched_setscheduler(0, SCHED_FIFO, &sp) != 0) std::fprintf(stderr, "peer: no real-time priority\n");
        Peer(master, pipeFds[1]);
    }
    close(pipeFds[1]);

    // The client's own view: from the end of one response to the write of the
    // next request, as the frame trace timestamps them.
    struct ClientGaps {
        Clock::time_point lastReceived{};
        std::vector<double> gaps;
    } client;
    SetFrameTrace(
        [](void* ctx, FrameDirection d, const std::uint8_t*, std::size_t, Clock::time_point at) {
            auto* c = static_cast<ClientGaps*>(ctx);
            if (d == FrameDirection::Received)
                c->lastReceived = at;
            else if (c->lastReceived != Clock::time_point{})
                c->gaps.push_back(std::chrono::duration<double, std::milli>(at - c->lastReceived).count());
        },
        &client);

    std::vector<double> exchanges;
    int failures = 0;
    const double cpu0 = CpuSeconds();
    const auto wall0 = Clock::now();
    for (int i = 0; i < kExchanges; ++i) {
        std::uint8_t data[2];
        const auto t0 = Clock::now();
        if (ReadRegisters(0, data, 0xF000, 1) != kResultOk) ++failures;
        exchanges.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;

    std::size_t n = 0;
    std::vector<double> silences;
    if (read(pipeFds[0], &n, sizeof n) == sizeof n) {
        silences.resize(n);
        std::size_t want = n * sizeof(double), got = 0;
        while (got < want) {
            ssize_t r = read(pipeFds[0], reinterpret_cast<char*>(silences.data()) + got, want - got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);

    std::sort(exchanges.begin(), exchanges.end());
    const double median = exchanges[exchanges.size() / 2];
    std::printf("exchanges: %d single-register reads at 9600 bit/s, %d failed\n", kExchanges, failures);
    std::printf("floor (3.5 + 4 character times): %.3f ms\n", kFloorMs);
    std::printf("median exchange: %.3f ms = %.4f x floor (goal <= 1.05)\n", median, median / kFloorMs);
    std::printf("exchange min/max: %.3f / %.3f ms\n", exchanges.front(), exchanges.back());
    if (!silences.empty()) {
        std::sort(silences.begin(), silences.end());
        std::printf("silence seen by the peer: min %.3f ms, max %.3f ms (goal: >= %.3f, <= %.3f)\n", silences.front(),
                    silences.back(), kFloorMs, kFloorMs + 0.3);
        std::printf("silence percentiles: p50 %.3f ms, p99 %.3f ms\n", silences[silences.size() / 2],
                    silences[silences.size() * 99 / 100]);
    }
    if (!client.gaps.empty()) {
        std::sort(client.gaps.begin(), client.gaps.end());
        std::printf("gap kept by the client (response read to request written): min %.3f ms, p50 %.3f ms, max %.3f ms\n",
                    client.gaps.front(), client.gaps[client.gaps.size() / 2], client.gaps.back());
    }
    std::printf("CPU time per exchange: %.3f ms (wall %.3f ms), per Read of six: %.3f ms\n", cpu * 1000.0 / kExchanges,
                wall * 1000.0 / kExchanges, cpu * 6000.0 / kExchanges);

    // How late a sleep wakes: each asked to end 4 ms from now, past the margin.
    const std::int64_t perMs = platform::PerformanceFrequency() / 1000;
    std::vector<double> late;
    for (int i = 0; i < 500; ++i) {
        const std::int64_t wake = platform::PerformanceCounter() + 4 * perMs;
        platform::SleepShortOf(wake + platform::SleepMargin());
        late.push_back(static_cast<double>(platform::PerformanceCounter() - wake) / static_cast<double>(perMs));
    }
    std::sort(late.begin(), late.end());
    std::printf("sleep wake-up, late by: p50 %.3f ms, p99 %.3f ms, max %.3f ms (the waits leave a margin of %.3f ms)\n",
                late[late.size() / 2], late[late.size() * 99 / 100], late.back(),
                static_cast<double>(platform::SleepMargin()) / static_cast<double>(perMs));
    return failures == 0 ? 0 : 1;
}
