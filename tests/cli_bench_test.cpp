// A production bench: many ports at once, a station that programs each
// adapter as it is plugged in, and the record of every command; tavrelo-cli
// against simulated adapters, each a program of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "tests/support/CliTest.h"
#include "tests/support/Process.h"

using namespace tavrelo::test;
using namespace tavrelo::test::cli;
using namespace std::chrono_literals;

namespace {

// Output with the seconds each port took taken out, which differ run to run.
std::string WithoutTimes(const std::string& out) {
    // Removes pieces such as "  0.42 s" (two spaces, a decimal number, " s").
    return std::regex_replace(out, std::regex(R"(  [0-9]+\.[0-9]+ s)"), "");
}

// The record is one JSON object per line, and each line is parsed on its own.
std::vector<nlohmann::json> RecordLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    for (const auto& line : Lines(ReadFile(path))) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// For a body of "monitorTimeout":3, the file holds
// {"format":"tavrelo-profile","version":1,"monitorTimeout":3}.
std::string Profile(const std::string& name, const std::string& body) {
    const std::string file = TempPath(name);
    WriteFile(file, R"({"format":"tavrelo-profile","version":1,)" + body + "}");
    return file;
}

}  // namespace

TEST(CliParallel, EveryOutcomeAndExitStatusIsThatOfAPortAtATime) {
    // There are five ports: one that answers, one that is silent, a path that does not exist, one
    // that refuses F004 with exception 2, and one with preset registers. Each command fails on
    // some port, so every case expects status 1.
    Sim a({"--quiet"}), silent({"--quiet", "--silent"}), refusing({"--quiet", "--exception", "F004=2"}),
        b({"--quiet", "--registers", "F000=5300,F002=0900"});
    const std::string profile = Profile("parallel.json", R"("mode":"slave","address":12,"monitorTimeout":4)");
    struct Case {
        const char* what;
        std::vector<std::string> command;
        int status;
    };
    const Case cases[] = {
        {"read", {"read"}, 1},
        {"read --json", {"read", "--json"}, 1},
        {"apply --verify", {"apply", profile, "--verify"}, 1},
        {"apply --verify --json", {"apply", profile, "--verify", "--json"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> base = {kBin + "/tavrelo-cli"};
        for (const auto& d : {a.device, silent.device, std::string("/nonexistent/ttyUSB9"), refusing.device, b.device})
            base.insert(base.end(), {"--device", d});
        std::vector<std::string> atOnce = base, inTurn = base;
        atOnce.insert(atOnce.end(), c.command.begin(), c.command.end());
        // --jobs 1 goes right after the program name, before the --device options.
        inTurn.insert(inTurn.begin() + 1, {"--jobs", "1"});
        inTurn.insert(inTurn.end(), c.command.begin(), c.command.end());
        const ProcessResult parallel = RunProgram(atOnce), sequential = RunProgram(inTurn);
        EXPECT_EQ(parallel.status, c.status) << c.what << ": " << parallel.err;
        EXPECT_EQ(sequential.status, c.status) << c.what;
        if (c.command.back() == "--json") {
            // The JSON output is an array with one object per port; only the "seconds" member
            // differs between runs.
            auto strip = [](nlohmann::json j) {
                for (auto& port : j) port.erase("seconds");
                return j;
            };
            EXPECT_EQ(strip(nlohmann::json::parse(parallel.out)), strip(nlohmann::json::parse(sequential.out))) << c.what;
        } else {
            EXPECT_EQ(WithoutTimes(parallel.out), WithoutTimes(sequential.out)) << c.what;
        }
    }
    // In the order given, whatever order they ended in.
    std::vector<std::string> lines;
    // Lines that start with four spaces are details and are skipped. The silent port comes first
    // although the answering port finishes before it.
    for (const auto& line : Lines(RunProgram({kBin + "/tavrelo-cli", "--device", silent.device, "--device", a.device, "read"}).out))
        if (line.rfind("    ", 0) != 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind(silent.device + "  COM I/O Error", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(a.device + "  OK", 0), 0u) << lines[1];
    // The apply cases above have programmed b with the profile's address.
    EXPECT_EQ(ReadJson(b)["address"], 12);
}

TEST(CliParallel, TheSameDeviceTwiceIsRefusedBeforeAnythingIsSent) {
    Sim sim;
    const std::string link = TempPath("ttyTWICE");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(sim.device, link);
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a link and the device it leads to", {"--device", link, "--device", sim.device, "read"}},
        {"one device twice", {"--device", sim.device, "--device", sim.device, "apply", Profile("t.json", R"("monitorTimeout":3)")}},
        {"find on both names", {"--device", sim.device, "--device", link, "find"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {kBin + "/tavrelo-cli"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = RunProgram(args);
        // Each way of naming one device twice, even through a link, exits with 2. The check at the
        // end finds no request in the simulator's log, so the refusal comes before any traffic.
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_NE(r.err.find("the same device is given twice"), std::string::npos) << c.what << ": " << r.err;
    }
    const ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--port", "2", "--port", "2", "read"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the same device is given twice: COM2"), std::string::npos) << r.err;
    EXPECT_TRUE(RequestsOf(sim.process.Stop().err).empty());
}

TEST(CliParallel, AStopLetsThePortsAtWorkFinishAndStartsNoOther) {
    // Each read takes about a second: six requests, each answered 150 ms late.
    Sim a({"--quiet", "--reply-delay", "150"}), b({"--quiet", "--reply-delay", "150"}), c({"--quiet"});
    Background cli({kBin + "/tavrelo-cli", "--jobs", "2", "--device", a.device, "--device", b.device, "--device",
                    c.device, "read"});
    // With --jobs 2, a and b are in progress at 300 ms and c has not started.
    std::this_thread::sleep_for(300ms);
    const ProcessResult r = cli.Stop(SIGINT);
    // 130 is 128 plus SIGINT's number 2.
    EXPECT_EQ(r.status, 130) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0].rfind(a.device + "  OK", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(b.device + "  OK", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], c.device + "  not run");
    EXPECT_EQ(lines[3], "3 ports: 2 done, 0 failed, 1 not run");
}

TEST(CliParallel, EachTraceLineOfARunOverManyPortsNamesItsDevice) {
    Sim a({"--quiet"}), b({"--quiet"});
    const ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--trace", "--device", a.device, "--device", b.device, "read"});
    EXPECT_EQ(r.status, 0) << r.err;
    int fromA = 0, fromB = 0;
    for (const auto& line : Lines(r.err)) {
        const bool namesA = line.find("] " + a.device + " ") != std::string::npos;
        const bool namesB = line.find("] " + b.device + " ") != std::string::npos;
        // Each stderr line must name exactly one of the two devices; a line naming neither also
        // fails.
        EXPECT_TRUE(namesA != namesB) << line;
        fromA += namesA;
        fromB += namesB;
    }
    EXPECT_EQ(fromA, 12);  // six requests and six replies
    EXPECT_EQ(fromB, 12);
}

namespace {

// The station, in the background, over the devices a file lists.
struct Station {
    Background process;
    // Background takes the whole argument vector at construction, so the lambda builds it in
    // place.
    explicit Station(const std::vector<std::string>& args) : process([&] {
          std::vector<std::string> all = {kBin + "/tavrelo-cli"};
          all.insert(all.end(), args.begin(), args.end());
          return all;
      }()) {}
    // The next line that names `device`, waiting at most `ms`.
    std::string LineFor(const std::string& device, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            const std::string line = process.NextLine(50);
            if (line.find(device) != std::string::npos) return line;
        }
        return {};
    }
};

}  // namespace

TEST(CliStation, ProgramsEachAdapterAsItIsPluggedInAndLeavesAllElseAlone) {
    const std::string first = TempPath("ttyST1"), second = TempPath("ttyST2"), third = TempPath("ttyST3");
    // The listed paths must start absent; each Sim's --link creates one, and that counts as
    // plugging a unit in.
    for (const auto& p : {first, second, third}) std::filesystem::remove(p);
    const std::string list = TempPath("station-devices.txt"), record = TempPath("station.jsonl");
    WriteFile(list, first + "\n" + second + "\n" + third + "\n");
    std::filesystem::remove(record);
    const std::string profile = Profile("station.json", R"("mode":"slave","address":21,"monitorTimeout":6)");
    Station station({"--log", record, "--devices", list, "apply", profile, "--verify", "--watch"});
    EXPECT_NE(station.process.NextLine(3000).find("station:"), std::string::npos);

    // Plugged in: programmed and verified within 2 s.
    auto unit = std::make_unique<Sim>(std::vector<std::string>{"--quiet", "--link", first});
    const auto t0 = std::chrono::steady_clock::now();
    std::string line = station.LineFor(first, 4000);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_NE(line.find(first + "  programmed and verified  (1 programmed, 0 failed)"), std::string::npos) << line;
    EXPECT_LT(ms, 2000.0);
    EXPECT_EQ(ReadJson(*unit)["address"], 21);

    // Unplugged and plugged in again (another unit on the same port): again.
    unit.reset();
    // The pause lets the station see the port gone before the next unit's link appears at the same
    // path.
    std::this_thread::sleep_for(500ms);
    unit = std::make_unique<Sim>(std::vector<std::string>{"--quiet", "--link", first});
    line = station.LineFor(first, 4000);
    EXPECT_NE(line.find("programmed and verified  (2 programmed, 0 failed)"), std::string::npos) << line;

    // A unit that does not take its settings fails, and the station goes on.
    Sim stubborn({"--quiet", "--ignore-writes", "--link", second});
    // Writes are acknowledged but not stored, so the verify still reads master.
    line = station.LineFor(second, 4000);
    EXPECT_NE(line.find("verify found differences; mode: wanted slave, found master"), std::string::npos) << line;
    EXPECT_NE(line.find("(2 programmed, 1 failed)"), std::string::npos) << line;

    // Something that is no adapter gets its line, and not one write.
    Sim other({"--silent", "--link", third});
    line = station.LineFor(third, 4000);
    EXPECT_NE(line.find(third + "  no adapter: no answer"), std::string::npos) << line;
    // Every request the silent unit logged is a function 03 read; it never received a write.
    for (const auto& q : RequestsOf(other.process.Stop().err)) EXPECT_EQ(q.rfind("00 03 ", 0), 0u) << q;

    // Ending the station is how it is used: the summary, and exit 1 as one failed.
    const ProcessResult r = station.process.Stop(SIGINT);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("station ended: 2 programmed, 1 failed, 1 without an adapter"), std::string::npos) << r.out;

    // Each programming is on record, start and end.
    int starts = 0, ends = 0;
    // Three starts and three ends come from the two programmings and the failed one. The port
    // without an adapter adds no record lines.
    for (const auto& j : RecordLines(record)) {
        EXPECT_EQ(j["command"], "apply");
        (j["event"] == "start" ? starts : ends)++;
    }
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(ends, 3);
}

