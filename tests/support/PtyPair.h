// A pseudo-terminal for tests: the code under test opens SlavePath() like any
// serial device, and the test plays the far end on the master side.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/PtyServer.h"

namespace tavrelo::test {

class PtyPair {
public:
    // Opens a pty that keeps one slave descriptor of its own, so that the far
    // end survives the device under test closing and reopening. Throws
    // std::runtime_error when no pty can be had.
    PtyPair() = default;

    const std::string& SlavePath() const { return pty_.SlavePath(); }
    int MasterFd() const { return pty_.MasterFd(); }

    // Writes bytes as the far end.
    void Write(const std::vector<std::uint8_t>& bytes);

    // Reads up to `count` bytes as the far end, returning early once `timeout`
    // has passed.
    std::vector<std::uint8_t> Read(std::size_t count, std::chrono::milliseconds timeout);

    // Reads whatever arrives until the line has been quiet for `quiet`.
    std::vector<std::uint8_t> ReadUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

    // Discards whatever the device under test has sent so far.
    void Drain();

    // Stops or restarts the device's output, as flow control held off or a
    // stalled driver would: its writes then take nothing.
    void StallOutput(bool stalled);

private:
    sim::SimPty pty_;
};

}  // namespace tavrelo::test
