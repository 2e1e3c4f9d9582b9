#include "cli/Cli.h"

#include "tavrelo_version.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "adapter/Commands.h"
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

const char* ParityName(std::optional<Parity> p) {
    if (!p) return nullptr;
    switch (*p) {
        case Parity::None: return "none";
        case Parity::Even: return "even";
        case Parity::Odd: return "odd";
    }
    return nullptr;
}

struct TraceSink {
    std::ostream* err;
    std::chrono::steady_clock::time_point start;
};

void PrintTrace(void* context, FrameDirection direction, const std::uint8_t* bytes, std::size_t n,
                std::chrono::steady_clock::time_point at) {
    auto* sink = static_cast<TraceSink*>(context);
    const double ms = std::chrono::duration<double, std::milli>(at - sink->start).count();
    char head[48];
    std::snprintf(head, sizeof head, "[%10.3f ms] %s", ms, direction == FrameDirection::Sent ? "sent    " : "received");
    std::string line = head;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, " %02X", bytes[i]);
        line += b;
    }
    if (n == 0) line += " (nothing)";
    *sink->err << line << "\n";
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

}  // namespace

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Configures a Modbus RTU configuration adapter (unit 0, 9600 bit/s 8N1) over a serial port.",
                 "tavrelo-cli"};
    app.footer(
        "Ports: --port N opens COMn, which stands for /dev/ttyS(N-1) unless the [Devices] section of tavrelo.ini\n"
        "beside the program maps it elsewhere (COM1=/dev/ttyUSB0). --device opens any path instead.\n"
        "Exit status: 0 done, 1 the command failed (the reason on standard error), 2 bad arguments (nothing sent).");
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("tavrelo-cli ") + TAVRELO_VERSION_TEXT, "Print the version and exit");

    int port = 1;
    std::string device;
    bool trace = false;
    auto* portOpt = app.add_option("--port", port, "Port number 1..4 (default 1)")->check(CLI::Range(1, 4));
    auto* deviceOpt = app.add_option("--device", device, "Device path, e.g. /dev/ttyUSB0 or a /dev/serial/by-id link");
    portOpt->excludes(deviceOpt);
    app.add_flag("--trace", trace, "Print every frame sent and received, in hex with timestamps, on standard error");

    auto* readCmd = app.add_subcommand("read", "Read and print the adapter's settings");
    bool json = false;
    readCmd->add_flag("--json", json, "Print one JSON object: mode, address, rate, parity, stopBits, monitorTimeout");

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
        if (deviceOpt->count() > 0 && device.empty()) throw UsageError("--device needs a device path");
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            out << app.help();
            return kExitOk;
        }
        err << "tavrelo-cli: " << e.what() << "\nRun with --help for usage.\n";
        return kExitUsage;
    } catch (const UsageError& e) {
        err << "tavrelo-cli: " << e.what() << "\nRun with --help for usage.\n";
        return kExitUsage;
    }

    // The window's INI file says which device each COMn stands for.
    const TIniFile ini(SharedIniPath());
    ApplyDeviceSection(ini);
    if (!ini.ReadProblem().empty()) err << "tavrelo-cli: ignoring the port mapping: " << ini.ReadProblem() << "\n";

    if (portsCmd->parsed()) {
        const auto ports = platform::ListSerialDevices();
        if (portsJson) {
            out << PortsJson(ports) << "\n";
            return kExitOk;
        }
        out << "Serial ports:\n";
        if (ports.empty()) out << "  (none found)\n";
        for (const auto& p : ports) out << "  " << PortLine(p) << "\n";
        out << "Settings (" << (InstalledCopy() ? "installed: the user's own folder" : "portable: beside the program")
            << "): " << SettingsFolder() << "\n";
        out << "Port mapping (" << ini.FileName() << ", section [Devices]):\n";
        for (std::uint32_t n = 1; n <= 4; ++n)
            out << "  " << ComPortName(n) << " = " << platform::ResolveDevicePath(ComPortName(n)) << "\n";
        return kExitOk;
    }

    // From here a stop signal lets the request on the line finish (its reply
    // is awaited and thrown away), then the port is closed and the tool
    // exits 128 + the signal's number; a reply left on the line would be
    // taken by the next run as the answer to its own request.
    platform::CatchStopSignals();
    SetStopCheck([] { return platform::StopSignal() != 0; });

    CurrentPort = device.empty() ? std::make_unique<TComPort>(static_cast<std::uint32_t>(port))
                                 : std::make_unique<TComPort>(1, device);
    if (const std::string why = OpenFailureText(*CurrentPort); !why.empty()) err << why << "\n";
    SetupLink();

    TraceSink sink{&err, std::chrono::steady_clock::now()};
    if (trace) SetFrameTrace(PrintTrace, &sink);

    std::int32_t result = kResultOk;
    ReadOutcome readOutcome;
    if (readCmd->parsed()) {
        readOutcome = ReadSettings();
        result = readOutcome.result;
    } else if (modeCmd->parsed()) {
        result = ProgramMode(modeKind == "master", address);
    } else if (uartCmd->parsed()) {
        const Parity parity = parityText == "even" ? Parity::Even : parityText == "odd" ? Parity::Odd : Parity::None;
        result = ProgramUart(RateIndex(rate), stopBits, parity);
    } else if (monitorCmd->parsed()) {
        result = ProgramMonitor(seconds);
    }
    SetFrameTrace(nullptr, nullptr);
    SetStopCheck(nullptr);
    const std::vector<std::string> notes = result < 0 ? PortNotes(*CurrentPort) : std::vector<std::string>{};
    CurrentPort.reset();

    // A stop asked for during the exchange wins over its outcome: what was
    // read is not printed, as the run did not end as asked.
    if (const int signal = platform::StopSignal(); signal != 0) {
        err << "tavrelo-cli: stopped by signal " << signal << "\n";
        return 128 + signal;
    }
    if (result != kResultOk) {
        err << ResultText(result) << "\n";
        for (const auto& note : notes) err << note << "\n";
        return kExitFailed;
    }
    if (readCmd->parsed()) {
        const AdapterSettings& s = readOutcome.settings;
        if (json) {
            nlohmann::json j;
            j["mode"] = s.master ? "master" : "slave";
            j["address"] = s.address;
            j["rate"] = s.rateIndex >= 0 ? nlohmann::json(s.rate) : nlohmann::json(nullptr);
            const char* parity = ParityName(s.parity);
            j["parity"] = parity ? nlohmann::json(parity) : nlohmann::json(nullptr);
            j["stopBits"] = s.stopBits;
            j["monitorTimeout"] = s.monitorSeconds;
            out << j.dump() << "\n";
        } else {
            const char* parity = ParityName(s.parity);
            out << "mode: " << (s.master ? "master" : "slave") << "\n"
                << "address: " << s.address << "\n"
                << "rate: " << (s.rateIndex >= 0 ? std::to_string(s.rate) : std::string("no rate")) << "\n"
                << "parity: " << (parity ? parity : "no parity") << "\n"
                << "stop bits: " << s.stopBits << "\n"
                << "monitor timeout: " << s.monitorSeconds << " s\n";
        }
    }
    return kExitOk;
}

}  // namespace tavrelo::cli
