// tavrelo-cli against tavrelo-sim on a pty, both as separate programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/SerialDevice.h"
#include "tests/support/CliTest.h"
#include "tests/support/Process.h"
#include "tests/support/Frames.h"
#include "tests/support/PtyPair.h"

using tavrelo::test::Background;
using tavrelo::test::ProcessResult;
using tavrelo::test::RunProgram;
using namespace tavrelo::test::cli;
using namespace std::chrono_literals;


TEST(CliEndToEnd, ReadPrintsTheFactorySettings) {
    Sim sim({"--quiet"});
    ASSERT_EQ(sim.device.rfind("/dev/pts/", 0), 0u) << sim.device;
    ProcessResult r = Cli(sim, {"read"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mode: master\naddress: 1\nrate: 9600\nparity: none\nstop bits: 1\nmonitor timeout: 10 s\n");
    EXPECT_EQ(ReadJson(sim), nlohmann::json::parse(R"({"mode":"master","address":1,"rate":9600,"parity":"none",
                                                       "stopBits":1,"monitorTimeout":10})"));
}

// One simulator serves every write in turn, and each write is checked by a fresh read, so a value
// counts only once the simulator hands it back. The address 246.5 reads back as 246.
TEST(CliEndToEnd, EveryModeRateParityAndStopBitReadsBack) {
    Sim sim({"--quiet"});
    EXPECT_EQ(Cli(sim, {"mode", "slave", "246.5"}).status, 0);  // rounds halves to even
    auto j = ReadJson(sim);
    EXPECT_EQ(j["mode"], "slave");
    EXPECT_EQ(j["address"], 246);
    EXPECT_EQ(Cli(sim, {"mode", "master"}).status, 0);
    EXPECT_EQ(ReadJson(sim)["mode"], "master");

    // This is 11 rates times 4 parity and stop-bit pairs, 44 writes in all. Two stop bits are
    // tried only with no parity, because "9600 even 2" is refused in the bad-argument test.
    for (const char* rate : {"1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400", "57600", "76800", "115200"}) {
        for (auto [parity, stop] : {std::pair{"none", "1"}, std::pair{"even", "1"}, std::pair{"odd", "1"},
                                    std::pair{"none", "2"}}) {
            ProcessResult w = Cli(sim, {"uart", rate, parity, stop});
            // ASSERT ends the test at the first refused combination, so the failure names that one
            // rate, parity and stop-bit set rather than setting off a cascade of read mismatches.
            ASSERT_EQ(w.status, 0) << rate << " " << parity << " " << stop << ": " << w.err;
            j = ReadJson(sim);
            EXPECT_EQ(j["rate"], std::stoi(rate));
            EXPECT_EQ(j["parity"], parity);
            EXPECT_EQ(j["stopBits"], std::stoi(stop));
        }
    }

    // 2.5 reads back as 2, the same halves-to-even rounding as the address. 100 is the largest
    // value accepted, since 100.5 is refused among the bad arguments.
    EXPECT_EQ(Cli(sim, {"monitor", "2.5"}).status, 0);
    EXPECT_EQ(ReadJson(sim)["monitorTimeout"], 2);
    EXPECT_EQ(Cli(sim, {"monitor", "100"}).status, 0);
    EXPECT_EQ(ReadJson(sim)["monitorTimeout"], 100);
}

// The preset registers leave the tool unable to name a rate or a parity. JSON reports each such
// value as null, and the text form prints the "no rate" and "no parity" wording in its place.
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

// Each fault is given to the simulator on its command line, so every case starts its own
// simulator. The expected first line is the result text, whether an exception code, a CRC error or
// a missing reply.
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
        // The case is const, so its arguments are copied before --quiet is added to them.
        auto args = c.simArgs;
        args.push_back("--quiet");
        Sim sim(args);
        ProcessResult r = Cli(sim, c.command);
        // Status 1 is kept for a device that answered wrongly or not at all, apart from the status
        // 2 that refused arguments get.
        EXPECT_EQ(r.status, 1) << c.message;
        // The result as the window shows it, then the device it came from.
        const auto lines = Lines(r.err);
        ASSERT_GE(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0], c.message);
        EXPECT_NE(lines[1].find(sim.device), std::string::npos) << r.err;
        // Standard output stays empty, so a failed command prints no partial settings.
        EXPECT_EQ(r.out, "") << c.message;
    }
}

TEST(CliEndToEnd, BadArgumentsAreRefusedAndNothingIsSent) {
    // No --quiet here: the simulator then logs each request on its standard error, which is
    // checked for emptiness at the end.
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
        // cmd only labels a failure message; the empty command gives an empty label.
        for (const auto& a : c) cmd += a + " ";
        // Every refusal ends with status 2 and points to the help command. The list covers
        // out-of-range, missing, extra and non-numeric values, an unknown command and no command
        // at all.
        EXPECT_EQ(r.status, 2) << cmd << r.err;
        EXPECT_NE(r.err.find("tavrelo-cli help"), std::string::npos) << cmd;
    }
    // A COM number alone, with no INI beside the build's program naming it, still ends as an
    // argument error (2), not as a failed open (1).
    ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--port", "5", "read"});
    EXPECT_EQ(r.status, 2);
    r = RunProgram({kBin + "/tavrelo-cli", "--device", "", "read"});  // not COM1 in disguise
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--device needs a device path"), std::string::npos) << r.err;
    // --port and --device together are refused, even when the device is a working simulator.
    r = RunProgram({kBin + "/tavrelo-cli", "--port", "1", "--device", sim.device, "read"});
    EXPECT_EQ(r.status, 2);
    // The simulator logs every request it sees: it saw none.
    EXPECT_EQ(sim.process.Stop().err, "");
}

