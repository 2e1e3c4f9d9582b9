// Eight adapters take what one takes: `tavrelo-cli read` and
// `apply --verify` over 8 simulated adapters that pace their replies as a
// real 9600 bit/s line does, against the same over one of them, in turns in
// one run. Prints the median of each, their ratio (goal: 1.25 at most), the
// CPU time each port costs, and the smallest silence any adapter saw before
// a request (never below 3.5 + 4 characters, 8.594 ms, also while 8 run at
// once). The adapters run in this process; the tool is a child of its own,
// whose CPU time is what it used.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTool.h"
#include "sim/PtyServer.h"

using namespace tavrelo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 7;
constexpr int kPorts = 8;
constexpr double kFloorMs = (38.5 + 44.0) * 1000.0 / 9600.0;

}  // namespace

int main() {
    const std::string tool = bench::ToolBesideThis();
    std::vector<std::unique_ptr<sim::InProcessSimulator>> adapters;
    for (int i = 0; i < kPorts; ++i) {
        sim::SimOptions o;
        o.wireTiming = true;
        adapters.push_back(std::make_unique<sim::InProcessSimulator>(o));
    }
    const std::string profile = (std::filesystem::temp_directory_path() / "tavrelo-bench-parallel.json").string();
    std::ofstream(profile) << R"({"format":"tavrelo-profile","version":1,"mode":"slave","address":17,"rate":19200,)"
                              R"("parity":"even","stopBits":1,"monitorTimeout":10})";

    struct Case {
        const char* what;
        std::vector<std::string> command;
        std::vector<double> one, many, cpuOne, cpuMany;
    };
    Case cases[] = {{"read", {"read"}, {}, {}, {}, {}}, {"apply --verify", {"apply", profile, "--verify"}, {}, {}, {}, {}}};
    for (int round = 0; round < kRounds; ++round) {
        for (Case& c : cases) {
            // In turns, so that a busy moment of the machine falls on both.
            std::vector<std::string> one = {"--device", adapters[0]->DevicePath()}, many;
            for (const auto& a : adapters) many.insert(many.end(), {"--device", a->DevicePath()});
            one.insert(one.end(), c.command.begin(), c.command.end());
            many.insert(many.end(), c.command.begin(), c.command.end());
            const bench::Run a = bench::RunTool(tool, one), b = bench::RunTool(tool, many);
            if (a.status != 0 || b.status != 0) {
                std::fprintf(stderr, "bench_parallel: %s failed (exit %d and %d)\n", c.what, a.status, b.status);
                return 1;
            }
            c.one.push_back(a.wallSeconds);
            c.many.push_back(b.wallSeconds);
            c.cpuOne.push_back(a.cpuSeconds);
            c.cpuMany.push_back(b.cpuSeconds / kPorts);
        }
    }
    std::filesystem::remove(profile);

    std::printf("%d simulated adapters paced as a 9600 bit/s line, against one; medians of %d, in turns\n", kPorts, kRounds);
    std::printf("  command            1 port   %d ports   ratio   CPU a port (1 / %d)\n", kPorts, kPorts);
    for (const Case& c : cases)
        std::printf("  %-16s %6.0f ms  %6.0f ms   %5.3f   %5.1f ms / %5.1f ms\n", c.what, bench::Median(c.one) * 1000,
                    bench::Median(c.many) * 1000, bench::Median(c.many) / bench::Median(c.one), bench::Median(c.cpuOne) * 1000,
                    bench::Median(c.cpuMany) * 1000);
    double smallest = 1e9;
    for (const auto& a : adapters)
        if (const auto s = a->Simulator().SmallestSilence())
            smallest = std::min(smallest, std::chrono::duration<double, std::milli>(*s).count());
    std::printf("  smallest silence any adapter saw before a request: %.3f ms (floor %.3f ms)\n", smallest, kFloorMs);
    std::printf("goal (8 ports at most 1.25 x one, silence never below the floor): %s\n",
                std::all_of(std::begin(cases), std::end(cases),
                            [](const Case& c) { return bench::Median(c.many) / bench::Median(c.one) <= 1.25; }) &&
                        smallest >= kFloorMs
                    ? "met"
                    : "not met");
    return 0;
}
