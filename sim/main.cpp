// tavrelo-sim: a simulated adapter on a pseudo-terminal.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "sim/PtyServer.h"
#include "tavrelo_version.h"

using namespace tavrelo::sim;

namespace {

// Set by the signal handler and read by Serve through the same reference on each pass of its loop.
std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

// Exits with 0 on success or after --help and --version, with 2 for bad arguments or an unusable
// --state file, and with 1 for failures while running.
int Main(int argc, char** argv) {
    CLI::App app{
        "A simulated configuration adapter on a pseudo-terminal. Prints the device path as its first line of output,\n"
        "then answers Modbus RTU requests to unit 0 (functions 3 and 16, registers F000..F00A) until SIGINT or\n"
        "SIGTERM. Factory settings: master, address 1, 9600 bit/s, no parity, one stop bit, monitor time-out 10 s.",
        "tavrelo-sim"};
    app.set_version_flag("--version", std::string("tavrelo-sim ") + TAVRELO_VERSION_TEXT, "Print the version and exit");
    std::string link, registers, state;
    SimOptions options;
    std::vector<std::string> exceptions, corrupt, truncate;
    bool quiet = false, stall = false;
    app.add_option("--link", link, "Also make a symbolic link PATH to the device (removed on exit)");
    app.add_option("--registers", registers, "Initial register bytes, e.g. F000=5300,F002=0500 (D0 first)");
    app.add_option("--state", state, "Load the registers from FILE at start and save them there after every write");
    app.add_flag("--silent", options.silent, "Never answer");
    // take_all keeps the values from every occurrence, so --exception may be repeated.
    app.add_option("--exception", exceptions, "Answer requests for REG with exception CODE (REG=CODE)")->take_all();
    app.add_option("--corrupt-crc", corrupt, "Send replies for REG with a bad CRC")->take_all();
    app.add_option("--truncate", truncate, "Cut replies for REG short")->take_all();
    app.add_option("--reply-delay", options.replyDelayMs, "Wait MS milliseconds before each reply")->check(CLI::Range(0, 60000));
    app.add_flag("--wire-timing", options.wireTiming, "Pace replies at 11 bits per character at 9600 bit/s");
    app.add_flag("--ignore-writes", options.ignoreWrites, "Acknowledge writes without storing them");
    app.add_flag("--stall", stall,
                 "Hold the line's output still, as flow control held off or a stalled driver would: the port's writes "
                 "take nothing");
    app.add_flag("--quiet", quiet, "Do not log requests and replies on standard error");
    try {
        app.parse(argc, argv);
        if (!registers.empty()) options.registers = ParseRegisters(registers);
        for (const auto& e : exceptions) options.exceptions.insert(ParseException(e));
        for (const auto& r : corrupt) options.corruptCrc.insert(ParseRegister(r));
        for (const auto& r : truncate) options.truncate.insert(ParseRegister(r));
    } catch (const CLI::ParseError& e) {
        // CLI11's exit prints help, the version or the error. Its 0 for help or version passes
        // through, and any error becomes 2.
        return app.exit(e) == 0 ? 0 : 2;
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavrelo-sim: " << e.what() << "\n";
        return 2;
    }
    options.statePath = state;
    if (!quiet) options.log = &std::cerr;

    std::unique_ptr<AdapterSimulator> made;
    try {
        // The simulator is built before the pty so that a bad --state file is reported as an
        // argument error with status 2.
        made = std::make_unique<AdapterSimulator>(options);
    } catch (const std::exception& e) {
        // A --state FILE that cannot be read or written is a bad argument.
        std::cerr << "tavrelo-sim: --state: " << e.what() << "\n";
        return 2;
    }
    try {
        AdapterSimulator& sim = *made;
        SimPty pty;
        if (!link.empty()) {
            std::error_code ec;
            // Only an existing symbolic link is replaced. A regular file at PATH makes
            // create_symlink fail, which ends the program with 1.
            if (std::filesystem::is_symlink(link, ec)) std::filesystem::remove(link, ec);
            std::filesystem::create_symlink(pty.SlavePath(), link, ec);
            if (ec) {
                std::cerr << "tavrelo-sim: cannot link " << link << ": " << ec.message() << "\n";
                return 1;
            }
        }
        // TCOOFF is applied through the pty's own slave descriptor; a failure ends the program
        // before the path is printed.
        if (stall && tcflow(pty.SlaveFd(), TCOOFF) != 0) {
            std::cerr << "tavrelo-sim: cannot stall the line\n";
            return 1;
        }
        // std::endl flushes, so a parent that waits for this first line gets the path before Serve
        // starts blocking.
        std::cout << pty.SlavePath() << std::endl;

        struct sigaction sa {};
        // sa_flags stays 0 and the handler only sets gStop, which Serve checks after its wait
        // returns.
        sa.sa_handler = OnSignal;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        // With SIGPIPE ignored, a write to a pipe whose reader is gone fails with an error and
        // does not end the process.
        signal(SIGPIPE, SIG_IGN);

        int rc = 0;
        try {
            Serve(sim, pty.MasterFd(), gStop);
        } catch (const std::exception& e) {
            std::cerr << "tavrelo-sim: " << e.what() << "\n";
            rc = 1;
        }
        // The link is removed only on this path; the early returns above exit before Serve runs.
        if (!link.empty()) {
            std::error_code ec;
            std::filesystem::remove(link, ec);
        }
        return rc;
    } catch (const std::exception& e) {
        std::cerr << "tavrelo-sim: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The last barrier: whatever escapes is told, never an abort.
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "tavrelo-sim: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "tavrelo-sim: unexpected error\n";
    }
    return 1;
}
