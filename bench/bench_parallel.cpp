// Eight adapters take what one takes: `tavrelo-cli read` and
// `apply --verify` over 8 simulated adapters that pace their replies as a
// real 9600 bit/s line does, against the same over one of them, in turns in
// one run. Prints the median of each, their ratio (goal: 1.25 at most), the
// CPU time each port costs, and the smallest silence any adapter saw before
// a request (never below 3.5 + 4 characters, 8.594 ms, also while 8 run at
// once). The adapters run in this process; the tool is a child of its own,
// whose CPU time is what it used.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/PtyServer.h"

using namespace tavrelo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 7;
constexpr int kPorts = 8;
constexpr double kFloorMs = (38.5 + 44.0) * 1000.0 / 9600.0;

struct Run {
    double wallSeconds = 0, cpuSeconds = 0;
    int status = -1;
};

// Runs the tool with `args` to its end, output discarded.
Run RunTool(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> all = {tool};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    Run r;
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpuSeconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                   static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const std::string tool = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tavrelo-cli").string();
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
            const Run a = RunTool(tool, one), b = RunTool(tool, many);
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
        std::printf("  %-16s %6.0f ms  %6.0f ms   %5.3f   %5.1f ms / %5.1f ms\n", c.what, Median(c.one) * 1000,
                    Median(c.many) * 1000, Median(c.many) / Median(c.one), Median(c.cpuOne) * 1000,
                    Median(c.cpuMany) * 1000);
    double smallest = 1e9;
    for (const auto& a : adapters)
        if (const auto s = a->Simulator().SmallestSilence())
            smallest = std::min(smallest, std::chrono::duration<double, std::milli>(*s).count());
    std::printf("  smallest silence any adapter saw before a request: %.3f ms (floor %.3f ms)\n", smallest, kFloorMs);
    std::printf("goal (8 ports at most 1.25 x one, silence never below the floor): %s\n",
                std::all_of(std::begin(cases), std::end(cases),
                            [](const Case& c) { return Median(c.many) / Median(c.one) <= 1.25; }) &&
                        smallest >= kFloorMs
                    ? "met"
                    : "not met");
    return 0;
}
