/*
 * The test's side of a pseudo-terminal: bytes are written to and read from the master descriptor
 * of a SimPty. Read and ReadUntilQuiet call read() first and poll only when it gives nothing, then
 * try again, until the byte count, a quiet spell or the deadline ends them.
 */
#include "tests/support/PtyPair.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tavrelo::test {

using Clock = std::chrono::steady_clock;

void PtyPair::Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A short write moves `done` forward; EAGAIN waits up to 100 ms for room; EINTR and a
        // return of 0 retry; any other error throws.
        ssize_t r = ::write(MasterFd(), bytes.data() + done, bytes.size() - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EAGAIN) {
            pollfd p{MasterFd(), POLLOUT, 0};
            poll(&p, 1, 100);
        } else if (r < 0 && errno != EINTR) {
            throw std::runtime_error("pty write failed");
        }
    }
}

std::vector<std::uint8_t> PtyPair::Read(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> out;
    const auto deadline = Clock::now() + timeout;
    while (out.size() < count) {
        std::uint8_t buf[512];
        // Never asks for more than is still wanted, so no bytes past `count` are taken from the
        // pty.
        ssize_t r = ::read(MasterFd(), buf, std::min(sizeof buf, count - out.size()));
        if (r > 0) {
            out.insert(out.end(), buf, buf + r);
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The deadline is checked only after a read that gave nothing, so bytes already waiting
        // are still taken.
        if (left <= 0) break;
        pollfd p{MasterFd(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
    return out;
}

std::vector<std::uint8_t> PtyPair::ReadUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> out;
    const auto deadline = Clock::now() + timeout;
    auto last = Clock::now();
    for (;;) {
        std::uint8_t buf[512];
        ssize_t r = ::read(MasterFd(), buf, sizeof buf);
        if (r > 0) {
            out.insert(out.end(), buf, buf + r);
            last = Clock::now();
            continue;
        }
        auto now = Clock::now();
        // The quiet spell counts only once something has arrived; until then it waits for the
        // whole timeout. Example: quiet 50 ms, bytes at 0 and 30 ms, returns at about 80 ms.
        if (now >= deadline || (!out.empty() && now - last >= quiet)) break;
        pollfd p{MasterFd(), POLLIN, 0};
        // A 1 ms poll measures the quiet spell to about a millisecond.
        poll(&p, 1, 1);
    }
    return out;
}

void PtyPair::Drain() {
    std::uint8_t buf[512];
    // Stops at the first read that gives no bytes, whether the master is empty or the read fails.
    while (::read(MasterFd(), buf, sizeof buf) > 0) {
    }
}

void PtyPair::StallOutput(bool stalled) {
    // tcflow on the slave descriptor suspends or resumes that terminal's output; a failure throws.
    if (tcflow(pty_.SlaveFd(), stalled ? TCOOFF : TCOON) != 0) throw std::runtime_error("tcflow failed");
}

}  // namespace tavrelo::test