TEST(CliStation, WatchTakesSerialPortsAndApplyOnly) {
    const std::string file = TempPath("not-a-port.txt");
    WriteFile(file, "text");
    const std::string profile = Profile("watch.json", R"("monitorTimeout":3)");
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a regular file", {"--device", file, "apply", profile, "--watch"}},
        {"a folder", {"--device", "/tmp", "apply", profile, "--watch"}},
        {"read", {"read", "--watch"}},
        {"--device auto", {"--device", "auto", "apply", profile, "--watch"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {kBin + "/tavrelo-cli"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Regular files, folders, read and "auto" all exit with 2 under --watch.
        EXPECT_EQ(RunProgram(args).status, 2) << c.what;
    }
}

TEST(CliRecord, EveryCommandOnEveryPortIsOnRecordWithWhatItReadAndWrote) {
    Sim a({"--quiet"}), silent({"--quiet", "--silent"});
    const std::string record = TempPath("record.jsonl");
    std::filesystem::remove(record);
    const std::string profile = Profile("record.json", R"("mode":"slave","address":8,"rate":19200,"parity":"even","stopBits":1)");
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {kBin + "/tavrelo-cli", "--log", record});
        return RunProgram(args);
    };
    EXPECT_EQ(run({"--device", a.device, "--device", silent.device, "apply", profile, "--verify"}).status, 1);
    EXPECT_EQ(run({"--device", a.device, "read"}).status, 0);
    EXPECT_EQ(run({"--device", a.device, "monitor", "12"}).status, 0);
    EXPECT_EQ(run({"--device", a.device, "find"}).status, 0);
    const auto lines = RecordLines(record);
    // Two ports' apply give four lines (0 to 3), then read, monitor and find add two each (4 to
    // 9).
    ASSERT_EQ(lines.size(), 10u);

    // The apply: both start lines came before either port's end.
    EXPECT_EQ(lines[0]["event"], "start");
    EXPECT_EQ(lines[1]["event"], "start");
    for (const auto& j : lines) {
        for (const char* key : {"time", "host", "version", "device", "command", "vendorId", "productId", "serialNumber"})
            EXPECT_TRUE(j.contains(key)) << key << " in " << j.dump();
        // Timestamps are UTC, marked by a trailing Z.
        EXPECT_EQ(j["time"].get<std::string>().back(), 'Z') << "UTC";
    }
    const nlohmann::json* applied = nullptr;
    const nlohmann::json* failed = nullptr;
    for (const auto& j : lines)
        if (j["command"] == "apply" && j["event"] == "end") (j["device"] == a.device ? applied : failed) = &j;
    ASSERT_TRUE(applied && failed);
    EXPECT_EQ((*applied)["before"]["mode"], "master");
    EXPECT_EQ((*applied)["written"],
              nlohmann::json::parse(R"({"mode":"slave","address":8,"rate":19200,"parity":"even","stopBits":1})"));
    EXPECT_EQ((*applied)["after"]["address"], 8);
    EXPECT_EQ((*applied)["result"], 0);
    EXPECT_EQ((*applied)["resultText"], "OK");
    EXPECT_GT((*applied)["durationMs"].get<int>(), 0);
    EXPECT_EQ((*failed)["result"], -3);
    EXPECT_EQ((*failed)["resultText"], "COM I/O Error");
    // The failed port was never read after the write, so its end line has no "after".
    EXPECT_FALSE(failed->contains("after"));

    EXPECT_EQ(lines[5]["command"], "read");
    EXPECT_EQ(lines[5]["after"]["rate"], 19200);
    EXPECT_EQ(lines[7]["written"], nlohmann::json::parse(R"({"monitorTimeout":12})"));
    EXPECT_EQ(lines[9]["command"], "find");
    // find reports the settings left by the apply above and by monitor 12.
    EXPECT_EQ(lines[9]["resultText"], "adapter: slave 8, 19200, even, 1, 12 s");
}

