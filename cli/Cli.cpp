#include "cli/Cli.h"

#include <chrono>

#include "adapter/Commands.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "adapter/Probe.h"
#include "cli/Profile.h"
#include "modbus/ModbusProcs.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SerialDevice.h"
#include "platform/SerialPorts.h"
#include "serial/ComPort.h"
#include "settings/DeviceMap.h"
#include "settings/Locations.h"

namespace tavrelo::cli {

using namespace adapter;

namespace {

// One port of a run: its name as given, and the path it opens.
struct Target {
    std::string name;  // "COM2" for --port 2, or the device as given
    std::string path;
    bool byNumber = false;
    std::uint32_t number = 1;
};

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

// `ports`: the serial ports present, where the settings are kept, and what
// COM1..COM4 stand for.
int ListPorts(const Options& o, const TIniFile& ini, std::ostream& out) {
    const auto found = platform::ListSerialDevices();
    if (o.json) {
        out << JsonText(PortsJson(found)) << "\n";
        return kExitOk;
    }
    out << "Serial ports:\n";
    if (found.empty()) out << "  (none found)\n";
    for (const auto& p : found) out << "  " << Printable(PortLine(p)) << "\n";
    out << "Settings (" << (InstalledCopy() ? "installed: the user's own folder" : "portable: beside the program")
        << "): " << Printable(SettingsFolder()) << "\n";
    out << "Port mapping (" << Printable(ini.FileName()) << ", section [Devices]):\n";
    for (std::uint32_t n = 1; n <= 4; ++n)
        out << "  " << ComPortName(n) << " = " << Printable(platform::ResolveDevicePath(ComPortName(n))) << "\n";
    return kExitOk;
}

// The COMn that stands for `path` now ("" for none).
std::string ComFor(const std::string& path) {
    const std::string key = platform::DeviceKey(path);
    for (std::uint32_t n = 1; n <= 4; ++n)
        if (platform::DeviceKey(platform::ResolveDevicePath(ComPortName(n))) == key) return ComPortName(n);
    return {};
}

// Probes `paths` all at once, and says of each what the port list knows.
std::vector<FoundPort> ProbePorts(const std::vector<std::string>& paths, const std::vector<platform::SerialPortInfo>& listed) {
    std::vector<ProbeTarget> targets;
    for (const auto& p : paths) targets.push_back({p, nullptr});
    const std::vector<ProbeResult> results = ProbeAll(targets);
    std::vector<FoundPort> found;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        FoundPort f{paths[i], ComFor(paths[i]), std::nullopt, results[i]};
        const std::string key = platform::DeviceKey(paths[i]);
        for (const auto& p : listed)
            if (platform::DeviceKey(p.device) == key) f.info = p;
        found.push_back(std::move(f));
    }
    return found;
}

// The ports `find` probes by default: the USB ones and the mapped ones
// (and with --all every listed one).
std::vector<std::string> DefaultFindPaths(bool all, const std::vector<platform::SerialPortInfo>& listed) {
    std::vector<std::string> mapped;
    for (const auto& [n, path] : MappedDevices()) mapped.push_back(path);
    return DefaultProbePaths(listed, mapped, all);
}

// What to do when the default set holds no port at all, rather than a bare
// "no adapter on 0 ports".
void NothingToProbe(std::ostream& err) {
    err << "tavrelo-cli: no USB serial port is present and COM1..COM4 stand for no other device; name the port with "
           "--device, or probe the built-in ports too with find --all\n";
}

// `find`: the ports given, or by default the USB ones and the mapped ones.
int Find(const Options& o, const std::vector<std::string>& given, std::ostream& out, std::ostream& err) {
    const auto listed = platform::ListSerialDevices();
    const auto paths = given.empty() ? DefaultFindPaths(o.all, listed) : given;
    if (paths.empty()) NothingToProbe(err);
    return ReportFound(ProbePorts(paths, listed), o.json, out) > 0 ? kExitOk : kExitFailed;
}

// The ports of the run, in the order given. Throws UsageError for a run
// the command cannot make.
std::vector<Target> ResolveTargets(const Options& o) {
    std::vector<Target> targets;
    for (std::uint32_t n : o.ports) targets.push_back({ComPortName(n), platform::ResolveDevicePath(ComPortName(n)), true, n});
    for (const auto& d : o.devices) targets.push_back({d, d, false, 1});
    if (targets.empty()) targets.push_back({ComPortName(1), platform::ResolveDevicePath(ComPortName(1)), true, 1});
    const bool many = targets.size() > 1;
    const bool multiPort = o.command == Command::Read || o.command == Command::Save || o.command == Command::Apply ||
                           o.command == Command::Find;
    if (many && !multiPort) throw UsageError("only read, save, apply and find run on more than one port");
    if (many && o.command == Command::Save && o.file.find("{port}") == std::string::npos)
        throw UsageError("with more than one port, FILE needs {port}, or every port would write the same file");
    return targets;
}

// The command on one port: opens it, runs the requests, closes it, and
// writes what save read.
PortOutcome RunOnePort(const Options& o, const Target& t) {
    PortOutcome r;
    r.device = t.name;
    r.ran = true;
    const auto t0 = std::chrono::steady_clock::now();
    CurrentPort = t.byNumber ? std::make_unique<TComPort>(t.number) : std::make_unique<TComPort>(1, t.path);
    SetupLink();

    std::int32_t result = kResultOk;
    switch (o.command) {
        case Command::Read:
        case Command::Save: {
            const ReadOutcome read = ReadSettings();
            result = read.result;
            if (result == kResultOk) r.settings = read.settings;
            break;
        }
        case Command::Apply:
            result = ApplyProfile(o.profile);
            if (result == kResultOk && o.verify) {
                const ReadOutcome read = ReadSettings();
                result = read.result;
                if (result == kResultOk) {
                    r.settings = read.settings;
                    r.differences = Differences(o.profile, read.settings);
                }
            }
            break;
        case Command::Mode: result = ProgramMode(o.master, o.address); break;
        case Command::Uart: result = ProgramUart(o.rateIndex, o.stopBits, o.parity); break;
        case Command::Monitor: result = ProgramMonitor(o.seconds); break;
        case Command::Ports:
        case Command::Find: break;
    }
    if (result != kResultOk) {
        const FailureMessage m = DescribeFailure(result, CurrentPort.get(), Audience::Tool);
        r.result = m.result;
        for (const auto& line : m.Lines())
            if (line != m.result) r.details.push_back(line);
    }
    CurrentPort.reset();

    if (result != kResultOk) {
        // told above
    } else if (!r.differences.empty()) {
        r.result = "verify found differences";
    } else if (o.command == Command::Save) {
        // Written atomically: a profile is never left half-written.
        r.file = WithPort(o.file, LastComponent(t.path));
        const std::string text = ProfileText(*r.settings);
        platform::FileFailure failure;
        if (platform::ReplaceFileAtomically(r.file, text.data(), text.size(), failure)) {
            r.ok = true;
            r.result = "OK";
        } else {
            r.result = failure.text;
        }
    } else {
        r.ok = true;
        r.result = "OK";
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

}  // namespace

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err) {
    auto parsed = ParseArguments(argc, argv, out, err);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Options& o = std::get<Options>(parsed);

    // The window's INI file says which device each COMn stands for.
    const TIniFile ini(SharedIniPath());
    ApplyDeviceSection(ini);
    if (const std::string note = IniProblemNote(ini); !note.empty()) err << "tavrelo-cli: " << Printable(note) << "\n";

    if (o.command == Command::Ports) return ListPorts(o, ini, out);

    std::vector<Target> targets;
    try {
        targets = ResolveTargets(o);
    } catch (const UsageError& e) {
        return UsageFailure(err, e.what());
    }
    if (o.command == Command::Find) {
        std::vector<std::string> given;
        if (!o.ports.empty() || !o.devices.empty())
            for (const auto& t : targets) given.push_back(t.path);
        return Find(o, given, out, err);
    }
    // --device auto: the one adapter find finds, or nothing is done.
    for (Target& t : targets) {
        if (t.byNumber || t.path != kAutoDevice) continue;
        const auto listed = platform::ListSerialDevices();
        const auto paths = DefaultFindPaths(false, listed);
        if (paths.empty()) NothingToProbe(err);
        const auto found = ProbePorts(paths, listed);
        std::vector<const FoundPort*> adapters;
        for (const auto& f : found)
            if (f.probe.outcome == ProbeOutcome::Adapter) adapters.push_back(&f);
        if (adapters.size() != 1) {
            err << "tavrelo-cli: --device auto: "
                << (adapters.empty() ? "no adapter was found" : "more than one adapter was found; name one with --device")
                << "\n";
            ReportFound(found, false, err);
            return kExitFailed;
        }
        t.name = t.path = adapters.front()->device;
    }

    // From here a first stop signal lets the port at work finish its
    // command (each request gets its answer or its time-out), starts no
    // other port, and reports what finished; a second one stops the command
    // between two requests. Either way no request is left without its reply
    // on a line, where the next run would take it for the answer to its own.
    platform::CatchStopSignals();
    SetStopCheck([] { return platform::StopSignalCount() >= 2; });
    TraceSink sink{&err, std::chrono::steady_clock::now()};
    if (o.trace) SetFrameTrace(PrintTrace, &sink);

    std::vector<PortOutcome> outcomes;
    for (const Target& t : targets) {
        if (platform::StopSignal() != 0) {
            PortOutcome skipped;
            skipped.device = t.name;
            skipped.result = "not run";
            outcomes.push_back(std::move(skipped));
            continue;
        }
        outcomes.push_back(RunOnePort(o, t));
    }
    SetFrameTrace(nullptr, nullptr);
    SetStopCheck(nullptr);
    return Report(o, outcomes, platform::StopSignal(), out, err);
}

}  // namespace tavrelo::cli
