// The tool's command line, read and checked in full before anything is
// sent: what to do, on which ports, with what.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "adapter/RegisterMap.h"
#include "cli/Profile.h"

namespace tavrelo::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The largest --devices file and profile the tool reads.
inline constexpr std::size_t kMaxListBytes = std::size_t{1} << 20;

enum class Command { Read, Save, Apply, Mode, Uart, Monitor, Ports, Find };

// The subcommand's own name: "read", "apply", ...
const char* CommandName(Command command);

// The device that stands for "the one adapter find finds".
inline constexpr const char* kAutoDevice = "auto";

struct Options {
    Command command = Command::Read;
    // The ports, in the order given: --port numbers, then --device paths
    // and the lines of a --devices file.
    std::vector<std::uint32_t> ports;
    std::vector<std::string> devices;
    bool trace = false;
    std::string traceFile;  // the trace goes there, appended, instead of standard error
    bool json = false;
    // How many ports run at once (0: all of them).
    std::size_t jobs = 0;
    // What a network port adds to its answers' time-outs.
    int netTimeoutMs = 500;
    // The record every port's command is appended to ("": none).
    std::string log;
    // find: every listed port, not only the USB ones and the mapped ones.
    bool all = false;
    // save: the file to write ({port} stands for the device's last path
    // component); apply: the profile read, and whether to read back.
    std::string file;
    Profile profile;
    bool verify = false;
    // apply: a station, programming each adapter as it is plugged in.
    bool watch = false;
    // mode
    bool master = true;
    std::int64_t address = 0;
    // uart
    int rateIndex = -1;
    int stopBits = 1;
    adapter::Parity parity = adapter::Parity::None;
    // monitor
    std::int64_t seconds = 0;
};

// A command line that cannot be carried out as it stands: nothing is sent.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file the command line names (a profile, a device list) that cannot be
// used as it stands: nothing is sent either, but the command line was right.
struct FileError : UsageError {
    using UsageError::UsageError;
};

// Reads the command line into options, with the --devices file and the
// profile read and checked. Returns the options, or the exit status when the
// tool is done already: 0 after --help or --version (printed on `out`), 2
// after a usage error (told on `err`).
std::variant<Options, int> ParseArguments(int argc, char** argv, std::ostream& out, std::ostream& err);

// Tells a usage error as every one is told, the reason and, for a command
// line that is wrong (`commandLine`), where help is; returns the exit status
// for it.
int UsageFailure(std::ostream& err, const std::string& why, bool commandLine = true);

}  // namespace tavrelo::cli
