// What the benchmarks that time the tool share: tavrelo-cli run as a child
// of its own, its wall and CPU time, and the median of a run's figures.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrelo::bench {

struct Run {
    double wallSeconds = 0, cpuSeconds = 0;
    int status = -1;
};

// tavrelo-cli beside the running benchmark.
inline std::string ToolBesideThis() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tavrelo-cli").string();
}

// Runs `tool` with `args` to its end, its output discarded.
inline Run RunTool(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> all = {tool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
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
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpuSeconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                   static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace tavrelo::bench
