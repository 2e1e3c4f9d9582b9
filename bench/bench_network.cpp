// A read through a network serial server costs about what one on the line
// does: `tavrelo-cli read` through ser2net's raw TCP accepter, against the
// same on the simulated adapter's pseudo-terminal directly (each adapter
// answering at a real line's pace), in turns in one run. Prints the median of each and their ratio (goal: 1.3 at most), and
// the same through ser2net's RFC 2217 accepter, whose open negotiates the
// line first; each through a ser2net as it comes and through one whose
// "chardelay" is off (by default it waits two characters' time after the
// last byte from the line before it passes an answer on: 2 ms an exchange
// at 9600 bit/s, which is the server's and not the program's).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTool.h"
#include "sim/PtyServer.h"
#include "tests/support/NetPeer.h"

using namespace tavrelo;

int main() {
    constexpr int kRounds = 15;
    // Adapters that answer at a real line's pace, 11 bits a character at
    // 9600 bit/s, as the adapter behind a server does.
    sim::SimOptions paced;
    paced.wireTiming = true;
    sim::InProcessSimulator direct(paced), raw(paced), telnet(paced), rawPrompt(paced), telnetPrompt(paced);
    test::Ser2net server(raw.DevicePath(), telnet.DevicePath());
    test::Ser2net prompt(rawPrompt.DevicePath(), telnetPrompt.DevicePath(), false);
    if (!server.Running() || !prompt.Running()) {
        std::fprintf(stderr, "bench_network: ser2net is not installed here (scripts/setup-deps.sh installs it)\n");
        return 1;
    }
    const std::string tool = bench::ToolBesideThis();
    const std::vector<std::pair<const char*, std::string>> ways = {
        {"on the pseudo-terminal directly", direct.DevicePath()},
        {"through ser2net, raw TCP", server.Raw()},
        {"through ser2net, RFC 2217", server.Rfc2217()},
        {"through ser2net, raw TCP, chardelay off", prompt.Raw()},
        {"through ser2net, RFC 2217, chardelay off", prompt.Rfc2217()},
    };
    std::vector<std::vector<double>> times(ways.size());
    for (int round = 0; round < kRounds; ++round) {
        // In turns, so that a busy moment of the machine falls on all alike.
        for (std::size_t i = 0; i < ways.size(); ++i) {
            const bench::Run r = bench::RunTool(tool, {"--device", ways[i].second, "read"});
            if (r.status != 0) {
                std::fprintf(stderr, "bench_network: a read %s failed (exit %d)\n", ways[i].first, r.status);
                return 1;
            }
            times[i].push_back(r.wallSeconds);
        }
    }
    const double line = bench::Median(times[0]);
    std::printf("tavrelo-cli read, medians of %d in turns:\n", kRounds);
    for (std::size_t i = 0; i < ways.size(); ++i)
        std::printf("  %-42s %6.1f ms  ratio %.3f%s\n", ways[i].first, bench::Median(times[i]) * 1000,
                    bench::Median(times[i]) / line, i == 1 ? " (goal: 1.3 at most)" : "");
    return 0;
}
