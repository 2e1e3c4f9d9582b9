// Finding the adapter among many ports costs what one port costs: every
// port is probed at once, so sixteen resolve within the time-out of one.
//
// Probes 16 pseudo-terminals (12 that never answer, 4 simulated adapters
// with different settings) and one silent pseudo-terminal alone, in turns,
// and prints the median time of each and their ratio (the goal: 1.2 at
// most). A silent port takes the whole reply time-out, so the ratio shows
// what the other fifteen ports add to it.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "adapter/Probe.h"
#include "sim/PtyServer.h"

using namespace tavrelo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 7;

// A pty whose far end is held open and never answers.
class SilentPty {
public:
    SilentPty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
    }
    ~SilentPty() {
        if (master_ >= 0) close(master_);
    }
    SilentPty(const SilentPty&) = delete;
    SilentPty& operator=(const SilentPty&) = delete;
    const std::string& Path() const { return path_; }

private:
    int master_ = -1;
    std::string path_;
};

// Probes `targets` once; the seconds it took, or -1 when an outcome is not
// the one expected (`adapters` adapters, the rest silent).
double Probe(const std::vector<adapter::ProbeTarget>& targets, std::size_t adapters) {
    const auto start = Clock::now();
    const auto results = adapter::ProbeAll(targets);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::size_t found = 0;
    for (const auto& r : results) {
        if (r.outcome == adapter::ProbeOutcome::Adapter) ++found;
        else if (r.outcome != adapter::ProbeOutcome::NoAnswer) return -1;
    }
    return found == adapters ? seconds : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::vector<std::unique_ptr<SilentPty>> silent;
    for (int i = 0; i < 13; ++i) silent.push_back(std::make_unique<SilentPty>());
    std::vector<std::unique_ptr<sim::InProcessSimulator>> adapters;
    for (const char* regs : {"", "F000=5300,F002=1100", "F004=0B00,F006=0100", "F00A=2B00"}) {
        sim::SimOptions o;
        if (*regs) o.registers = sim::ParseRegisters(regs);
        adapters.push_back(std::make_unique<sim::InProcessSimulator>(o));
    }
    for (const auto& s : silent)
        if (s->Path().empty()) {
            std::perror("pty");
            return 1;
        }

    // The sixteen interleaved as a port list would have them.
    std::vector<adapter::ProbeTarget> many;
    for (int i = 0; i < 12; ++i) {
        many.push_back({silent[static_cast<std::size_t>(i)]->Path(), nullptr});
        if (i % 3 == 2) many.push_back({adapters[static_cast<std::size_t>(i / 3)]->DevicePath(), nullptr});
    }
    const std::vector<adapter::ProbeTarget> one = {{silent[12]->Path(), nullptr}};

    std::vector<double> manyTimes, oneTimes;
    for (int round = 0; round < kRounds; ++round) {
        // In turns, so that a busy moment of the machine falls on both.
        const double a = Probe(one, 0), b = Probe(many, 4);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "bench_find: a probe gave the wrong outcome\n");
            return 1;
        }
        oneTimes.push_back(a);
        manyTimes.push_back(b);
    }
    const double one_s = Median(oneTimes), many_s = Median(manyTimes);
    std::printf("find, one silent port:                  %.3f s (median of %d)\n", one_s, kRounds);
    std::printf("find, 16 ports (12 silent, 4 adapters): %.3f s (median of %d)\n", many_s, kRounds);
    std::printf("ratio 16 ports / 1 port:                %.3f (goal: 1.2 at most)\n", many_s / one_s);
    return 0;
}
