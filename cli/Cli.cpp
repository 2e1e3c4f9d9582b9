#include "cli/Cli.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "adapter/Commands.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "adapter/Probe.h"
#include "adapter/Record.h"
#include "adapter/Workers.h"
#include "cli/Profile.h"
#include "cli/Run.h"
#include "cli/Station.h"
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

// Probes `paths` all at once (or `o.jobs` at a time), and says of each what
// the port list knows.
std::vector<FoundPort> ProbePorts(const Options& o, const std::vector<std::string>& paths,
                                  const std::vector<platform::SerialPortInfo>& listed, std::ostream& err) {
    std::mutex traceLines;
    std::vector<TraceSink> sinks;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& p : paths) sinks.push_back({&err, start, &traceLines, paths.size() > 1 ? p : "", o.traceFile});
    std::vector<FoundPort> found;
    std::vector<ProbeTarget> targets;
    std::vector<PortRecord> records;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        FoundPort f{paths[i], ComFor(paths[i]), ListedPort(paths[i], listed), {}};
        records.emplace_back(o.log, "find", paths[i], f.info);
        found.push_back(std::move(f));
        targets.push_back({paths[i], nullptr, o.trace ? PrintTrace : nullptr, &sinks[i]});
    }
    // Every probe is on record before the first is sent; one that cannot
    // be recorded is not sent at all.
    std::vector<std::string> unrecorded(paths.size());
    std::vector<ProbeTarget> recorded;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (records[i].Start(nullptr, unrecorded[i])) recorded.push_back(targets[i]);
    const std::vector<ProbeResult> results = ProbeAll(recorded, o.jobs);
    for (std::size_t i = 0, next = 0; i < paths.size(); ++i) {
        if (!unrecorded[i].empty()) {
            found[i].probe.outcome = ProbeOutcome::CannotOpen;
            found[i].probe.reason = unrecorded[i];
            continue;
        }
        found[i].probe = results[next++];
        std::string why;
        const ProbeResult& p = found[i].probe;
        if (!records[i].End(p.result, ProbeText(p), nullptr, p.settings ? SettingsJson(*p.settings) : nlohmann::json(), why))
            err << "tavrelo-cli: " << Printable(why) << "\n";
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
    return ReportFound(ProbePorts(o, paths, listed, err), o.json, out) > 0 ? kExitOk : kExitFailed;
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

// Two names for one device (a by-id link and the ttyUSB0 it leads to, or
// the same COMn twice) would put two workers on one line, whose frames
// would corrupt each other's: refused before anything is sent. Returns why,
// or nothing when every device is named once.
std::optional<std::string> SameDeviceTwice(const std::vector<Target>& targets) {
    std::map<std::string, const Target*> seen;
    for (const Target& t : targets) {
        const auto [at, fresh] = seen.emplace(platform::DeviceKey(t.path), &t);
        if (!fresh)
            return "the same device is given twice: " + at->second->name +
                   (at->second->name == t.name ? "" : " and " + t.name) +
                   "; two commands at once on one line would corrupt each other's frames";
    }
    return std::nullopt;
}

// `apply --watch`: the station, over the ports given or by default the
// USB ones. A port given that is no device (a file, a folder) is refused.
int Watch(const Options& o, const std::vector<Target>& targets, std::ostream& out, std::ostream& err) {
    std::vector<std::string> given;
    if (!o.ports.empty() || !o.devices.empty()) {
        if (const auto why = SameDeviceTwice(targets)) return UsageFailure(err, *why);
        for (const Target& t : targets) {
            if (t.path == kAutoDevice)
                return UsageFailure(err, "--watch takes the ports to watch, or none for every USB serial port; not auto");
            if (platform::IsNetworkPath(t.path))
                return UsageFailure(err, "--watch: " + t.path + " is a network port, which is never plugged in");
            if (platform::NotADevice(t.path)) return UsageFailure(err, "--watch: " + t.path + " is not a serial port");
            given.push_back(t.path);
        }
    }
    // A first stop signal ends the station once the units at work are
    // done; a second stops them between two requests.
    platform::CatchStopSignals();
    SetStopCheck([] { return platform::StopSignalCount() >= 2; });
    const int status = RunStation(o, given, out, err);
    SetStopCheck(nullptr);
    return status;
}

}  // namespace

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err) {
    auto parsed = ParseArguments(argc, argv, out, err);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Options& o = std::get<Options>(parsed);

    platform::SetNetworkAllowance(std::chrono::milliseconds(o.netTimeoutMs));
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
        if (!o.ports.empty() || !o.devices.empty()) {
            if (const auto why = SameDeviceTwice(targets)) return UsageFailure(err, *why);
            for (const auto& t : targets) given.push_back(t.path);
        }
        return Find(o, given, out, err);
    }
    if (o.watch) return Watch(o, targets, out, err);
    // --device auto: the one adapter find finds, or nothing is done.
    for (Target& t : targets) {
        if (t.byNumber || t.path != kAutoDevice) continue;
        const auto listed = platform::ListSerialDevices();
        const auto paths = DefaultFindPaths(false, listed);
        if (paths.empty()) NothingToProbe(err);
        const auto found = ProbePorts(o, paths, listed, err);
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

    if (const auto why = SameDeviceTwice(targets)) return UsageFailure(err, *why);

    // From here a first stop signal lets every port at work finish its
    // command (each request gets its answer or its time-out), starts no
    // other port, and reports what finished; a second one stops the
    // commands between two requests. Either way no request is left without
    // its reply on a line, where the next run would take it for the answer
    // to its own.
    platform::CatchStopSignals();
    SetStopCheck([] { return platform::StopSignalCount() >= 2; });

    // Every port on a worker of its own, all at once or --jobs at a time;
    // the outcomes are told in the order the ports were given, each as soon
    // as it and those before it are done.
    const auto start = std::chrono::steady_clock::now();
    std::mutex traceLines;
    std::vector<TraceSink> sinks;
    for (const Target& t : targets)
        sinks.push_back({&err, start, &traceLines, targets.size() > 1 ? t.name : "", o.traceFile});
    std::vector<PortOutcome> outcomes(targets.size());
    RunReport report(o, targets.size(), out, err);
    {
        Workers workers(
            targets.size(), o.jobs,
            [&](std::size_t i) { outcomes[i] = RunOnePort(o, targets[i], o.trace ? &sinks[i] : nullptr); },
            [] { return platform::StopSignal() == 0; });
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (!workers.Wait(i)) {
                outcomes[i].device = targets[i].name;
                outcomes[i].result = "not run";
            }
            report.Add(std::move(outcomes[i]));
        }
    }
    SetStopCheck(nullptr);
    return report.Finish(platform::StopSignal());
}

}  // namespace tavrelo::cli
