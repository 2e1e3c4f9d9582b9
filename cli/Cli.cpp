#include "cli/Cli.h"

#include "tavrelo_version.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "adapter/Commands.h"
#include "cli/Profile.h"
#include "platform/FileSystem.h"
#include "modbus/ModbusProcs.h"
#include "platform/Process.h"
#include "platform/SerialDevice.h"
#include "platform/SerialPorts.h"
#include "settings/DeviceMap.h"
#include "settings/Locations.h"
#include "serial/ComPort.h"

namespace tavrelo::cli {

using namespace adapter;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A number as the window's numeric fields take it: a plain decimal, held in
// single precision, within the limits, then rounded halves to even.
std::int64_t FieldValue(const std::string& text, double lo, double hi, const char* what) {
    double v = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
    if (ec != std::errc() || end != last || text.empty() || !std::isfinite(v))
        throw UsageError(std::string(what) + " must be a number: " + text);
    const float single = static_cast<float>(v);
    if (!(single >= lo && single <= hi))
        throw UsageError(std::string(what) + " must lie between " + std::to_string(static_cast<int>(lo)) + " and " +
                         std::to_string(static_cast<int>(hi)) + ": " + text);
    return RoundHalfEven(single);
}

struct TraceSink {
    std::ostream* err;
    std::chrono::steady_clock::time_point start;
};

void PrintTrace(void* context, FrameDirection direction, const std::uint8_t* bytes, std::size_t n,
                std::chrono::steady_clock::time_point at) {
    auto* sink = static_cast<TraceSink*>(context);
    const double ms = std::chrono::duration<double, std::milli>(at - sink->start).count();
    *sink->err << FrameTraceLine(ms, direction, bytes, n) << "\n";
}

std::string HexId(std::uint16_t id) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", id);
    return b;
}

// One line of `ports`: the device, its description, and what identifies it.
std::string PortLine(const platform::SerialPortInfo& p) {
    std::string line = p.device + "  " + p.description;
    std::vector<std::string> details;
    if (p.vendorId) details.push_back("USB " + HexId(*p.vendorId) + ":" + HexId(p.productId.value_or(0)));
    if (!p.serialNumber.empty()) details.push_back("serial " + p.serialNumber);
    if (!p.stableLink.empty()) details.push_back(p.stableLink);
    for (std::size_t i = 0; i < details.size(); ++i) line += (i ? ", " : "  [") + details[i];
    if (!details.empty()) line += "]";
    return line;
}

std::string PortsJson(const std::vector<platform::SerialPortInfo>& ports) {
    nlohmann::json list = nlohmann::json::array();
    auto orNull = [](const std::string& s) { return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s); };
    for (const auto& p : ports) {
        nlohmann::json j;
        j["device"] = p.device;
        j["description"] = p.description;
        j["stableLink"] = orNull(p.stableLink);
        j["vendorId"] = p.vendorId ? nlohmann::json(HexId(*p.vendorId)) : nlohmann::json(nullptr);
        j["productId"] = p.productId ? nlohmann::json(HexId(*p.productId)) : nlohmann::json(nullptr);
        j["serialNumber"] = orNull(p.serialNumber);
        j["manufacturer"] = orNull(p.manufacturer);
        j["product"] = orNull(p.product);
        list.push_back(j);
    }
    return list.dump();
}

// One port of a run: its name as given, and the path it opens.
struct Target {
    std::string name;  // "COM2" for --port 2, or the device as given
    std::string path;
    bool byNumber = false;
    std::uint32_t number = 1;
};

