/*
 * Turns the command line into an Options value, or into the exit status to return at once. CLI11
 * declares the tool's options and its subcommands, and leftover words are allowed through.
 * Anything left over after parsing is then named, with a near-miss suggestion that comes from an
 * edit distance. Next come the checks each subcommand needs, the --devices list and the profile,
 * and a test write of the trace file. UsageError, FileError and CLI11's own exceptions all end in
 * UsageFailure, so every refusal leaves before anything is sent.
 */
#include "cli/Options.h"

#include "tavrelo_version.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <sstream>

#include "cli/Output.h"
#include "platform/FileSystem.h"
#include "platform/SerialDevice.h"

namespace tavrelo::cli {

using namespace adapter;

namespace {

// A number the user typed, by the rule of the window's numeric fields: a
// plain decimal, within the limits, rounded halves to even.
std::int64_t FieldValue(const std::string& text, double lo, double hi, const char* what) {
    double v = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // The fixed format refuses exponents and hex. Like any from_chars, it also refuses a leading
    // '+' or whitespace.
    auto [end, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
    // A partial parse counts as a failure: for "12abc", end stops short of last.
    if (ec != std::errc() || end != last || text.empty()) throw UsageError(std::string(what) + " must be a number: " + text);
    const auto value = SettingNumber(v, lo, hi);
    if (!value)
        throw UsageError(std::string(what) + " must lie between " + std::to_string(static_cast<int>(lo)) + " and " +
                         std::to_string(static_cast<int>(hi)) + ": " + text);
    return *value;
}

// "a, b or c".
std::string JoinWords(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

// How many single-letter edits turn `a` into `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // Levenshtein distance kept in a single row. Before row[j] is overwritten, `diagonal` holds
    // the previous row's value at j-1.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // Deletion, insertion or substitution, whichever costs least. For example, "reed"
            // against "read" comes to 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown subcommand \"reed\": did you mean read? (one of read, save, ...)".
std::string UnknownWord(const std::string& kind, const std::string& word, const std::vector<std::string>& known) {
    std::string text = "unknown " + kind + " \"" + word + "\"";
    std::string nearest;
    // A word is suggested only when its distance is also below half the word's length, counting at
    // least 1. So "reed" (d=1 < 2) suggests read, while "sav" (half is 1) suggests nothing. On a
    // tie, the first known word wins.
    std::size_t best = 3;  // a near miss: two edits at most, and fewer than the word is long
    for (const auto& k : known) {
        const std::size_t d = EditDistance(word, k);
        if (d < best && d < std::max<std::size_t>(word.size() / 2, 1)) {
            best = d;
            nearest = k;
        }
    }
    if (!nearest.empty()) text += ": did you mean " + nearest + "?";
    // Only a subcommand lists every choice; an unknown option gets no more than the suggestion.
    if (kind == "subcommand") text += (nearest.empty() ? ": " : " ") + std::string("the subcommands are ") + JoinWords(known);
    return text;
}

// The devices a --devices file names, one a line; blank lines and lines
// starting with # are passed over.
std::vector<std::string> DevicesFile(const std::string& path) {
    std::string text;
    platform::FileFailure failure;
    // The file is read whole, up to kMaxListBytes. TooLarge gets its own wording, which names that
    // limit.
    if (!platform::ReadWholeFile(path, text, failure, kMaxListBytes)) {
        if (failure.code == platform::FileErrorCode::TooLarge)
            throw FileError("--devices: " + failure.text + ", the most a device list may hold");
        throw FileError("--devices: " + failure.text);
    }
    // An editor's byte-order mark is no part of the first device.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::vector<std::string> devices;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto b = line.find_first_not_of(" \t\r");
        // Each line is trimmed of spaces, tabs and CRs, so CRLF files work. A # counts only as the
        // first non-blank character.
        if (b == std::string::npos || line[b] == '#') continue;
        const auto e = line.find_last_not_of(" \t\r");
        devices.push_back(line.substr(b, e - b + 1));
    }
    // A file holding only comments or blank lines is refused rather than run on no port.
    if (devices.empty()) throw FileError("--devices: " + path + " names no device");
    return devices;
}

// Profile errors are rethrown as FileError, prefixed with the path. The caller then reports them
// without the usage hint.
Profile ReadProfile(const std::string& path) {
    std::string text;
    platform::FileFailure failure;
    if (!platform::ReadWholeFile(path, text, failure, kMaxListBytes)) {
        if (failure.code == platform::FileErrorCode::TooLarge)
            throw FileError(failure.text + ", the most a profile may hold");
        throw FileError(failure.text);
    }
    try {
        return ParseProfile(text);
    } catch (const ProfileError& e) {
        throw FileError(path + ": " + e.what());
    }
}

}  // namespace

const char* CommandName(Command command) {
    switch (command) {
        case Command::Read: return "read";
        case Command::Save: return "save";
        case Command::Apply: return "apply";
        case Command::Mode: return "mode";
        case Command::Uart: return "uart";
        case Command::Monitor: return "monitor";
        case Command::Ports: return "ports";
        case Command::Find: return "find";
    }
    // Reached only for a value outside the enum.
    return "";
}

int UsageFailure(std::ostream& err, const std::string& why, bool commandLine) {
    err << "tavrelo-cli: " << Printable(why) << "\n";
    // FileError callers pass false, since the command line itself was right.
    if (commandLine) err << "Run tavrelo-cli help for usage.\n";
    return kExitUsage;
}

std::variant<Options, int> ParseArguments(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Configures a Modbus RTU configuration adapter (unit 0, 9600 bit/s 8N1) over a serial port.",
                 "tavrelo-cli"};
    app.footer(
        "Options go before or after the subcommand. Ports: --port N opens COMn, which stands for /dev/ttyS(N-1)\n"
        "unless the [Devices] section of tavrelo.ini maps it elsewhere (COM1=/dev/ttyUSB0). --device opens any\n"
        "path instead (one a --device: give it again for another port); --device auto, the one adapter find finds.\n"
        "A port behind a network serial server: --device rfc2217://HOST:PORT (the tool sets the server's line\n"
        "to 9600 8N1), or tcp://HOST:PORT (raw bytes: the server's line must be set to 9600 8N1 already).\n"
        "read, save, apply and find run on many ports at once, each port on its own: give --port or --device more\n"
        "than once, or --devices FILE; the same device may be named only once.\n"
        "Exit status: 0 done (on every port), 1 the command failed (the reason on standard error, or a line a\n"
        "port), 2 bad arguments or a bad profile (nothing sent), 130 or 143 stopped by SIGINT or SIGTERM.\n"
        "More: tavrelo-cli help SUBCOMMAND, and the manual page tavrelo-cli(1).");
    // What is left over once the subcommand and every known option have
    // taken theirs is told below, naming the word: CLI11's own messages
    // name neither an unknown subcommand nor a misspelt option.
    app.allow_extras();
    // Zero subcommands is allowed here, so that --version and the missing-subcommand message at
    // 846 can be handled by this code.
    app.require_subcommand(0, 1);
    app.set_version_flag("-V,--version", std::string("tavrelo-cli ") + TAVRELO_VERSION_TEXT, "Print the version and exit");

