/*
 * Opens a pseudo-terminal whose slave side plays the adapter's serial port, and serves the
 * simulator on its master side. SimPty owns the master and its own slave descriptor. Serve reads
 * request bytes, lets a FrameAssembler cut them into frames by silence on the line, hands each
 * frame to the simulator and writes back any non-empty reply, optionally paced at wire speed. The
 * loop runs until an atomic flag is set. InProcessSimulator starts Serve on a thread of its own
 * over its pty and simulator, and sets the flag and joins that thread when destroyed.
 */
#include "sim/PtyServer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace tavrelo::sim {

using Clock = std::chrono::steady_clock;

SimPty::SimPty() {
    // posix_openpt, grantpt and unlockpt must succeed in this order before the slave can be named
    // and opened; a failure at any step throws.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    char name[128];
    // ptsname_r writes into the caller's buffer, so the name does not depend on a static buffer
    // that another thread could overwrite.
    if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("cannot name the pseudo-terminal");
    slavePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open " + slavePath_);
    // Raw from the start, so that nothing is echoed before a client sets the line.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    tcsetattr(slave_, TCSANOW, &t);
    // With a non-blocking master, WriteAll sees EAGAIN and polls when the slave's input is full,
    // and a spurious read wakeup returns EAGAIN instead of blocking the loop.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

SimPty::~SimPty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

namespace {

// Returns only after all n bytes are written. On EAGAIN it waits up to 50 ms for POLLOUT and
// retries, it retries after EINTR, and it throws on any other error.
void WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r > 0) {
            p += r;
            n -= static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, 50);
        } else if (r < 0 && errno != EINTR) {
            throw std::runtime_error("pty write failed");
        }
    }
}

void SendReply(int fd, const Bytes& reply, bool wireTiming) {
    if (!wireTiming) {
        WriteAll(fd, reply.data(), reply.size());
        return;
    }
    // 11 bits a character at 9600 bit/s, as the adapter's UART would send them.
    const auto perChar = std::chrono::nanoseconds(11'000'000'000LL / 9600);
    // Sleeps until absolute instants spaced perChar apart, so time spent in each write does not
    // add up. The first byte goes out at once.
    auto next = Clock::now();
    for (std::uint8_t b : reply) {
        std::this_thread::sleep_until(next);
        WriteAll(fd, &b, 1);
        next += perChar;
    }
}

}  // namespace

void Serve(AdapterSimulator& sim, int masterFd, const std::atomic<bool>& stop) {
    FrameAssembler assembler;
    const bool wireTiming = sim.Options().wireTiming;
    // The last byte on the line either way, for the silence before a request.
    std::optional<Clock::time_point> lastOnLine;
    while (!stop.load()) {
        timespec timeout{0, 50'000'000};
        if (assembler.Pending()) {
            // While a frame is partial, the wait ends when its silence interval would expire. A
            // deadline already past is clamped to 0, so ppoll only checks and returns.
            auto left = assembler.LastByte() + FrameAssembler::kSilence - Clock::now();
            auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
            // Splits the nanoseconds for the timespec; for example, 1,500,000,000 ns becomes {1,
            // 500000000}.
            timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        }
        pollfd pfd{masterFd, POLLIN, 0};
        int r = ppoll(&pfd, 1, &timeout, nullptr);
        if (r < 0 && errno != EINTR) throw std::runtime_error("poll on the pty failed");
        std::vector<Bytes> frames;
        if (r > 0 && (pfd.revents & POLLIN)) {
            std::uint8_t buf[512];
            ssize_t n = read(masterFd, buf, sizeof buf);
            if (n > 0) {
                const auto now = Clock::now();
                // Only the gap before the first byte of a new frame is reported; bytes that
                // continue a pending frame are not.
                if (!assembler.Pending() && lastOnLine) sim.NoteSilence(now - *lastOnLine);
                frames = assembler.Add(buf, static_cast<std::size_t>(n), now);
                lastOnLine = now;
            }
            else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                throw std::runtime_error("pty read failed");
        } else if (auto frame = assembler.Idle(Clock::now())) {
            frames.push_back(*frame);
        }
        for (const auto& frame : frames) {
            Bytes reply = sim.HandleFrame(frame);
            if (!reply.empty()) {
                SendReply(masterFd, reply, wireTiming);
                lastOnLine = Clock::now();
            }
        }
    }
}

InProcessSimulator::InProcessSimulator(SimOptions options) : sim_(std::move(options)) {
    // The members are declared pty_, sim_, stop_, thread_, so all three exist before the thread
    // starts. An exception ends the thread with a message on stderr, and the destructor still
    // joins it.
    thread_ = std::thread([this] {
        try {
            Serve(sim_, pty_.MasterFd(), stop_);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "simulated adapter stopped: %s\n", e.what());
        }
    });
}

InProcessSimulator::~InProcessSimulator() {
    // The loop sees the flag when its current ppoll wait ends.
    stop_ = true;
    thread_.join();
}

}  // namespace tavrelo::sim
