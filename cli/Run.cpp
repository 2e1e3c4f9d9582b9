/*
 * Runs one command on one serial port and turns what happened into a PortOutcome. RunOnePort
 * starts the port's record, opens the port for the calling thread, installs PrintTrace as the
 * frame hook when a TraceSink is given, and runs the command's requests. It then words any
 * failure, saves what save read, and ends the record with the settings found before and after. The
 * TraceSink's mutex is shared by all ports of a run, so concurrent ports write whole trace lines
 * one at a time.
 */
#include "cli/Run.h"

#include <memory>

#include "adapter/Commands.h"
#include "adapter/Record.h"
#include "cli/Profile.h"
#include "platform/FileSystem.h"
#include "platform/SerialDevice.h"
#include "serial/ComPort.h"
#include "settings/Locations.h"

namespace tavrelo::cli {

using namespace adapter;

namespace {

// The device's last path component, for {port} in a file name: ttyUSB0, COM5.
std::string LastComponent(const std::string& path) {
    // Both separators are searched, so "/dev/ttyUSB0" gives "ttyUSB0"; a name without one, such as
    // "COM5", is returned whole.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithPort(std::string file, const std::string& port) {
    // The search resumes after the inserted text, so a port name that itself contains "{port}" is
    // not expanded again; "saved-{port}.json" with "ttyUSB0" gives "saved-ttyUSB0.json".
    for (auto at = file.find("{port}"); at != std::string::npos; at = file.find("{port}", at + port.size()))
        file.replace(at, 6, port);
    return file;
}

// What the command writes to each adapter, for the record (null: nothing).
nlohmann::json WrittenBy(const Options& o) {
    switch (o.command) {
        case Command::Apply: return WrittenJson(o.profile);
        case Command::Mode: return ModeJson(o.master, o.address);
        case Command::Uart: return UartJson(o.rateIndex, o.stopBits, o.parity);
        case Command::Monitor: return MonitorJson(o.seconds);
        // Read, save, ports and find write nothing to an adapter.
        default: return nullptr;
    }
}

}  // namespace

void PrintTrace(void* context, FrameDirection direction, const std::uint8_t* bytes, std::size_t n,
                std::chrono::steady_clock::time_point at) {
    // The hook's context must be the TraceSink given to SetFrameTrace; times are counted from the
    // sink's start, shared by the run.
    auto* sink = static_cast<TraceSink*>(context);
    const double ms = std::chrono::duration<double, std::milli>(at - sink->start).count();
    std::string line = FrameTraceLine(ms, direction, bytes, n);
    if (!sink->device.empty()) {
        // "[   12.345 ms] /dev/ttyUSB0 sent     00 03 ..."
        const auto stamp = line.find("] ");
        // The device goes just after the "] " that closes the stamp, or at the very front when
        // there is no stamp.
        line.insert(stamp == std::string::npos ? 0 : stamp + 2, Printable(sink->device) + " ");
    }
    line += "\n";
    // Held across the write, so a line from another port's thread never lands inside this one.
    const std::lock_guard held(*sink->lines);
    if (sink->file.empty()) {
        *sink->err << line << std::flush;
        return;
    }
    // Appended whole, as a record is: the file was found writable at start.
    platform::FileFailure failure;
    // A failed append is told but does not stop the command or the trace.
    if (!platform::AppendLine(sink->file, line, false, failure)) *sink->err << "tavrelo-cli: " << failure.text << "\n";
}


PortOutcome RunOnePort(const Options& o, const Target& t, TraceSink* trace) {
    PortOutcome r;
    r.device = t.name;
    r.ran = true;
    const auto t0 = std::chrono::steady_clock::now();
    // The port is looked up in the listing only when a log is kept, since only the record uses it.
    PortRecord record(o.log, CommandName(o.command), t.path, o.log.empty() ? std::nullopt : ListedPort(t.path));
    std::string recordFailure;
    // Nothing has been opened or sent yet: a port whose start line cannot be written is left
    // untouched.
    if (!record.Start(WrittenBy(o), recordFailure)) {
        r.result = recordFailure;
        return r;
    }
    const auto port = t.byNumber ? std::make_unique<TComPort>(t.number) : std::make_unique<TComPort>(1, t.path);
    const LinkOnThisThread link(*port);
    // Installed before SetupLink, so the frames of the link setup are traced too.
    if (trace) SetFrameTrace(PrintTrace, trace);
    SetupLink(*port);

    std::int32_t result = kResultOk;
    nlohmann::json before;  // what an apply found, for the record
    switch (o.command) {
        case Command::Read:
        case Command::Save: {
            const ReadOutcome read = ReadSettings();
            result = read.result;
            if (result == kResultOk) r.settings = read.settings;
            break;
        }
        case Command::Apply:
            if (record.Enabled()) {
                // The record tells what each adapter held before.
                const ReadOutcome found = ReadSettings();
                result = found.result;
                if (result == kResultOk) before = SettingsJson(found.settings);
                // A failed read ends the apply before anything is written, so the record never
                // lacks the state before.
                if (result != kResultOk) break;
            }
            result = ApplyProfile(o.profile);
            if (result == kResultOk && o.verify) {
                const ReadOutcome read = ReadSettings();
                result = read.result;
                if (result == kResultOk) {
                    r.settings = read.settings;
                    // Verify compares the read-back settings with what the profile sets;
                    // differences are reported below as a failure even though every request
                    // succeeded.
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
        FailureMessage m = DescribeFailure(result, port.get(), Audience::Tool);
        // An invalid handle means the port never opened, so the usual hint is replaced by one
        // about the COMn mapping.
        if (t.byNumber && port->Handle == platform::kInvalidSerialHandle) {
            // A COMn that did not open stands for a device of the [Devices]
            // section's, or of the system's: that is what to change.
            m.next = {t.name + " stands for " + t.path + "; map it to the adapter's device in the [Devices] section of " +
                      SharedIniPath() + " (" + t.name + "=/dev/ttyUSB0), or name the device with --device"};
        }
        r.result = m.result;
        r.why = m.why;
        r.next = m.next;
    }
    // Cleared before the file and the record are written, so no frame of a later port goes to this
    // sink.
    if (trace) SetFrameTrace(nullptr, nullptr);

    if (result != kResultOk) {
        // told above
    } else if (!r.differences.empty()) {
        r.result = "verify found differences";
    } else if (o.command == Command::Save) {
        // Written atomically: a profile is never left half-written.
        r.file = WithPort(o.file, LastComponent(t.path));
        // The settings are present here: save reads them, and only a successful read reaches this
        // branch.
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
        // Apply is left out: its record already holds the profile through WrittenBy.
        if (o.command == Command::Mode || o.command == Command::Uart || o.command == Command::Monitor)
            r.written = WrittenBy(o);
    }
    // The after value is null unless settings were read, which happens with read, save, or apply
    // with verify.
    const nlohmann::json after = r.settings ? SettingsJson(*r.settings) : nlohmann::json();
    if (!record.End(result, r.result, before, after, recordFailure)) {
        // The work is done, but unrecorded: that is a failure of its own.
        if (r.ok) r.result = "unrecorded";
        r.ok = false;
        r.why.push_back(recordFailure);
    }
    // The time includes the record, the port work and the save.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

}  // namespace tavrelo::cli