// The simulator runs without --quiet, so the same bytes can be matched twice: as the tool's "sent"
// and "received" trace on its standard error, and as the simulator's "request" and "reply" log.
TEST(CliEndToEnd, TraceAndSimulatorLogShowTheFrames) {
    Sim sim;
    ProcessResult r = Cli(sim, {"--trace", "monitor", "3.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("sent     00 10 F0 0A 00 01 02 39 00"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("received 00 10 F0 0A 00 01"), std::string::npos) << r.err;
    // Each trace line carries a time in milliseconds, closed by "ms]".
    EXPECT_NE(r.err.find(" ms] "), std::string::npos) << r.err;
    const std::string log = sim.process.Stop().err;
    EXPECT_NE(log.find("request 00 10 F0 0A 00 01 02 39 00"), std::string::npos) << log;
    EXPECT_NE(log.find("reply   00 10 F0 0A 00 01"), std::string::npos) << log;
}

// No simulator is started, so the open itself fails. The whole standard error is compared exactly:
// the result, the system's reason and the two commands to try.
TEST(CliEndToEnd, APortThatCannotBeOpenedSaysWhy) {
    ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--device", "/nonexistent/ttyUSB9", "read"});
    EXPECT_EQ(r.status, 1);
    // The result first, then why, as the window shows it, then what to try.
    EXPECT_EQ(r.err, "COM I/O Error\ncannot open /nonexistent/ttyUSB9: No such file or directory\n"
                     "see which ports this computer has: tavrelo-cli ports; or find the adapter: tavrelo-cli find\n");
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
        // The INI uses CRLF line ends, lowercase "com2" and an uppercase section name elsewhere, a
        // comma in a value and no final newline. Each value must come back unchanged.
        ini << "[Port]\r\nCOM=1\r\n\r\n[devices]\r\ncom2=" << sim.device
            << "\r\nCOM3=/dev/serial/by-id/usb-FTDI_A,B-if00\r\nCOM4=\\\\.\\COM12";
    }
    ProcessResult r = RunProgram({(dir / "tavrelo-cli").string(), "ports"});
    EXPECT_EQ(r.status, 0);
    // COM1 is listed with /dev/ttyS0 although the devices section names no COM1.
    EXPECT_NE(r.out.find("COM1 = /dev/ttyS0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COM2 = " + sim.device + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COM3 = /dev/serial/by-id/usb-FTDI_A,B-if00\n"), std::string::npos) << r.out;
    // In the C++ literal the four backslashes are two, so the listed value equals the INI text.
    EXPECT_NE(r.out.find("COM4 = \\\\.\\COM12\n"), std::string::npos) << r.out;
    // rfind at position 0 only matches at the start, so it returns 0 exactly when the output
    // begins with the heading.
    EXPECT_EQ(r.out.rfind("Serial ports:\n", 0), 0u) << r.out;

    // The ports as JSON: one object a port, each with its device and description.
    r = RunProgram({(dir / "tavrelo-cli").string(), "ports", "--json"});
    EXPECT_EQ(r.status, 0);
    // parse throws on text that is not JSON, which fails the test.
    const auto ports = nlohmann::json::parse(r.out);
    ASSERT_TRUE(ports.is_array()) << r.out;
    // Only the shape of each entry is checked, since the ports found differ between machines;
    // vendorId has to be present, but its type is not checked.
    for (const auto& p : ports) {
        EXPECT_TRUE(p["device"].is_string()) << p.dump();
        EXPECT_TRUE(p["description"].is_string()) << p.dump();
        EXPECT_TRUE(p.contains("vendorId")) << p.dump();
    }
    // --port 2 reaches the simulator only through the com2 line written above.
    r = RunProgram({(dir / "tavrelo-cli").string(), "--port", "2", "read", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"mode\":\"master\""), std::string::npos);
    std::filesystem::remove_all(dir);
}

// --link makes the simulator publish a symlink to its pty. The inner block ends the simulator's
// lifetime before the link is looked at again.
TEST(CliEndToEnd, SimulatorLinkIsMadeAndRemoved) {
    char tmpl[] = "/tmp/tavrelo-link-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const auto link = (dir / "ttyADAPTER").string();
    {
        Sim sim({"--quiet", "--link", link});
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--device", link, "read"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Stop status 0: the simulator shut down on its own terms.
        EXPECT_EQ(sim.process.Stop().status, 0);
    }
    // Checked after the block, once the simulator object is gone.
    EXPECT_FALSE(std::filesystem::exists(link));
    std::filesystem::remove_all(dir);
}

// The tool runs in the background. Signals are sent while its second read is on the line; the test
// then times how long it takes to end and checks what it leaves behind.
TEST(CliEndToEnd, AStopSignalLetsThePortFinishItsCommandAndASecondStopsItBetweenRequests) {
    struct Case {
        int signal;
        int count;            // signals sent, 100 ms apart
        bool finished;        // the read ran to its end and was printed
        double minMs, maxMs;  // from the first signal to the end
    };
    // Six reads with replies 300 ms late: at 450 ms the second is on the line.
    const Case cases[] = {
        {SIGTERM, 1, true, 1000, 4000},  // four more reads
        {SIGINT, 1, true, 1000, 4000},
        {SIGINT, 2, false, 50, 1500},  // only the outstanding reply is awaited
    };
    for (const auto& c : cases) {
        Sim sim({"--quiet", "--reply-delay", "300"});
        Background cli({kBin + "/tavrelo-cli", "--device", sim.device, "read"});
        std::this_thread::sleep_for(450ms);
        const auto t0 = std::chrono::steady_clock::now();
        // The loop sends count − 1 signals, 100 ms apart. cli.Stop is given the same signal for
        // the last one, so count 1 means one signal and count 2 means two.
        for (int i = 1; i < c.count; ++i) {
            kill(cli.Pid(), c.signal);
            std::this_thread::sleep_for(100ms);
        }
        ProcessResult r = cli.Stop(c.signal);
        // Timed from the first signal: with one signal the four remaining 300 ms reads push this
        // above 1000 ms, and with two only the reply already awaited is waited for.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_FALSE(r.signaled) << c.signal;
        // The tool exits by itself rather than being killed, with 128 plus the signal: 143 for
        // SIGTERM (15) and 130 for SIGINT (2).
        EXPECT_EQ(r.status, 128 + c.signal);
        // Comparing the two bools checks both ways: the output starts with the settings exactly
        // when the case says the read finished.
        EXPECT_EQ(r.out.rfind("mode: master\n", 0) == 0, c.finished) << c.signal << " x" << c.count << ": " << r.out;
        EXPECT_NE(r.err.find("stopped by signal " + std::to_string(c.signal)), std::string::npos) << r.err;
        EXPECT_GE(ms, c.minMs) << "the outstanding reply was not awaited";
        EXPECT_LT(ms, c.maxMs);

        // The port was let go properly: a pty keeps no exclusive flag.
        const int fd = open(sim.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        int exclusive = -1;
        ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        close(fd);

        // No late reply is left on the line for the next run to take.
        auto j = ReadJson(sim);
        EXPECT_EQ(j["address"], 1) << j.dump();
        EXPECT_EQ(j["monitorTimeout"], 10) << j.dump();
    }
}

// The test process itself holds the device open, so the note must name the test binary and its own
// pid.
TEST(CliEndToEnd, ADeviceHeldByAnotherProgramNamesIt) {
    Sim sim({"--quiet"});
    tavrelo::platform::SerialHandle held = tavrelo::platform::SerialOpen(sim.device);
    ASSERT_NE(held, tavrelo::platform::kInvalidSerialHandle);
    ProcessResult r = Cli(sim, {"read"});
    // The handle is closed before any check, so it is released whichever assertion fails.
    tavrelo::platform::SerialClose(held);
    EXPECT_EQ(r.status, 1);
    const std::string opening = "COM I/O Error\ncannot open " + sim.device + ": Device or resource busy\n";
    ASSERT_EQ(r.err.rfind(opening, 0), 0u) << r.err;
    // The text after the fixed opening is the note naming the holder, checked for its start, the
    // holder's name and pid, and a final newline.
    const std::string note = r.err.substr(opening.size());
    EXPECT_EQ(note.rfind("the port is also open in ", 0), 0u) << note;
    EXPECT_NE(note.find("cli_e2e_test, pid " + std::to_string(getpid())), std::string::npos) << note;
    EXPECT_EQ(note.back(), '\n');
}

// Only root can give the pty to another group and run the tool as another user. setpriv runs it as
// uid and gid 65534 with no supplementary groups, so it is outside dialout.
TEST(CliEndToEnd, ADeviceThatMayNotBeOpenedSaysWhichGroupToJoin) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to try the device as another user";
    Sim sim({"--quiet"});
    // The device as a serial port is on Debian: root's, and its group's
    // (dialout's) to read and write.
    const group* g = getgrnam("dialout");
    if (!g) GTEST_SKIP() << "no dialout group here";
    // Any step the machine does not allow skips the test rather than failing it.
    if (chown(sim.device.c_str(), 0, g->gr_gid) != 0 || chmod(sim.device.c_str(), 0660) != 0)
        GTEST_SKIP() << "cannot give the pty to the dialout group";
    ProcessResult r = RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  kBin + "/tavrelo-cli", "--device", sim.device, "read"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot open " + sim.device + ": Permission denied\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("hint: " + sim.device + " belongs to the group " + g->gr_name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("COM I/O Error\n"), std::string::npos) << r.err;
}

// Opening a FIFO for reading waits for a writer. /usr/bin/timeout ends the tool after 10 s with a
// non-zero status, so a blocked open fails the status check rather than hanging the suite.
TEST(CliEndToEnd, AnIniFileThatIsNoFileIsIgnoredWithoutBlocking) {
    char tmpl[] = "/tmp/tavrelo-cli-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::filesystem::copy_file(kBin + "/tavrelo-cli", dir / "tavrelo-cli");
    const auto ini = dir / "tavrelo.ini";
    for (bool fifo : {true, false}) {
        // Clears what the previous pass left, a FIFO or a folder, before making the other kind.
        std::filesystem::remove_all(ini);
        if (fifo) {
            ASSERT_EQ(mkfifo(ini.c_str(), 0666), 0);
        } else {
            // Second pass: a folder in place of the INI.
            std::filesystem::create_directory(ini);
        }
        ProcessResult r = RunProgram({"/usr/bin/timeout", "10", (dir / "tavrelo-cli").string(), "ports"});
        EXPECT_EQ(r.status, 0) << (fifo ? "FIFO: " : "folder: ") << r.err;
        // The port list still comes out, built without the INI's settings.
        EXPECT_NE(r.out.find("COM1 = /dev/ttyS0"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(ini.string() + " is not a regular file; its settings are not used, and it is left as it is"),
                  std::string::npos)
            << r.err;
    }
    std::filesystem::remove_all(dir);
}


TEST(CliProfiles, SaveThenApplyCarriesTheSettingsToAnotherAdapter) {
    // Slave 17, 19200 bit/s even parity one stop bit, 42 s (592 ticks).
    Sim source({"--quiet", "--registers", "F000=5300,F002=1100,F004=0B00,F006=0100,F008=7CFF,F00A=5002"});
    // save prints nothing on success; the profile goes only to the file, with format and version
    // fields added.
    const std::string file = TempPath("site.json");
    ProcessResult r = Cli(source, {"save", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    auto saved = nlohmann::json::parse(ReadFile(file));
    EXPECT_EQ(saved, nlohmann::json::parse(R"({"format":"tavrelo-profile","version":1,"mode":"slave","address":17,
        "rate":19200,"parity":"even","stopBits":1,"monitorTimeout":42})"));

    Sim target({"--quiet"});
    // The target starts at factory settings, so a successful verify shows that apply changed every
    // group.
    r = Cli(target, {"apply", "--verify", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    auto wanted = saved;
    // format and version belong to the file, not the adapter, so they are removed before comparing
    // with the settings read back.
    wanted.erase("format");
    wanted.erase("version");
    EXPECT_EQ(ReadJson(target), wanted);
    // These repeat parts of the equality above, each as its own message if it fails.
    const auto read = ReadJson(target);
    EXPECT_EQ(read["address"], 17);
    EXPECT_EQ(read["rate"], 19200);
    EXPECT_EQ(read["monitorTimeout"], 42);

    // A profile of only some groups programs only those.
    WriteFile(TempPath("monitor.json"), R"({"format":"tavrelo-profile","version":1,"monitorTimeout":7})");
    // Not quiet, so the simulator's request log shows which registers apply wrote.
    Sim partial;
    r = Cli(partial, {"apply", TempPath("monitor.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = partial.process.Stop().err;
    // Only F00A, the register the monitor command writes in the trace test, is written. The mode
    // (F000) and UART (F004) groups are not.
    EXPECT_NE(log.find("request 00 10 F0 0A"), std::string::npos) << log;
    EXPECT_EQ(log.find("request 00 10 F0 00"), std::string::npos) << log;
    EXPECT_EQ(log.find("request 00 10 F0 04"), std::string::npos) << log;
}

TEST(CliProfiles, VerifyCatchesAnAdapterThatIgnoresAWrite) {
    WriteFile(TempPath("uart.json"),
              R"({"format":"tavrelo-profile","version":1,"rate":19200,"parity":"odd","stopBits":1,"monitorTimeout":10})");
    // --ignore-writes has the simulator acknowledge writes without keeping them. Verify then reads
    // back and lists each field that differs; monitorTimeout 10 is already the factory value, so
    // it is not listed.
    Sim deaf({"--quiet", "--ignore-writes"});
    ProcessResult r = Cli(deaf, {"apply", "--verify", TempPath("uart.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "verify found differences\nrate: wanted 19200, found 9600\nparity: wanted odd, found none\n");
    // Without --verify an acknowledged write counts as success, so status is 0 although nothing
    // changed.
    r = Cli(deaf, {"apply", TempPath("uart.json")});  // without --verify the writes were acknowledged
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(CliProfiles, ABadProfileIsRefusedWholeAndNothingIsSent) {
    // ok has no braces, so each case can splice it into an object. Dropping its last character
    // turns "version":1 into "version":2.
    const std::string ok = R"("format":"tavrelo-profile","version":1)";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{" + ok + ",\n \"mode\": \"slave\",\n \"address\": 17,,\n}", "not JSON at line 3, column 16"},
        {"[1, 2]", "a profile is a JSON object"},
        {R"({"version":1,"mode":"master"})", "\"format\" is missing"},
        {R"({"format":"other","version":1})", "\"format\" must be \"tavrelo-profile\""},
        {R"({"format":"tavrelo-profile","mode":"master"})", "\"version\" is missing"},
        {"{" + ok.substr(0, ok.size() - 1) + "2}", "\"version\" 2 is not one this tool reads"},
        {"{" + ok + R"(,"baud":9600})", "unknown key \"baud\""},
        {"{" + ok + R"(,"mode":"both"})", "\"mode\" must be \"master\" or \"slave\""},
        {"{" + ok + R"(,"mode":"slave"})", "a slave needs an \"address\""},
        {"{" + ok + R"(,"mode":"slave","address":248})", "\"address\" must lie between 0 and 247"},
        {"{" + ok + R"(,"address":5})", "\"address\" needs \"mode\": \"slave\""},
        {"{" + ok + R"(,"rate":9600,"parity":"none"})", "the UART group needs \"stopBits\" too"},
        {"{" + ok + R"(,"rate":9601,"parity":"none","stopBits":1})", "\"rate\" must be one of"},
        {"{" + ok + R"(,"rate":null,"parity":"none","stopBits":1})", "\"rate\" is null"},
        {"{" + ok + R"(,"rate":9600,"parity":null,"stopBits":1})", "\"parity\" is null"},
        {"{" + ok + R"(,"rate":9600,"parity":"even","stopBits":2})", "two stop bits take no parity"},
        {"{" + ok + R"(,"rate":9600,"parity":"mark","stopBits":1})", "\"parity\" must be \"none\", \"even\" or \"odd\""},
        {"{" + ok + R"(,"rate":9600,"parity":"none","stopBits":3})", "\"stopBits\" must be 1 or 2"},
        {"{" + ok + R"(,"monitorTimeout":101})", "\"monitorTimeout\" must lie between 0 and 100"},
        {"{" + ok + R"(,"monitorTimeout":"ten"})", "\"monitorTimeout\" must be a number"},
    };
    // One simulator, not quiet, serves every case; its log stays empty only if no case sent a
    // request.
    Sim sim;
    const std::string file = TempPath("bad.json");
    for (const auto& c : cases) {
        WriteFile(file, c.text);
        ProcessResult r = Cli(sim, {"apply", file});
        EXPECT_EQ(r.status, 2) << c.text << "\n" << r.err;
        // Each message is prefixed with the profile's path and a colon.
        EXPECT_NE(r.err.find(file + ": " + c.message), std::string::npos) << c.text << "\n" << r.err;
    }
    // A missing file is also an argument error, status 2.
    ProcessResult r = Cli(sim, {"apply", TempPath("missing.json")});
    EXPECT_EQ(r.status, 2);
    // The simulator logs every request it sees: it saw none.
    EXPECT_EQ(sim.process.Stop().err, "");
}

TEST(CliManyPorts, EachPortGetsItsLineInTheOrderGivenAndOneFailureStopsNoOther) {
    // The middle simulator never answers. The third is preset so that its line can be told apart
    // by address 9.
    Sim a({"--quiet"}), silent({"--quiet", "--silent"}), c({"--quiet", "--registers", "F000=5300,F002=0900"});
    const std::vector<std::string> devices = {a.device, silent.device, c.device};
    ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--device", a.device, "--device", silent.device, "--device",
                                  c.device, "read"});
    EXPECT_EQ(r.status, 1);
    // A line a port, and under a failed one, indented, its further lines.
    std::vector<std::string> got, under;
    // Lines that start with four spaces belong to the port line above them; the ternary picks
    // which vector gets the line.
    for (const auto& line : Lines(r.out)) (line.rfind("    ", 0) == 0 ? under : got).push_back(line);
    // Three port lines in the order given, then a summary line.
    ASSERT_EQ(got.size(), 4u) << r.out;
    EXPECT_EQ(under, (std::vector<std::string>{
                         "    no answer, or one cut short, from " + silent.device,
                         "    check the adapter's power and its cable, and that it is on this port: tavrelo-cli find"}));
    EXPECT_EQ(got[0].rfind(a.device + "  OK  ", 0), 0u) << got[0];
    EXPECT_NE(got[0].find("mode=master address=1 rate=9600 parity=none stopBits=1 monitorTimeout=10"), std::string::npos);
    EXPECT_EQ(got[1].rfind(silent.device + "  COM I/O Error  ", 0), 0u) << got[1];
    EXPECT_NE(got[2].find("mode=slave address=9"), std::string::npos) << got[2];
    EXPECT_EQ(got[3], "3 ports: 2 done, 1 failed");

    // The same from a file of devices, as JSON.
    const std::string list = TempPath("devices.txt");
    // The list has a comment line and a blank line; since the JSON below holds exactly three
    // entries, neither counts as a device.
    WriteFile(list, "# the site's adapters\n" + a.device + "\n\n" + silent.device + "\n" + c.device + "\n");
    r = RunProgram({kBin + "/tavrelo-cli", "--devices", list, "read", "--json"});
    EXPECT_EQ(r.status, 1);
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["device"], a.device);
    EXPECT_TRUE(j[0]["ok"]);
    EXPECT_EQ(j[0]["settings"]["mode"], "master");
    EXPECT_FALSE(j[1]["ok"]);
    EXPECT_EQ(j[1]["result"], "COM I/O Error");
    // The silent port's entry took at least half a second, the wait for an answer that never came.
    EXPECT_GE(j[1]["seconds"].get<double>(), 0.5);
    EXPECT_EQ(j[2]["settings"]["address"], 9);

    // save with {port}: a profile a port; the silent one writes none.
    const std::string pattern = TempPath("adapter-{port}.json");
    r = RunProgram({kBin + "/tavrelo-cli", "--devices", list, "save", pattern});
    EXPECT_EQ(r.status, 1) << r.out;
    for (const Sim* s : {&a, &silent, &c}) {
        const std::string file = TempPath("adapter-" + std::filesystem::path(s->device).filename().string() + ".json");
        // The silent port fails its read, so no profile is written for it.
        EXPECT_EQ(std::filesystem::exists(file), s != &silent) << file;
    }
    EXPECT_EQ(nlohmann::json::parse(ReadFile(TempPath("adapter-" + std::filesystem::path(c.device).filename().string() +
                                                      ".json")))["address"],
              9);

    // Many ports take read, save, apply and find only, and save needs {port}.
    r = RunProgram({kBin + "/tavrelo-cli", "--devices", list, "monitor", "5"});
    EXPECT_EQ(r.status, 2);
    r = RunProgram({kBin + "/tavrelo-cli", "--devices", list, "save", TempPath("one.json")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("FILE needs {port}"), std::string::npos) << r.err;
}

TEST(CliManyPorts, AStalledPortFailsAtItsWriteDeadlineAndAStopReportsWhatFinished) {
    // The second of three ports has a transmitter that never moves.
    Sim a({"--quiet"}), c({"--quiet"});
    tavrelo::test::PtyPair stalled;
    // StallOutput(true) keeps the tool's write to this port from completing, so that port can only
    // end by its write deadline.
    stalled.StallOutput(true);
    const std::vector<std::string> args = {kBin + "/tavrelo-cli", "--device", a.device, "--device", stalled.SlavePath(),
                                           "--device", c.device, "read"};
    const auto t0 = std::chrono::steady_clock::now();
    ProcessResult r = RunProgram(args);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find(stalled.SlavePath() + "  COM I/O Error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 ports: 2 done, 1 failed"), std::string::npos) << r.out;
    // Elapsed time of at least 1000 ms shows the stalled port ran to its deadline; under 5000 ms
    // shows the run did not hang.
    EXPECT_GE(ms, 1000.0);  // the stalled write's deadline: its wire time and a second
    EXPECT_LT(ms, 5000.0);

    // Ctrl-C while the stalled write waits, one port at a time: the wait
    // ends at once, the first port's result is printed and the third, not
    // started, is marked as not run.
    std::vector<std::string> oneAtATime = args;
    // --jobs 1 goes right after the program name, before the ports. With ports one at a time, by
    // 500 ms the first is done and the second is waiting on its stalled write.
    oneAtATime.insert(oneAtATime.begin() + 1, {"--jobs", "1"});
    Background cli(oneAtATime);
    std::this_thread::sleep_for(500ms);
    const auto t1 = std::chrono::steady_clock::now();
    r = cli.Stop(SIGINT);
    const double stopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    EXPECT_EQ(r.status, 130) << r.err;
    // The stop takes under 500 ms, well before the write deadline of at least a second, so the
    // wait ended at the signal.
    EXPECT_LT(stopMs, 500.0);
    std::istringstream lines(r.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("    ", 0) != 0) got.push_back(line);
    ASSERT_EQ(got.size(), 4u) << r.out;
    EXPECT_EQ(got[0].rfind(a.device + "  OK  ", 0), 0u) << got[0];
    EXPECT_EQ(got[1].rfind(stalled.SlavePath() + "  COM I/O Error", 0), 0u) << got[1];
    EXPECT_EQ(got[2], c.device + "  not run");
    EXPECT_EQ(got[3], "3 ports: 1 done, 1 failed, 1 not run");
    // The pty's output moves again before the pair goes out of scope.
    stalled.StallOutput(false);
}

TEST(CliManyPorts, AStopSignalDuringAnApplyStillPrintsWhichPortsWereProgrammed) {
    // b answers 200 ms late, so 300 ms after start a is done and b is still at work.
    Sim a({"--quiet"}), b({"--quiet", "--reply-delay", "200"}), c({"--quiet"});
    const std::string file = TempPath("stop.json");
    WriteFile(file, R"({"format":"tavrelo-profile","version":1,"mode":"slave","address":5,"monitorTimeout":7})");
    // One port at a time, so that a stop falls between them.
    Background cli({kBin + "/tavrelo-cli", "--jobs", "1", "--device", a.device, "--device", b.device, "--device", c.device,
                    "apply", file, "--json"});
    std::this_thread::sleep_for(300ms);  // a is done, b is at work
    ProcessResult r = cli.Stop(SIGINT);
    EXPECT_EQ(r.status, 130) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 3u) << r.out;
    EXPECT_TRUE(j[0]["ok"]);
    // b is reported programmed: the stop came while it worked, and it finished its command first.
    EXPECT_TRUE(j[1]["ok"]) << "the port at work finishes its command";
    EXPECT_FALSE(j[2]["ok"]);
    EXPECT_EQ(j[2]["result"], "not run");
    // What the output says is what the adapters hold.
    EXPECT_EQ(ReadJson(b)["address"], 5);
    EXPECT_EQ(ReadJson(b)["monitorTimeout"], 7);
    EXPECT_EQ(ReadJson(c)["mode"], "master");
}

TEST(CliEndToEnd, AReaderThatGoesAwayDoesNotCutAnApplyShort) {
    // With --trace the tool writes as it goes; `| head -c1` leaves after the
    // first byte, and every later write fails. The adapter still gets all.
    Sim sim({"--quiet"});
    const std::string file = TempPath("full.json");
    WriteFile(file, R"({"format":"tavrelo-profile","version":1,"mode":"slave","address":17,"rate":19200,)"
                    R"("parity":"even","stopBits":1,"monitorTimeout":42})");
    // bash provides PIPESTATUS, so the shell's status is the tool's, not that of head. head reads
    // one byte and exits, after which every write to the pipe fails.
    ProcessResult r = RunProgram({"/bin/bash", "-c",
                                  "'" + kBin + "/tavrelo-cli' --device '" + sim.device + "' --trace apply '" + file +
                                      "' 2>&1 | head -c1 >/dev/null; exit ${PIPESTATUS[0]}"});
    // 128 + SIGPIPE would mean the tool was killed by the broken pipe partway through.
    EXPECT_NE(r.status, 128 + SIGPIPE) << r.err;
    // Each group of the profile reached the adapter despite the lost output.
    const auto j = ReadJson(sim);
    EXPECT_EQ(j["address"], 17) << j.dump();
    EXPECT_EQ(j["rate"], 19200) << j.dump();
    EXPECT_EQ(j["monitorTimeout"], 42) << j.dump();
}

TEST(CliEndToEnd, OutputThatCannotBeWrittenFailsTheRunAfterTheWork) {
    Sim a({"--quiet"}), b({"--quiet"});
    const std::string cli = "'" + kBin + "/tavrelo-cli' ";
    struct Case {
        const char* what;
        std::string command;
    };
    const Case cases[] = {
        {"a full disk", cli + "--device '" + a.device + "' read >/dev/full"},
        {"JSON of two ports to a full disk", cli + "--device '" + a.device + "' --device '" + b.device + "' read --json >/dev/full"},
        {"the port list to a full disk", cli + "ports >/dev/full"},
        {"a closed standard output", cli + "--device '" + a.device + "' read >&-"},
    };
    for (const auto& c : cases) {
        ProcessResult r = RunProgram({"/bin/sh", "-c", c.command});
        // Status 1 comes after the work is done; the reason goes to standard error, which stays
        // open.
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("tavrelo-cli: cannot write the output"), std::string::npos) << c.what << ": " << r.err;
    }
    // With its output closed, the tool did not print onto the serial line:
    // the adapter saw only requests, and answers the next read as usual.
    EXPECT_EQ(ReadJson(a)["mode"], "master");
}

TEST(CliEndToEnd, DeviceNamesThatAreNoTextNeitherCrashNorSplitALine) {
    Sim sim({"--quiet"}), other({"--quiet"});
    char tmpl[] = "/tmp/tavrelo-names-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    // Two symlinks with non-text names: one with the byte 0xFF, which is not UTF-8, and one with a
    // newline in it.
    const std::string latin1 = (dir / "tty\xFF").string(), broken = (dir / "tty\nX").string();
    std::filesystem::create_symlink(sim.device, latin1);
    std::filesystem::create_symlink(other.device, broken);

    ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--device", latin1, "--device", broken, "read", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);  // valid UTF-8 with U+FFFD in place of the byte
    // The 0xFF byte is replaced by EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_EQ(j[0]["device"], (dir / "tty\xEF\xBF\xBD").string());
    // A newline is valid inside a JSON string once escaped, so that name comes back unchanged.
    EXPECT_EQ(j[1]["device"], broken);

    // The {port} pattern fills in the 0xFF name here, and the JSON output must still parse.
    r = RunProgram({kBin + "/tavrelo-cli", "--device", latin1, "save", (dir / "p-{port}.json").string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NO_THROW(nlohmann::json::parse(r.out)) << r.out;

    r = RunProgram({kBin + "/tavrelo-cli", "--device", latin1, "--device", broken, "read"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // Two port lines and the summary: the newline in the name is printed as backslash-n, so it
    // splits no line.
    ASSERT_EQ(got.size(), 3u) << r.out;
    EXPECT_EQ(got[1].rfind((dir / "tty\\nX").string() + "  OK", 0), 0u) << got[1];
    std::filesystem::remove_all(dir);
}

TEST(CliProfiles, FilesOverTheirLimitOrWithMoreThanTheyShouldAreRefused) {
    Sim sim;
    const std::string ok = R"({"format":"tavrelo-profile","version":1,"monitorTimeout":7})";
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    // 1 << 20 is 1,048,576 spaces, so the first case is over 1 MiB before "garbage" is even read.
    // 1e400 lies beyond the range of a double, and 0xFF is not valid UTF-8.
    const Case cases[] = {
        {"a profile over 1 MiB", ok + std::string(1 << 20, ' ') + "garbage", "is larger than 1 MiB"},
        {"text after the object", ok + " garbage", "not JSON at line 1"},
        {"a NUL byte and text after the object", ok + std::string(1, '\0') + "garbage", "a NUL byte"},
        {"a key given twice", R"({"format":"tavrelo-profile","version":1,"rate":9600,"rate":19200,"parity":"none",)"
                              R"("stopBits":1})",
         "the key \"rate\" is given twice"},
        {"a mode given twice", R"({"format":"tavrelo-profile","version":1,"mode":"slave","address":3,"mode":"master"})",
         "the key \"mode\" is given twice"},
        {"a number past what JSON can hold", R"({"format":"tavrelo-profile","version":1,"monitorTimeout":1e400})",
         "not JSON"},
        {"a value that is no UTF-8", "{\"format\":\"\xFF\",\"version\":1}", "not JSON at line 1, column 12"},
    };
    const std::string file = TempPath("hostile.json");
    for (const auto& c : cases) {
        WriteFile(file, c.text);
        ProcessResult r = Cli(sim, {"apply", file});
        EXPECT_EQ(r.status, 2) << c.what << "\n" << r.err;
        // Only the message is matched here, not the path prefix.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    }

    // A device list over 1 MiB, with a device line across the limit.
    const std::string list = TempPath("many.txt");
    // (1 << 20) − 4 '#' characters and a newline fill 1,048,573 bytes, so the device line starts
    // three bytes before the 1 MiB mark and ends past it.
    WriteFile(list, std::string((1 << 20) - 4, '#') + "\n" + sim.device + "\n");
    ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--devices", list, "read"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("is larger than 1 MiB, the most a device list may hold"), std::string::npos) << r.err;
    // A byte-order mark before the first device is no part of it.
    WriteFile(list, "\xEF\xBB\xBF" + sim.device + "\n");
    r = RunProgram({kBin + "/tavrelo-cli", "--devices", list, "read"});
    EXPECT_EQ(r.status, 0) << r.err;

    // None of it sent anything but the last read.
    const std::string log = sim.process.Stop().err;
    // Every write request in the trace test starts 00 10; no such request appears, so no refused
    // profile or list was acted on.
    EXPECT_EQ(log.find("request 00 10"), std::string::npos) << log;
}

// In JSON a failed open keeps its result, its error, its reasons as an array and one next step.
TEST(CliManyPorts, JsonSaysWhyAPortDidNotOpen) {
    Sim a({"--quiet"});
    ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "--device", a.device, "--device", "/nonexistent/ttyUSB9", "read",
                                  "--json"});
    EXPECT_EQ(r.status, 1);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j[1]["result"], "COM I/O Error");
    EXPECT_EQ(j[1]["error"], "COM I/O Error");
    EXPECT_EQ(j[1]["why"], nlohmann::json::array({"cannot open /nonexistent/ttyUSB9: No such file or directory"}));
    EXPECT_EQ(j[1]["next"].size(), 1u);
}

namespace {

// A peer on a pty of the test's own that answers every 8-byte request with
// what `answer` makes of it (nothing: no answer), until it goes.
class Peer {
public:
    // The thread reads with a 50 ms limit, so the stop_ flag is checked at least that often. Only
    // a full 8-byte request is answered; anything shorter is dropped.
    explicit Peer(std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> answer)
        : answer_(std::move(answer)), thread_([this] {
              while (!stop_) {
                  const auto request = pty_.Read(8, 50ms);
                  if (request.size() == 8) pty_.Write(answer_(request));
              }
          }) {}
    // Setting stop_ ends the loop within one 50 ms read, and join waits for it, so the thread
    // never outlives pty_ or answer_.
    ~Peer() {
        stop_ = true;
        thread_.join();
    }
    std::string Device() const { return pty_.SlavePath(); }

private:
    tavrelo::test::PtyPair pty_;
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> answer_;
    std::atomic<bool> stop_{false};
    // Declared last, so pty_, answer_ and stop_ are built before the thread starts using them.
    std::thread thread_;
};

}  // namespace

TEST(CliFind, EachPortGetsItsOutcomeAndNothingIsWritten) {
    // Not quiet: each simulator's request log is read below to check that the probes only read.
    Sim master, slave({"--registers", "F000=5300,F002=1100,F004=0B00,F006=0100,F008=7CFF"});
    Sim silent({"--silent"});
    // Seven bytes that are no well-formed answer.
    Peer garbage([](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11, 0x22}; });
    Peer otherUnit([](const std::vector<std::uint8_t>&) {
        // WithCrc gives this reply a valid checksum, so it is rejected for coming from unit 5, not
        // for corruption.
        return tavrelo::test::WithCrc({0x05, 0x03, 0x02, 0x4D, 0x00});  // a well-formed answer from unit 5
    });
    Sim held;
    // The test keeps this port open, so the probe must report it busy and name this process.
    tavrelo::platform::SerialHandle holder = tavrelo::platform::SerialOpen(held.device);
    ASSERT_NE(holder, tavrelo::platform::kInvalidSerialHandle);

    const std::vector<std::string> devices = {master.device, slave.device,    silent.device, garbage.Device(),
                                              otherUnit.Device(), "/nonexistent/ttyUSB9", held.device};
    std::vector<std::string> args = {kBin + "/tavrelo-cli"};
    for (const auto& d : devices) args.insert(args.end(), {"--device", d});
    args.push_back("find");
    ProcessResult r = RunProgram(args);
    tavrelo::platform::SerialClose(holder);
    // Status 0 because at least one adapter was found, although five ports had none.
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // One line a port in the order given, then the summary.
    ASSERT_EQ(got.size(), devices.size() + 1) << r.out;
    const std::vector<std::string> expected = {
        master.device + "  adapter: master, 9600, none, 1, 10 s",
        slave.device + "  adapter: slave 17, 19200, even, 1, 10 s",
        silent.device + "  no answer",
        garbage.Device() + "  not an adapter: DE AD BE EF 00",  // read as an exception reply (0xAD): five bytes
        otherUnit.Device() + "  not an adapter: 05 03 02 4D 00 ",
        "/nonexistent/ttyUSB9  cannot open: No such file or directory",
        held.device + "  busy: the port is also open in cli_e2e_test, pid " + std::to_string(getpid()),
    };
    // Each line is compared by prefix, so text after the expected part is allowed.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i].rfind(expected[i], 0), 0u) << got[i];
    EXPECT_EQ(got.back(), "2 adapters on 7 ports");

    // A probe only reads.
    for (Sim* s : {&master, &slave, &silent}) {
        // Stop ends the simulator so its log is complete; each logged request must begin 00 03,
        // the reading requests, never a write.
        const auto requests = RequestsOf(s->process.Stop().err);
        for (const auto& q : requests) EXPECT_EQ(q.rfind("00 03 ", 0), 0u) << q;
    }

    // As JSON, an object a port.
    Sim again;
    r = RunProgram({kBin + "/tavrelo-cli", "--device", again.device, "--device", "/nonexistent/ttyUSB9", "find", "--json"});
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["outcome"], "adapter");
    EXPECT_EQ(j[0]["settings"]["rate"], 9600);
    EXPECT_EQ(j[1]["outcome"], "cannot open");
    EXPECT_EQ(j[1]["reason"], "No such file or directory");

    // No adapter at all: exit 1.
    r = RunProgram({kBin + "/tavrelo-cli", "--device", silent.device, "find"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("no adapter on 1 port"), std::string::npos) << r.out;
}

TEST(CliFind, DeviceAutoUsesTheOneAdapterFoundAndRefusesNoneOrTwo) {
    // The default search probes the USB ports and the mapped ones: the
    // simulators stand in for USB adapters through the mapping.
    char tmpl[] = "/tmp/tavrelo-auto-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::filesystem::copy_file(kBin + "/tavrelo-cli", dir / "tavrelo-cli");
    Sim one({"--registers", "F000=5300,F002=2A00"}), two, silent({"--silent"});
    // Each run rewrites tavrelo.ini beside the copied program, opening the file anew and so
    // truncating it; --device auto goes before the command.
    auto run = [&](const std::string& mapping, std::vector<std::string> args) {
        std::ofstream(dir / "tavrelo.ini") << "[Devices]\n" << mapping;
        args.insert(args.begin(), {(dir / "tavrelo-cli").string(), "--device", "auto"});
        return RunProgram(args);
    };
    // Of the two mapped ports only one answers, so auto picks it; address 42 shows the read went
    // to that simulator.
    ProcessResult r = run("COM2=" + one.device + "\nCOM3=" + silent.device + "\n", {"read", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["address"], 42);

    r = run("COM3=" + silent.device + "\n", {"mode", "master"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no adapter was found"), std::string::npos) << r.err;
    // The refusal lists each port it probed, with its device, COM name and outcome.
    EXPECT_NE(r.err.find(silent.device + " (COM3)  no answer"), std::string::npos) << r.err;

    r = run("COM2=" + one.device + "\nCOM4=" + two.device + "\n", {"mode", "master"});
    EXPECT_EQ(r.status, 1);
    // Two adapters found: auto refuses to pick either, and the mode write goes nowhere.
    EXPECT_NE(r.err.find("more than one adapter"), std::string::npos) << r.err;
    // Nothing was written to either.
    for (Sim* s : {&one, &two})
        for (const auto& q : RequestsOf(s->process.Stop().err)) EXPECT_EQ(q.rfind("00 03 ", 0), 0u) << q;
    std::filesystem::remove_all(dir);
}
