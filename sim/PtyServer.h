// Puts a simulated adapter on a pseudo-terminal.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/AdapterSimulator.h"

namespace tavrelo::sim {

// A pty whose slave side stands for the adapter's serial port. The pty keeps
// a slave descriptor of its own, so that clients may come and go.
class SimPty {
public:
    // Throws std::runtime_error when no pty can be had.
    SimPty();
    ~SimPty();
    SimPty(const SimPty&) = delete;
    SimPty& operator=(const SimPty&) = delete;

    int MasterFd() const { return master_; }
    // The pty's own slave descriptor (for tests that act on the line itself).
    int SlaveFd() const { return slave_; }
    const std::string& SlavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// Serves requests arriving on `masterFd` until `stop` is set (checked at
// least every 50 ms). Throws std::runtime_error when the pty fails or the
// state cannot be saved.
void Serve(AdapterSimulator& sim, int masterFd, const std::atomic<bool>& stop);

// A simulator on its own pty and thread, for tests.
class InProcessSimulator {
public:
    explicit InProcessSimulator(SimOptions options = {});
    ~InProcessSimulator();

    const std::string& DevicePath() const { return pty_.SlavePath(); }
    AdapterSimulator& Simulator() { return sim_; }

private:
    SimPty pty_;
    AdapterSimulator sim_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tavrelo::sim