TEST(CliRecord, AKilledRunLeavesItsStartLineAndNoTornOne) {
    Sim slow({"--quiet", "--reply-delay", "1000"});
    const std::string record = TempPath("killed.jsonl");
    std::filesystem::remove(record);
    Background cli({kBin + "/tavrelo-cli", "--log", record, "--device", slow.device, "mode", "slave", "5"});
    // With replies 1000 ms late, the kill lands after the start line and before any end line.
    std::this_thread::sleep_for(400ms);  // the write is on the line, its answer not yet
    cli.Stop(SIGKILL);
    const std::string text = ReadFile(record);
    ASSERT_FALSE(text.empty());
    // The start line is complete and ends in a newline, so every line in the file parses.
    EXPECT_EQ(text.back(), '\n');
    const auto lines = RecordLines(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], "start");
    EXPECT_EQ(lines[0]["written"], nlohmann::json::parse(R"({"mode":"slave","address":5})"));
}

TEST(CliRecord, APortWhoseRecordCannotBeWrittenIsNotTouched) {
    Sim sim;
    const ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--log", "/nonexistent/record.jsonl", "--device",
                                        sim.device, "mode", "slave", "5"});
    // The record cannot be opened, so the command exits with 1 and the log shows no request to the
    // simulator.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write the record: cannot open /nonexistent/record.jsonl"), std::string::npos) << r.err;
    EXPECT_TRUE(RequestsOf(sim.process.Stop().err).empty());
}
