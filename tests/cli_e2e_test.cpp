// tavrelo-cli against tavrelo-sim on a pty, both as separate programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/SerialDevice.h"
#include "tests/support/Process.h"

using tavrelo::test::Background;
using tavrelo::test::ProcessResult;
using tavrelo::test::RunProgram;
using namespace std::chrono_literals;

namespace {

const std::string kBin = TAVRELO_BIN_DIR;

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

ProcessResult Cli(const Sim& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {kBin + "/tavrelo-cli", "--device", sim.device});
    return RunProgram(args);
}

nlohmann::json ReadJson(const Sim& sim) {
    ProcessResult r = Cli(sim, {"read", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

}  // namespace

TEST(CliEndToEnd, ReadPrintsTheFactorySettings) {
    Sim sim({"--quiet"});
    ASSERT_EQ(sim.device.rfind("/dev/pts/", 0), 0u) << sim.device;
    ProcessResult r = Cli(sim, {"read"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mode: master\naddress: 1\nrate: 9600\nparity: none\nstop bits: 1\nmonitor timeout: 10 s\n");
    EXPECT_EQ(ReadJson(sim), nlohmann::json::parse(R"({"mode":"master","address":1,"rate":9600,"parity":"none",
                                                       "stopBits":1,"monitorTimeout":10})"));
}

TEST(CliEndToEnd, EveryModeRateParityAndStopBitReadsBack) {
    Sim sim({"--quiet"});
    EXPECT_EQ(Cli(sim, {"mode", "slave", "246.5"}).status, 0);  // rounds halves to even
    auto j = ReadJson(sim);
    EXPECT_EQ(j["mode"], "slave");
    EXPECT_EQ(j["address"], 246);
    EXPECT_EQ(Cli(sim, {"mode", "master"}).status, 0);
    EXPECT_EQ(ReadJson(sim)["mode"], "master");

    for (const char* rate : {"1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400", "57600", "76800", "115200"}) {
        for (auto [parity, stop] : {std::pair{"none", "1"}, std::pair{"even", "1"}, std::pair{"odd", "1"},
                                    std::pair{"none", "2"}}) {
            ProcessResult w = Cli(sim, {"uart", rate, parity, stop});
            ASSERT_EQ(w.status, 0) << rate << " " << parity << " " << stop << ": " << w.err;
            j = ReadJson(sim);
            EXPECT_EQ(j["rate"], std::stoi(rate));
            EXPECT_EQ(j["parity"], parity);
            EXPECT_EQ(j["stopBits"], std::stoi(stop));
        }
    }

    EXPECT_EQ(Cli(sim, {"monitor", "2.5"}).status, 0);
    EXPECT_EQ(ReadJson(sim)["monitorTimeout"], 2);
    EXPECT_EQ(Cli(sim, {"monitor", "100"}).status, 0);
    EXPECT_EQ(ReadJson(sim)["monitorTimeout"], 100);
}

TEST(CliEndToEnd, MissingValuesAreNullAndNamedInText) {
    // Rate code 23 with the 19200 timer, and frame format 3.
    Sim sim({"--quiet", "--registers", "F004=1700,F008=7CFF,F006=0300"});
    auto j = ReadJson(sim);
    EXPECT_TRUE(j["rate"].is_null());
    EXPECT_TRUE(j["parity"].is_null());
    ProcessResult r = Cli(sim, {"read"});
    EXPECT_NE(r.out.find("rate: no rate\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("parity: no parity\n"), std::string::npos) << r.out;
}

TEST(CliEndToEnd, InjectedFaultsGiveTheirMessageAndNoSettings) {
    struct Case {
        std::vector<std::string> simArgs;
        std::vector<std::string> command;
        std::string message;
    };
    const Case cases[] = {
        {{"--exception", "F000=2"}, {"read"}, "Ex 02 ILLEGAL DATA ADDRESS"},
        {{"--exception", "F00A=4"}, {"read"}, "Ex 04 SLAVE DEVICE FAILURE"},
        {{"--corrupt-crc", "F004"}, {"read"}, "Frame CRC Error"},
        {{"--truncate", "F00A"}, {"read"}, "COM I/O Error"},
        {{"--silent"}, {"read"}, "COM I/O Error"},
        {{"--exception", "F006=3"}, {"uart", "9600", "even", "1"}, "Ex 03 ILLEGAL DATA VALUE"},
        {{"--exception", "F002=6"}, {"mode", "slave", "5"}, "Ex 06 SLAVE DEVICE BUSY"},
        {{"--exception", "F00A=0"}, {"monitor", "5"}, "Invalid Response: Exception Code 0"},
        {{"--exception", "F00A=11"}, {"monitor", "5"}, "11 Unknown Error Code"},
        // A reply later than the header time-out is missing, not corrupt.
        {{"--reply-delay", "900"}, {"mode", "master"}, "COM I/O Error"},
    };
    for (const auto& c : cases) {
        auto args = c.simArgs;
        args.push_back("--quiet");
        Sim sim(args);
        ProcessResult r = Cli(sim, c.command);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(r.out, "") << c.message;
    }
}

TEST(CliEndToEnd, BadArgumentsAreRefusedAndNothingIsSent) {
    Sim sim;
    const std::vector<std::vector<std::string>> cases = {
        {"mode", "slave", "248"},   {"mode", "slave", "-1"},     {"mode", "slave"},        {"mode", "master", "3"},
        {"mode", "slave", "1e2"},   {"mode", "slave", "abc"},    {"mode", "both"},         {"uart", "9601", "none", "1"},
        {"uart", "9600", "even", "2"}, {"uart", "9600", "mark", "1"}, {"uart", "9600", "none", "3"},
        {"monitor", "100.5"},       {"monitor", "nan"},          {"monitor", ""},          {"frobnicate"},
        {},
    };
    for (const auto& c : cases) {
        ProcessResult r = Cli(sim, c);
        std::string cmd;
        for (const auto& a : c) cmd += a + " ";
        EXPECT_EQ(r.status, 2) << cmd << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << cmd;
    }
    ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--port", "5", "read"});
    EXPECT_EQ(r.status, 2);
    r = RunProgram({kBin + "/tavrelo-cli", "--device", "", "read"});  // not COM1 in disguise
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--device needs a device path"), std::string::npos) << r.err;
    r = RunProgram({kBin + "/tavrelo-cli", "--port", "1", "--device", sim.device, "read"});
    EXPECT_EQ(r.status, 2);
    // The simulator logs every request it sees: it saw none.
    EXPECT_EQ(sim.process.Stop().err, "");
}

TEST(CliEndToEnd, TraceAndSimulatorLogShowTheFrames) {
    Sim sim;
    ProcessResult r = Cli(sim, {"--trace", "monitor", "3.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("sent     00 10 F0 0A 00 01 02 39 00"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("received 00 10 F0 0A 00 01"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" ms] "), std::string::npos) << r.err;
    const std::string log = sim.process.Stop().err;
    EXPECT_NE(log.find("request 00 10 F0 0A 00 01 02 39 00"), std::string::npos) << log;
    EXPECT_NE(log.find("reply   00 10 F0 0A 00 01"), std::string::npos) << log;
}

TEST(CliEndToEnd, APortThatCannotBeOpenedSaysWhy) {
    ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--device", "/nonexistent/ttyUSB9", "read"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot open /nonexistent/ttyUSB9: No such file or directory\nCOM I/O Error\n");
    EXPECT_EQ(r.out, "");
}

TEST(CliEndToEnd, PortsUsesTheDevicesSectionBesideTheProgram) {
    // The mapping is read from tavrelo.ini beside the executable; a copy of
    // the program in a folder of its own keeps the build's INI file untouched.
    char tmpl[] = "/tmp/tavrelo-cli-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::filesystem::copy_file(kBin + "/tavrelo-cli", dir / "tavrelo-cli");
    Sim sim({"--quiet"});
    {
        // Read as the window reads it: names in any case, values literally.
        std::ofstream ini(dir / "tavrelo.ini");
        ini << "[Port]\r\nCOM=1\r\n\r\n[devices]\r\ncom2=" << sim.device
            << "\r\nCOM3=/dev/serial/by-id/usb-FTDI_A,B-if00\r\nCOM4=\\\\.\\COM12";
    }
    ProcessResult r = RunProgram({(dir / "tavrelo-cli").string(), "ports"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("COM1 = /dev/ttyS0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COM2 = " + sim.device + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COM3 = /dev/serial/by-id/usb-FTDI_A,B-if00\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COM4 = \\\\.\\COM12\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("Serial ports:\n", 0), 0u) << r.out;

    // The ports as JSON: one object a port, each with its device and description.
    r = RunProgram({(dir / "tavrelo-cli").string(), "ports", "--json"});
    EXPECT_EQ(r.status, 0);
    const auto ports = nlohmann::json::parse(r.out);
    ASSERT_TRUE(ports.is_array()) << r.out;
    for (const auto& p : ports) {
        EXPECT_TRUE(p["device"].is_string()) << p.dump();
        EXPECT_TRUE(p["description"].is_string()) << p.dump();
        EXPECT_TRUE(p.contains("vendorId")) << p.dump();
    }
    r = RunProgram({(dir / "tavrelo-cli").string(), "--port", "2", "read", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"mode\":\"master\""), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(CliEndToEnd, SimulatorLinkIsMadeAndRemoved) {
    char tmpl[] = "/tmp/tavrelo-link-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const auto link = (dir / "ttyADAPTER").string();
    {
        Sim sim({"--quiet", "--link", link});
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--device", link, "read"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sim.process.Stop().status, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(link));
    std::filesystem::remove_all(dir);
}

TEST(CliEndToEnd, AStopSignalWaitsForTheReplyThenClosesThePortAndTheNextRunReadsTheTruth) {
    for (int signal : {SIGTERM, SIGINT}) {
        Sim sim({"--quiet", "--reply-delay", "300"});
        Background cli({kBin + "/tavrelo-cli", "--device", sim.device, "read"});
        // The first reply comes after about 310 ms; at 450 ms the second
        // request is on the line, its reply due at about 620 ms.
        std::this_thread::sleep_for(450ms);
        const auto t0 = std::chrono::steady_clock::now();
        ProcessResult r = cli.Stop(signal);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_FALSE(r.signaled) << signal;
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_EQ(r.out, "") << signal;
        EXPECT_NE(r.err.find("stopped by signal " + std::to_string(signal)), std::string::npos) << r.err;
        EXPECT_GE(ms, 50.0) << "the outstanding reply was not awaited";
        EXPECT_LT(ms, 1500.0);

        // The port was let go properly: a pty keeps no exclusive flag.
        const int fd = open(sim.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        int exclusive = -1;
        ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        close(fd);

        auto j = ReadJson(sim);
        EXPECT_EQ(j["address"], 1) << j.dump();
        EXPECT_EQ(j["monitorTimeout"], 10) << j.dump();
    }
}

TEST(CliEndToEnd, ADeviceHeldByAnotherProgramNamesIt) {
    Sim sim({"--quiet"});
    tavrelo::platform::SerialHandle held = tavrelo::platform::SerialOpen(sim.device);
    ASSERT_NE(held, tavrelo::platform::kInvalidSerialHandle);
    ProcessResult r = Cli(sim, {"read"});
    tavrelo::platform::SerialClose(held);
    EXPECT_EQ(r.status, 1);
    const std::string opening = "cannot open " + sim.device + ": Device or resource busy\nCOM I/O Error\n";
    ASSERT_EQ(r.err.rfind(opening, 0), 0u) << r.err;
    const std::string note = r.err.substr(opening.size());
    EXPECT_EQ(note.rfind("the port is also open in ", 0), 0u) << note;
    EXPECT_NE(note.find("cli_e2e_test, pid " + std::to_string(getpid())), std::string::npos) << note;
    EXPECT_EQ(note.back(), '\n');
}

TEST(CliEndToEnd, ADeviceThatMayNotBeOpenedSaysWhichGroupToJoin) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to try the device as another user";
    Sim sim({"--quiet"});
    // The device as a serial port is on Debian: root's, and its group's
    // (dialout's) to read and write.
    const group* g = getgrnam("dialout");
    if (!g) GTEST_SKIP() << "no dialout group here";
    if (chown(sim.device.c_str(), 0, g->gr_gid) != 0 || chmod(sim.device.c_str(), 0660) != 0)
        GTEST_SKIP() << "cannot give the pty to the dialout group";
    ProcessResult r = RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  kBin + "/tavrelo-cli", "--device", sim.device, "read"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot open " + sim.device + ": Permission denied\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("hint: " + sim.device + " belongs to the group " + g->gr_name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("COM I/O Error\n"), std::string::npos) << r.err;
}

TEST(CliEndToEnd, AnIniFileThatIsNoFileIsIgnoredWithoutBlocking) {
    char tmpl[] = "/tmp/tavrelo-cli-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::filesystem::copy_file(kBin + "/tavrelo-cli", dir / "tavrelo-cli");
    const auto ini = dir / "tavrelo.ini";
    for (bool fifo : {true, false}) {
        std::filesystem::remove_all(ini);
        if (fifo) {
            ASSERT_EQ(mkfifo(ini.c_str(), 0666), 0);
        } else {
            std::filesystem::create_directory(ini);
        }
        ProcessResult r = RunProgram({"/usr/bin/timeout", "10", (dir / "tavrelo-cli").string(), "ports"});
        EXPECT_EQ(r.status, 0) << (fifo ? "FIFO: " : "folder: ") << r.err;
        EXPECT_NE(r.out.find("COM1 = /dev/ttyS0"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("ignoring the port mapping: " + ini.string() + " is not a regular file"), std::string::npos)
            << r.err;
    }
    std::filesystem::remove_all(dir);
}