// The device's last path component, for {port} in a file name: ttyUSB0, COM5.
std::string LastComponent(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithPort(std::string file, const std::string& port) {
    for (auto at = file.find("{port}"); at != std::string::npos; at = file.find("{port}", at + port.size()))
        file.replace(at, 6, port);
    return file;
}

// The devices a --devices file names, one a line; blank lines and lines
// starting with # are passed over.
std::vector<std::string> DevicesFile(const std::string& path) {
    std::string text;
    platform::FileFailure failure;
    if (!platform::ReadRegularFile(path, text, failure, 1 << 20)) throw UsageError("--devices: " + failure.text);
    std::vector<std::string> devices;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '#') continue;
        const auto e = line.find_last_not_of(" \t\r");
        devices.push_back(line.substr(b, e - b + 1));
    }
    if (devices.empty()) throw UsageError("--devices: " + path + " names no device");
    return devices;
}

// The settings as `read` prints them, a line each.
void PrintSettings(std::ostream& out, const AdapterSettings& s) {
    const nlohmann::json j = SettingsJson(s);
    out << "mode: " << j["mode"].get<std::string>() << "\n"
        << "address: " << s.address << "\n"
        << "rate: " << (s.rateIndex >= 0 ? std::to_string(s.rate) : std::string("no rate")) << "\n"
        << "parity: " << (j["parity"].is_null() ? std::string("no parity") : j["parity"].get<std::string>()) << "\n"
        << "stop bits: " << s.stopBits << "\n"
        << "monitor timeout: " << s.monitorSeconds << " s\n";
}

// The settings on one line, for a run over many ports.
std::string SettingsLine(const AdapterSettings& s) {
    const nlohmann::json j = SettingsJson(s);
    std::string line;
    for (const char* key : {"mode", "address", "rate", "parity", "stopBits", "monitorTimeout"})
        line += std::string(line.empty() ? "" : " ") + key + "=" +
                (j[key].is_string() ? j[key].get<std::string>() : j[key].dump());
    return line;
}

// What happened on one port.
struct PortOutcome {
    std::string device;
    bool ok = false;
    std::string result;  // "OK", or why not
    std::vector<std::string> details;  // the lines under a failure: why the port did not open, who holds it, ...
    double seconds = 0;
    std::optional<AdapterSettings> settings;  // what was read, or read back
    std::vector<std::string> differences;     // what --verify found
    std::string file;                         // what save wrote
};

nlohmann::json OutcomeJson(const PortOutcome& o) {
    nlohmann::json j;
    j["device"] = o.device;
    j["ok"] = o.ok;
    j["result"] = o.result;
    j["seconds"] = std::round(o.seconds * 1000) / 1000;
    if (o.settings) j["settings"] = SettingsJson(*o.settings);
    if (!o.differences.empty()) j["differences"] = o.differences;
    if (!o.file.empty()) j["file"] = o.file;
    return j;
}

