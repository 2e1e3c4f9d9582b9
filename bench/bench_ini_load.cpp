// What an INI file of the largest size the program reads costs to load:
// 16 MiB of each shape that once made the parser slow or large (blank
// lines, "[x" lines, "[s]" headers, "k=v" lines, keys without "=", long
// values), each loaded in a child process of its own, since a process's
// peak memory only grows.
//
// A child loads the file as the tool does (the INI file, then the port
// mapping: four look-ups) and reports the time and its peak memory above
// what it had before. Beside each, the time a plain read of the same file
// takes in the same child, as a ratio. Goals: at most 0.5 s, and at most 4
// times the file's size above the child's baseline.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FileSystem.h"
#include "settings/DeviceMap.h"
#include "settings/IniFile.h"

using namespace tavrelo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSize = kMaxIniBytes;

// The process's peak resident memory (VmHWM): unlike getrusage's maxrss,
// which a child inherits from its parent at fork, it starts afresh at exec.
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The child: loads `path` and prints "<load ms> <read ms> <peak KiB above baseline>".
int Child(const char* path) {
    const long baseline = PeakKiB();
    auto t0 = Clock::now();
    {
        const TIniFile ini(path);
        ApplyDeviceSection(ini);
        if (!ini.ReadProblem().empty()) std::fprintf(stderr, "%s\n", ini.ReadProblem().c_str());
    }
    const double loadMs = MsSince(t0);
    const long peak = PeakKiB() - baseline;
    t0 = Clock::now();
    std::string bytes;
    platform::FileFailure failure;
    platform::ReadWholeFile(path, bytes, failure, kSize);
    const double readMs = MsSince(t0);
    std::printf("%.1f %.1f %ld\n", loadMs, readMs, peak);
    return 0;
}

std::string Shape(const std::string& name) {
    std::string text;
    text.reserve(kSize);
    auto fill = [&](const std::string& line) {
        while (text.size() + line.size() <= kSize) text += line;
        text.append(kSize - text.size(), '\n');
    };
    if (name == "blank lines") fill("\n");
    if (name == "[x lines") fill("[x\n");
    if (name == "[s] headers") fill("[s]\n");
    if (name == "k=v lines") {
        text = "[Devices]\n";
        fill("k=v\n");
    }
    if (name == "keys without =") {
        text = "[Devices]\n";
        fill("key\n");
    }
    if (name == "long values") {
        text = "[Devices]\n";
        const std::string value(1 << 20, 'v');
        fill("COM9=" + value + "\n");
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2]);
    const fs::path dir = fs::temp_directory_path() / ("tavrelo-bench-ini-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("INI files of %zu bytes (16 MiB), each loaded in a child of its own:\n", kSize);
    std::printf("  %-16s %9s %9s %7s %12s %9s\n", "shape", "load ms", "read ms", "ratio", "peak - base", "x size");
    bool met = true;
    for (const char* name : {"blank lines", "[x lines", "[s] headers", "k=v lines", "keys without =", "long values"}) {
        const fs::path file = dir / "tavrelo.ini";
        std::ofstream(file, std::ios::binary) << Shape(name);
        int fds[2];
        if (pipe(fds) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl("/proc/self/exe", argv[0], "--child", file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char line[128] = {};
        const ssize_t n = read(fds[0], line, sizeof line - 1);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        double loadMs = 0, readMs = 0;
        long peakKiB = 0;
        if (n <= 0 || std::sscanf(line, "%lf %lf %ld", &loadMs, &readMs, &peakKiB) != 3) {
            std::printf("  %-16s the child failed\n", name);
            met = false;
            continue;
        }
        const double times = static_cast<double>(peakKiB) * 1024.0 / static_cast<double>(kSize);
        std::printf("  %-16s %9.1f %9.1f %7.2f %9ld KiB %9.2f\n", name, loadMs, readMs, loadMs / std::max(readMs, 0.1),
                    peakKiB, times);
        met = met && loadMs <= 500.0 && times <= 4.0;
    }
    fs::remove_all(dir);
    std::printf("goal (at most 500 ms and 4 x the size for every shape): %s\n", met ? "met" : "NOT met");
    return 0;
}
