// What the command-line tool's end-to-end tests share: a simulated adapter
// as a program of its own, the tool run against it, and files in a
// temporary folder of the test program's own.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace tavrelo::test::cli {

// Where the programs under test are (the test's compile definitions say).
inline const std::string kBin = TAVRELO_BIN_DIR;

// tavrelo-sim with `args`, running until the test ends; `device` is its pty.
struct Sim {
    Background process;
    std::string device;
    explicit Sim(std::vector<std::string> args = {}) : process([&] {
          args.insert(args.begin(), kBin + "/tavrelo-sim");
          return args;
      }()) {
        device = process.FirstLine();
    }
};

// tavrelo-cli --device SIM ARGS..., run to its end.
inline ProcessResult Cli(const Sim& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {kBin + "/tavrelo-cli", "--device", sim.device});
    return RunProgram(args);
}

// What `read --json` says of the simulator: its settings, the "ok" every
// outcome carries taken out.
inline nlohmann::json ReadJson(const Sim& sim) {
    ProcessResult r = Cli(sim, {"read", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["ok"], true);
    j.erase("ok");
    return j;
}

// A path in the test program's own temporary folder.
inline std::string TempPath(const std::string& name) {
    static const std::filesystem::path dir = [] {
        char tmpl[] = "/tmp/tavrelo-profiles-XXXXXX";
        return std::filesystem::path(mkdtemp(tmpl));
    }();
    return (dir / name).string();
}

inline void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every request a simulator's log shows ("00 03 F0 00 00 01 B6 DB").
inline std::vector<std::string> RequestsOf(const std::string& log) {
    std::vector<std::string> requests;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find("request "); at != std::string::npos) requests.push_back(line.substr(at + 8));
    return requests;
}

// The lines of a text.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tavrelo::test::cli