    Options o;
    // Kept as int for the Range check, then copied into o.ports at 861.
    std::vector<int> ports;
    std::string devicesFile;
    // Each takes one value a time it is given, so that a word after it is
    // never taken for a second device (apply --device A site.json).
    auto* portOpt = app.add_option("--port", ports, "Port number 1..4 (default 1); give it again for another port")
                        ->check(CLI::Range(1, 4))
                        ->type_name("N")
                        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                        ->allow_extra_args(false);
    auto* deviceOpt = app.add_option("--device", o.devices,
                                     "Device path, e.g. /dev/ttyUSB0 or a /dev/serial/by-id link, or auto; give it "
                                     "again for another port")
                          ->type_name("PATH")
                          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                          ->allow_extra_args(false);
    auto* devicesOpt = app.add_option("--devices", devicesFile, "A file naming one device a line")->type_name("FILE");
    // --device and --devices may be combined: the file's devices are appended after those given
    // with --device.
    portOpt->excludes(deviceOpt);
    portOpt->excludes(devicesOpt);
    app.add_flag("--json", o.json, "Print the outcome as JSON (see tavrelo-cli(1) for the objects)");
    app.add_flag("--trace", o.trace,
                 "Print every frame sent and received, in hex with timestamps, on standard error (over many ports each "
                 "line names its device)");
    app.add_option("--trace-file", o.traceFile, "Append the frame trace to FILE instead of standard error")
        ->type_name("FILE");
    app.add_option("--log", o.log,
                   "Append a record of each port's command to FILE: a JSON line as it starts and one as it ends")
        ->type_name("FILE");
    app.add_option("--net-timeout", o.netTimeoutMs,
                   "What a network port (rfc2217:// or tcp://) adds to the time-out of each answer, in ms (default 500)")
        ->check(CLI::Range(0, 60000).description(""))
        ->type_name("MS");
    app.add_option("--jobs", o.jobs, "Run at most N ports at once (default: all of them)")
        ->check(CLI::Range(1, 1024))
        ->type_name("N");

    auto* readCmd = app.add_subcommand("read", "Read and print the adapter's settings");