// Tells a usage error as every one is told, the reason and then where help
// is, and returns the exit status for it.
int UsageFailure(std::ostream& err, const std::string& why) {
    err << "tavrelo-cli: " << why << "\nRun with --help for usage.\n";
    return kExitUsage;
}

}  // namespace

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Configures a Modbus RTU configuration adapter (unit 0, 9600 bit/s 8N1) over a serial port.",
                 "tavrelo-cli"};
    app.footer(
        "Ports: --port N opens COMn, which stands for /dev/ttyS(N-1) unless the [Devices] section of tavrelo.ini\n"
        "maps it elsewhere (COM1=/dev/ttyUSB0). --device opens any path instead. read, save and apply run on\n"
        "each of many ports in turn: give --port or --device more than once, or --devices FILE.\n"
        "Exit status: 0 done (on every port), 1 the command failed (the reason on standard error, or a line a\n"
        "port), 2 bad arguments or a bad profile (nothing sent).");
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("tavrelo-cli ") + TAVRELO_VERSION_TEXT, "Print the version and exit");

    std::vector<int> ports;
    std::vector<std::string> devices;
    std::string devicesFile;
    bool trace = false;
    auto* portOpt = app.add_option("--port", ports, "Port number 1..4 (default 1); may be given more than once")
                        ->check(CLI::Range(1, 4))
                        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* deviceOpt = app.add_option("--device", devices,
                                     "Device path, e.g. /dev/ttyUSB0 or a /dev/serial/by-id link; may be given more "
                                     "than once")
                          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* devicesOpt = app.add_option("--devices", devicesFile, "A file naming one device a line");
    portOpt->excludes(deviceOpt);
    portOpt->excludes(devicesOpt);
    app.add_flag("--trace", trace, "Print every frame sent and received, in hex with timestamps, on standard error");

    auto* readCmd = app.add_subcommand("read", "Read and print the adapter's settings");
    bool json = false;
    readCmd->add_flag("--json", json,
                      "Print one JSON object: mode, address, rate, parity, stopBits, monitorTimeout (with many ports, "
                      "an array of objects a port)");

    auto* saveCmd = app.add_subcommand("save", "Read the adapter's settings and write them as a JSON profile");
    std::string saveFile;
    saveCmd->add_option("FILE", saveFile, "The profile to write; {port} stands for the device's last path component")
        ->required();
    saveCmd->add_flag("--json", json, "Print the outcome as JSON (an array of objects a port)");

    auto* applyCmd = app.add_subcommand("apply", "Program the settings a JSON profile holds");
    std::string applyFile;
    bool verify = false;
    applyCmd->add_option("FILE", applyFile, "The profile to program")->required();
    applyCmd->add_flag("--verify", verify, "Then read everything back and compare each setting the profile sets");
    applyCmd->add_flag("--json", json, "Print the outcome as JSON (an array of objects a port)");

    auto* modeCmd = app.add_subcommand("mode", "Program master mode, or slave mode with its address 0..247");
    std::string modeKind, addressText;
    modeCmd->add_option("MODE", modeKind, "master or slave")->required()->check(CLI::IsMember({"master", "slave"}));
    modeCmd->add_option("ADDRESS", addressText, "Slave address 0..247 (fractions round halves to even)");

    auto* uartCmd = app.add_subcommand("uart", "Program the adapter's UART: rate, parity, stop bits");
    std::uint32_t rate = 0;
    std::string parityText;
    int stopBits = 1;
    std::vector<std::string> rateNames;
    for (auto r : kRates) rateNames.push_back(std::to_string(r));
    uartCmd->add_option("RATE", rate, "One of 1200 2400 4800 9600 14400 19200 28800 38400 57600 76800 115200")
        ->required()
        ->check(CLI::IsMember(rateNames));
    uartCmd->add_option("PARITY", parityText, "none, even or odd")->required()->check(CLI::IsMember({"none", "even", "odd"}));
    uartCmd->add_option("STOPBITS", stopBits, "1 or 2 (two stop bits take no parity)")->required()->check(CLI::IsMember({1, 2}));

    auto* monitorCmd = app.add_subcommand("monitor", "Program the monitor time-out, 0..100 s");
    std::string secondsText;
    monitorCmd->add_option("SECONDS", secondsText, "Seconds 0..100 (fractions round halves to even)")->required();

    auto* portsCmd = app.add_subcommand("ports", "List the serial ports present and what COM1..COM4 stand for");
    bool portsJson = false;
    portsCmd->add_flag("--json", portsJson,
                       "Print one JSON array of objects: device, description, stableLink, vendorId, productId, "
                       "serialNumber, manufacturer, product");

    std::int64_t address = 0, seconds = 0;
    Profile profile;
    try {
        app.parse(argc, argv);
        if (modeCmd->parsed()) {
            if (modeKind == "master" && !addressText.empty()) throw UsageError("master mode takes no address");
            if (modeKind == "slave") {
                if (addressText.empty()) throw UsageError("slave mode needs an ADDRESS");
                address = FieldValue(addressText, 0, kMaxSlaveAddress, "ADDRESS");
            }
        }
        if (uartCmd->parsed() && stopBits == 2 && parityText != "none")
            throw UsageError("two stop bits take no parity");
        if (monitorCmd->parsed()) seconds = FieldValue(secondsText, 0, kMaxMonitorSeconds, "SECONDS");
        // An empty path would silently fall back to COM1.
        for (const auto& d : devices)
            if (d.empty()) throw UsageError("--device needs a device path");
        if (!devicesFile.empty())
            for (auto& d : DevicesFile(devicesFile)) devices.push_back(std::move(d));
        // The whole profile is checked before anything is sent.
        if (applyCmd->parsed()) {
            std::string text;
            platform::FileFailure failure;
            if (!platform::ReadRegularFile(applyFile, text, failure, 1 << 20)) throw UsageError(failure.text);
            try {
                profile = ParseProfile(text);
            } catch (const ProfileError& e) {
                throw UsageError(applyFile + ": " + e.what());
            }
        }
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            out << app.help();
            return kExitOk;
        }
        return UsageFailure(err, e.what());
    } catch (const UsageError& e) {
        return UsageFailure(err, e.what());
    }

    // The window's INI file says which device each COMn stands for.
    const TIniFile ini(SharedIniPath());
    ApplyDeviceSection(ini);
    if (!ini.ReadProblem().empty()) err << "tavrelo-cli: ignoring the port mapping: " << ini.ReadProblem() << "\n";

    if (portsCmd->parsed()) {
        const auto found = platform::ListSerialDevices();
        if (portsJson) {
            out << PortsJson(found) << "\n";
            return kExitOk;
        }
        out << "Serial ports:\n";
        if (found.empty()) out << "  (none found)\n";
        for (const auto& p : found) out << "  " << PortLine(p) << "\n";
        out << "Settings (" << (InstalledCopy() ? "installed: the user's own folder" : "portable: beside the program")
            << "): " << SettingsFolder() << "\n";
        out << "Port mapping (" << ini.FileName() << ", section [Devices]):\n";
        for (std::uint32_t n = 1; n <= 4; ++n)
            out << "  " << ComPortName(n) << " = " << platform::ResolveDevicePath(ComPortName(n)) << "\n";
        return kExitOk;
    }

    // The ports of the run, in the order given.
    std::vector<Target> targets;
    for (int n : ports) {
        const auto number = static_cast<std::uint32_t>(n);
        targets.push_back({ComPortName(number), platform::ResolveDevicePath(ComPortName(number)), true, number});
    }
    for (const auto& d : devices) targets.push_back({d, d, false, 1});
    if (targets.empty()) targets.push_back({ComPortName(1), platform::ResolveDevicePath(ComPortName(1)), true, 1});
    const bool many = targets.size() > 1;
    if (many && !(readCmd->parsed() || saveCmd->parsed() || applyCmd->parsed()))
        return UsageFailure(err, "only read, save and apply run on more than one port");
    if (many && saveCmd->parsed() && saveFile.find("{port}") == std::string::npos)
        return UsageFailure(err, "with more than one port, FILE needs {port}, or every port would write the same file");

    // From here a stop signal lets the request on the line finish (its reply
    // is awaited and thrown away), then the port is closed and the tool
    // exits 128 + the signal's number; a reply left on the line would be
    // taken by the next run as the answer to its own request.
    platform::CatchStopSignals();
    SetStopCheck([] { return platform::StopSignal() != 0; });
    TraceSink sink{&err, std::chrono::steady_clock::now()};
    if (trace) SetFrameTrace(PrintTrace, &sink);

    std::vector<PortOutcome> outcomes;
    for (const Target& t : targets) {
        if (platform::StopSignal() != 0) break;
        PortOutcome o;
        o.device = t.name;
        const auto t0 = std::chrono::steady_clock::now();
        CurrentPort = t.byNumber ? std::make_unique<TComPort>(t.number) : std::make_unique<TComPort>(1, t.path);
        if (const std::string why = OpenFailureText(*CurrentPort); !why.empty()) o.details.push_back(why);
        SetupLink();

        std::int32_t result = kResultOk;
        if (readCmd->parsed() || saveCmd->parsed()) {
            const ReadOutcome r = ReadSettings();
            result = r.result;
            if (result == kResultOk) o.settings = r.settings;
        } else if (applyCmd->parsed()) {
            result = ApplyProfile(profile);
            if (result == kResultOk && verify) {
                const ReadOutcome r = ReadSettings();
                result = r.result;
                if (result == kResultOk) {
                    o.settings = r.settings;
                    o.differences = Differences(profile, r.settings);
                }
            }
        } else if (modeCmd->parsed()) {
            result = ProgramMode(modeKind == "master", address);
        } else if (uartCmd->parsed()) {
            const Parity parity = parityText == "even" ? Parity::Even : parityText == "odd" ? Parity::Odd : Parity::None;
            result = ProgramUart(RateIndex(rate), stopBits, parity);
        } else if (monitorCmd->parsed()) {
            result = ProgramMonitor(seconds);
        }
        if (result < 0)
            for (const auto& note : PortNotes(*CurrentPort)) o.details.push_back(note);
        CurrentPort.reset();
        if (platform::StopSignal() != 0) break;  // a run stopped midway reports nothing of this port

        if (result != kResultOk) {
            o.result = ResultText(result);
        } else if (!o.differences.empty()) {
            o.result = "verify found differences";
        } else if (saveCmd->parsed()) {
            // Written atomically: a profile is never left half-written.
            o.file = WithPort(saveFile, LastComponent(t.path));
            const std::string text = ProfileText(*o.settings);
            platform::FileFailure failure;
            if (platform::ReplaceFileAtomically(o.file, text.data(), text.size(), failure)) {
                o.ok = true;
                o.result = "OK";
            } else {
                o.result = failure.text;
            }
        } else {
            o.ok = true;
            o.result = "OK";
        }
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        outcomes.push_back(std::move(o));
    }
    SetFrameTrace(nullptr, nullptr);
    SetStopCheck(nullptr);

    // A stop asked for during the exchange wins over its outcome: what was
    // read is not printed, as the run did not end as asked.
    if (const int signal = platform::StopSignal(); signal != 0) {
        err << "tavrelo-cli: stopped by signal " << signal << "\n";
        return 128 + signal;
    }
    const auto failed = static_cast<std::size_t>(
        std::count_if(outcomes.begin(), outcomes.end(), [](const PortOutcome& o) { return !o.ok; }));

    if (!many) {
        const PortOutcome& o = outcomes.front();
        if (!o.ok) {
            // As the window shows it: why the port did not open first, then
            // the result, then who holds the port.
            std::vector<std::string> after = o.details;
            if (!after.empty() && after.front().rfind("cannot open ", 0) == 0) {
                err << after.front() << "\n";
                after.erase(after.begin());
            }
            err << o.result << "\n";
            for (const auto& d : o.differences) err << d << "\n";
            for (const auto& d : after) err << d << "\n";
            return kExitFailed;
        }
        if (json && readCmd->parsed()) {
            out << SettingsJson(*o.settings).dump() << "\n";
        } else if (json) {
            out << nlohmann::json::array({OutcomeJson(o)}).dump() << "\n";
        } else if (readCmd->parsed()) {
            PrintSettings(out, *o.settings);
        }
        return kExitOk;
    }

    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& o : outcomes) list.push_back(OutcomeJson(o));
        out << list.dump() << "\n";
    } else {
        for (const auto& o : outcomes) {
            char took[32];
            std::snprintf(took, sizeof took, "%.2f s", o.seconds);
            out << o.device << "  " << o.result << "  " << took;
            if (o.ok && readCmd->parsed()) out << "  " << SettingsLine(*o.settings);
            if (o.ok && saveCmd->parsed()) out << "  " << o.file;
            out << "\n";
            for (const auto& d : o.differences) out << "    " << d << "\n";
            for (const auto& d : o.details) out << "    " << d << "\n";
        }
        out << outcomes.size() << " ports: " << outcomes.size() - failed << " done, " << failed << " failed\n";
    }
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace tavrelo::cli
