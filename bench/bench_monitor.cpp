// What the frame monitor costs a Read: six register reads against the
// simulated adapter on a pty, with the monitor closed and open in turn.
//
// Closed and open Reads alternate, so that drift in the machine's load falls
// on both alike. Prints the median wall time and the CPU time per Read for
// each, and their ratios; the goal is a ratio of at most 1.02. The monitor
// here has no view: what it costs is the traces and its own list of lines,
// which is all the program pays while a front end's list is hidden.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "adapter/Commands.h"
#include "modbus/ModbusProcs.h"
#include "serial/ComPort.h"
#include "sim/PtyServer.h"
#include "ui/Monitor.h"

using namespace tavrelo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPairs = 80;

double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

struct Costs {
    std::vector<double> wall, cpu;
    int failures = 0;

    void Measure() {
        const double c0 = CpuMs();
        const auto t0 = Clock::now();
        if (adapter::ReadSettings().result != kResultOk) ++failures;
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        cpu.push_back(CpuMs() - c0);
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    sim::InProcessSimulator device;
    CurrentPort = std::make_unique<TComPort>(1, device.DevicePath());
    if (CurrentPort->Handle == platform::kInvalidSerialHandle) {
        std::fprintf(stderr, "cannot open %s\n", device.DevicePath().c_str());
        return 1;
    }
    SetupLink();

    ui::TFrameMonitor monitor;
    Costs closed, open;
    closed.Measure();  // the first Read warms the caches for both
    closed = {};
    for (int i = 0; i < kPairs; ++i) {
        closed.Measure();
        monitor.Open();
        open.Measure();
        monitor.Close();
    }
    CurrentPort.reset();

    const double wallClosed = Median(closed.wall), wallOpen = Median(open.wall);
    const double cpuClosed = Median(closed.cpu), cpuOpen = Median(open.cpu);
    std::printf("Reads: %d with the monitor closed, %d open, at 9600 bit/s; %d failed\n", kPairs, kPairs,
                closed.failures + open.failures);
    std::printf("median Read: closed %.3f ms, open %.3f ms: ratio %.4f (goal <= 1.02)\n", wallClosed, wallOpen,
                wallOpen / wallClosed);
    std::printf("median CPU time per Read: closed %.3f ms, open %.3f ms: ratio %.4f\n", cpuClosed, cpuOpen,
                cpuOpen / cpuClosed);
    std::printf("monitor lines after the run: %zu (18 per Read)\n", monitor.Lines().size());
    return closed.failures + open.failures == 0 ? 0 : 1;
}