    auto* saveCmd = app.add_subcommand("save", "Read the adapter's settings and write them as a JSON profile");
    saveCmd->add_option("FILE", o.file, "The profile to write; {port} stands for the device's last path component")
        ->required();

    auto* applyCmd = app.add_subcommand("apply", "Program the settings a JSON profile holds");
    applyCmd->add_option("FILE", o.file, "The profile to program")->required();
    applyCmd->add_flag("--verify", o.verify, "Then read everything back and compare each setting the profile sets");
    applyCmd->add_flag("--watch", o.watch,
                       "A station: wait for adapters to be plugged in and program each as it appears (the ports given, "
                       "or the USB serial ports), until Ctrl-C; a port where no adapter answers is left alone");

    auto* modeCmd = app.add_subcommand("mode", "Program master mode, or slave mode with its address 0..247");
    std::string modeKind, addressText;
    modeCmd->add_option("MODE", modeKind, "master or slave")->required()->check(CLI::IsMember({"master", "slave"}));
    modeCmd->add_option("ADDRESS", addressText, "Slave address 0..247 (fractions round halves to even)");

    auto* uartCmd = app.add_subcommand("uart", "Program the adapter's UART: rate, parity, stop bits");
    std::uint32_t rate = 0;
    std::string parityText;
    std::vector<std::string> rateNames;
    for (auto r : kRates) rateNames.push_back(std::to_string(r));
    uartCmd->add_option("RATE", rate, "One of " + RateList())->required()->check(CLI::IsMember(rateNames));
    uartCmd->add_option("PARITY", parityText, "none, even or odd")->required()->check(CLI::IsMember({"none", "even", "odd"}));
    uartCmd->add_option("STOPBITS", o.stopBits, "1 or 2 (two stop bits take no parity)")->required()->check(CLI::IsMember({1, 2}));

    auto* monitorCmd = app.add_subcommand("monitor", "Program the monitor time-out, 0..100 s");
    std::string secondsText;
    monitorCmd->add_option("SECONDS", secondsText, "Seconds 0..100 (fractions round halves to even)")->required();

    auto* findCmd = app.add_subcommand(
        "find", "Find the adapter: probe the USB serial ports and the ports COM1..COM4 are mapped to, all at once, with "
                "one read each (nothing is written); or only the ports given");
    findCmd->add_flag("--all", o.all,
                      "Probe every listed port too, built-in ones included (they may carry a modem or another bus)");

    auto* portsCmd = app.add_subcommand("ports", "List the serial ports present and what COM1..COM4 stand for");

    auto* helpCmd = app.add_subcommand("help", "Print the help of the tool, or of one SUBCOMMAND");
    std::string helpOn;
    helpCmd->add_option("SUBCOMMAND", helpOn, "The subcommand to tell of");

    // Maps each subcommand to its Command. Help lookup, the leftover handling and choosing
    // o.command all walk it. help is kept out of it on purpose.
    const std::pair<CLI::App*, Command> commands[] = {
        {readCmd, Command::Read}, {saveCmd, Command::Save},       {applyCmd, Command::Apply}, {modeCmd, Command::Mode},
        {uartCmd, Command::Uart}, {monitorCmd, Command::Monitor}, {findCmd, Command::Find},   {portsCmd, Command::Ports},
    };
    // Every subcommand takes the tool's options too, after its own name.
    for (const auto& [cmd, command] : commands) {
        // Options the subcommand does not know pass up to the tool, so `read --json` works.
        cmd->fallthrough();
        cmd->footer("The tool's options (--port, --device, --devices, --json, --trace, --log, --jobs, ...) go before or "
                    "after the subcommand: tavrelo-cli help.");
    }
    helpCmd->fallthrough();
    std::vector<std::string> subcommandNames;
    for (const auto& [cmd, command] : commands) subcommandNames.push_back(cmd->get_name());
    subcommandNames.push_back("help");

    try {
        app.parse(argc, argv);
        // Help is answered before any other check, so it needs no port, file or valid value.
        if (helpCmd->parsed()) {
            // The tool's own help: app.help() would tell of the help subcommand.
            if (helpOn.empty()) {
                // The formatter is called on the top-level app itself, so the tool's help is
                // printed rather than the help subcommand's.
                out << app.get_formatter()->make_help(&app, "tavrelo-cli", CLI::AppFormatMode::Normal);
                return kExitOk;
            }
            for (const auto& [cmd, command] : commands)
                if (cmd->get_name() == helpOn) {
                    out << cmd->help("tavrelo-cli");
                    return kExitOk;
                }
            // For example, `help reed` says "did you mean read?" and lists the subcommands.
            throw UsageError(UnknownWord("subcommand", helpOn, subcommandNames));
        }
        // Only the first leftover word is reported.
        if (const auto extra = app.remaining(); !extra.empty()) {
            const std::string& word = extra.front();
            CLI::App* in = nullptr;
            // The subcommand that was parsed, if any; at most one can be, because of
            // require_subcommand(0, 1).
            for (const auto& [cmd, command] : commands)
                if (cmd->parsed()) in = cmd;
            // A lone "-" is not treated as an option. The candidates are the long names of the
            // tool and of the parsed subcommand, so "--jsn=1" is compared as "--jsn".
            if (word.size() > 1 && word[0] == '-') {
                std::vector<std::string> names;
                for (const CLI::App* a : {static_cast<const CLI::App*>(&app), static_cast<const CLI::App*>(in)}) {
                    if (!a) continue;
                    for (const CLI::Option* opt : a->get_options())
                        for (const auto& n : opt->get_lnames()) names.push_back("--" + n);
                }
                throw UsageError(UnknownWord("option", word.substr(0, word.find('=')), names));
            }
            // With no subcommand, a stray plain word is taken for a misspelt one.
            if (!in) throw UsageError(UnknownWord("subcommand", word, subcommandNames));
            // After a subcommand, the word is a surplus positional. The hint about --device or
            // --port fits cases such as `apply --device A B site.json`.
            throw UsageError("\"" + word + "\" was not expected" +
                             (o.devices.empty() && ports.empty() ? std::string()
                                                                 : " (each --device or --port takes one; give it again "
                                                                   "for another port)"));
        }
        bool any = false;
        for (const auto& [cmd, command] : commands)
            if (cmd->parsed()) {
                o.command = command;
                any = true;
            }
        if (!any) throw UsageError("a subcommand is needed: one of " + JoinWords(subcommandNames));
        if (o.command == Command::Mode) {
            o.master = modeKind == "master";
            // Mode needs both checks because ADDRESS is an optional positional that CLI11 accepts
            // for either mode.
            if (o.master && !addressText.empty()) throw UsageError("master mode takes no address");
            if (!o.master) {
                if (addressText.empty()) throw UsageError("slave mode needs an ADDRESS");
                // For example, "12.5" goes through SettingNumber, which settles the rounding and
                // the range.
                o.address = FieldValue(addressText, 0, kMaxSlaveAddress, "ADDRESS");
            }
        }
        if (o.command == Command::Uart) {
            // The rate was already limited to kRates by IsMember, so RateIndex sees a known rate.
            o.rateIndex = RateIndex(rate);
            o.parity = ParityFromName(parityText).value_or(Parity::None);
            // This cross-field rule cannot be expressed by the per-option checks above.
            if (o.stopBits == 2 && o.parity != Parity::None) throw UsageError("two stop bits take no parity");
        }
        if (o.command == Command::Monitor) o.seconds = FieldValue(secondsText, 0, kMaxMonitorSeconds, "SECONDS");
        for (int n : ports) o.ports.push_back(static_cast<std::uint32_t>(n));
        // An empty path would silently fall back to COM1.
        for (const auto& d : o.devices) {
            // An empty --device path is refused here, before it can reach the port code.
            if (d.empty()) throw UsageError("--device needs a device path");
            // A network port's address is checked before anything is sent.
            platform::NetworkAddress address;
            std::string why;
            // Only network-style paths are parsed here; local paths are not checked until they are
            // opened.
            if (platform::IsNetworkPath(d) && !platform::ParseNetworkAddress(d, address, why)) throw UsageError(why);
        }
        // The devices in the file come after those from the command line, keeping the order in
        // which outcomes are reported.
        if (!devicesFile.empty())
            for (auto& d : DevicesFile(devicesFile)) o.devices.push_back(std::move(d));
        // The whole profile is checked before anything is sent.
        if (o.command == Command::Apply) o.profile = ReadProfile(o.file);
        if (!o.traceFile.empty()) {
            // A trace that could not be written would be lost unseen: tried first.
            platform::FileFailure failure;
            // Appending an empty line creates the file or confirms that it can be written to. A
            // trace file then implies --trace.
            if (!platform::AppendLine(o.traceFile, "", false, failure)) throw FileError("--trace-file: " + failure.text);
            o.trace = true;
        }
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        // Exit code 0 is how CLI11 signals -h or --help; the full tool help goes to `out`.
        if (e.get_exit_code() == 0) {
            out << app.help();
            return kExitOk;
        }
        return UsageFailure(err, e.what());
    } catch (const FileError& e) {
        // The command line was right; what it names was not: no usage to read.
        return UsageFailure(err, e.what(), false);
    } catch (const UsageError& e) {
        return UsageFailure(err, e.what());
    }
    // Reaching this point means every check passed and no early status was returned.
    return o;
}

}  // namespace tavrelo::cli
