/*
 * Finds adapters by reading the mode register as unit 0 on a port, classifying the answer, and, on
 * success, reading every setting as ReadSettings does. ProbePath opens a port of its own, while
 * ProbeOpenPort locks a port that is already open. Both go through ProbeThrough, which puts a
 * Capture hook on the thread's frame trace for the first read and restores the earlier hook
 * afterward. PortSearch and ProbeAll run one probe per target on Workers threads, each writing
 * only its own slot. The remaining functions format results for `find` and for JSON.
 */
#include "adapter/Probe.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "adapter/Workers.h"
#include "modbus/ModbusProcs.h"
#include "platform/SerialDevice.h"
#include "serial/ComPort.h"

namespace tavrelo::adapter {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReplyShown = 16;

// Keeps the first response of the probe, and passes every frame on to the
// trace the thread had before.
struct Capture {
    FrameTraceHook before = nullptr;
    void* beforeContext = nullptr;
    std::vector<std::uint8_t> reply;
    bool received = false;

    static void Hook(void* ctx, FrameDirection d, const std::uint8_t* bytes, std::size_t n, Clock::time_point at) {
        auto* c = static_cast<Capture*>(ctx);
        // Only the first received frame is kept, so frames that come later do not replace it.
        if (d == FrameDirection::Received && !c->received) {
            c->received = true;
            c->reply.assign(bytes, bytes + std::min(n, kReplyShown));
        }
        // The earlier hook is still called, so an outer trace sees every frame the probe
        // exchanges.
        if (c->before) c->before(c->beforeContext, d, bytes, n, at);
    }
};

// The probe on a port that is open and this thread's.
ProbeResult ProbeThrough(TComPort& port, Clock::time_point t0) {
    ProbeResult r;
    const LinkOnThisThread link(port);
    SetupLink(port);
    Capture capture;
    capture.before = GetFrameTrace(&capture.beforeContext);
    SetFrameTrace(&Capture::Hook, &capture);
    std::uint8_t mode[2] = {0, 0};
    const std::int32_t first = ReadRegisters(0, mode, kRegMode, 1);
    // The earlier hook goes back right after the first read, so ReadSettings' frames reach it
    // directly and are not captured.
    SetFrameTrace(capture.before, capture.beforeContext);
    if (first == kResultOk) {
        // What answers as unit 0 with the mode register is an adapter: now
        // the rest of what it holds, as `read` reads it.
        r.outcome = ProbeOutcome::Adapter;
        const ReadOutcome all = ReadSettings();
        if (all.result == kResultOk)
            r.settings = all.settings;
        else
            r.result = all.result;
    } else if (first == kResultLineBusy) {
        r.outcome = ProbeOutcome::NotAdapter;
        r.result = first;
        r.why = "the line never falls quiet";
    } else if (first == kResultShortResponse && capture.reply.empty()) {
        r.outcome = ProbeOutcome::NoAnswer;
        r.result = first;
    } else {
        r.result = first;
        r.outcome = ProbeOutcome::NotAdapter;
        r.reply = capture.reply;
        // A reason is written only when no bytes came back, since otherwise the bytes themselves
        // are shown.
        if (r.reply.empty()) r.why = ResultText(first);
    }
    // For ProbePath, t0 was taken before the open, so the time includes opening the port.
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return r;
}

}  // namespace

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char b[4];
    for (std::uint8_t byte : bytes) {
        // The buffer holds a space, two hex digits and the terminator, so {0x01, 0xB8} gives "01
        // B8", and no bytes gives "".
        std::snprintf(b, sizeof b, "%s%02X", text.empty() ? "" : " ", byte);
        text += b;
    }
    return text;
}


std::string SettingsSummary(const AdapterSettings& s) {
    // A slave shows its address, as in "slave 5, 9600, ...". A negative rate index gives "no
    // rate".
    return std::string(s.master ? "master" : "slave") + (s.master ? "" : " " + std::to_string(s.address)) + ", " +
           (s.rateIndex >= 0 ? std::to_string(s.rate) : std::string("no rate")) + ", " +
           (s.parity ? ParityName(*s.parity) : "no parity") + ", " + std::to_string(s.stopBits) + ", " +
           std::to_string(s.monitorSeconds) + " s";
}

const char* ProbeOutcomeName(ProbeOutcome outcome) {
    switch (outcome) {
        case ProbeOutcome::Adapter: return "adapter";
        case ProbeOutcome::NoAnswer: return "no answer";
        case ProbeOutcome::NotAdapter: return "not an adapter";
        case ProbeOutcome::Busy: return "busy";
        case ProbeOutcome::CannotOpen: return "cannot open";
    }
    // This is reached only for a value outside the enumerators.
    return "no answer";
}

std::string ProbeText(const ProbeResult& r) {
    switch (r.outcome) {
        case ProbeOutcome::Adapter:
            return "adapter: " + (r.settings ? SettingsSummary(*r.settings) : "its settings did not come: " + ResultText(r.result));
        case ProbeOutcome::NoAnswer: return "no answer";
        case ProbeOutcome::NotAdapter: return "not an adapter: " + (r.reply.empty() ? r.why : HexBytes(r.reply));
        case ProbeOutcome::Busy: return "busy: " + r.reason;
        case ProbeOutcome::CannotOpen: return "cannot open: " + r.reason;
    }
    return {};
}

ProbeResult ProbePath(const std::string& path) {
    const auto t0 = Clock::now();
    TComPort port(1, path);
    // An invalid handle right after construction means the port is unusable, and the probe ends
    // here without sending anything.
    if (port.Handle == platform::kInvalidSerialHandle) {
        ProbeResult r;
        if (port.OpenFailure.code == platform::SerialErrorCode::Busy) {
            // Who holds it, where that can be seen; it is not opened again.
            r.outcome = ProbeOutcome::Busy;
            const auto notes = PortNotes(port);
            r.reason = notes.empty() ? "another program has it open" : notes.front();
        } else {
            r.outcome = ProbeOutcome::CannotOpen;
            r.reason = platform::SerialFailureText(port.OpenFailure);
        }
        // Callers that treat this like a command's result see COM I/O Error.
        r.result = kResultShortResponse;  // what a command on the port gets
        r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        return r;
    }
    return ProbeThrough(port, t0);
}

ProbeResult ProbeOpenPort(TComPort& port) {
    // The lock is held for the whole probe, so this waits until any other user of the port
    // releases it.
    const std::lock_guard held(port.InUse);
    return ProbeThrough(port, Clock::now());
}

namespace {

ProbeResult ProbeTargetNow(const ProbeTarget& t) {
    void* before = nullptr;
    const FrameTraceHook hook = GetFrameTrace(&before);
    // A target's own trace is set only on the worker thread running it, and the thread's earlier
    // hook is restored afterward.
    if (t.trace) SetFrameTrace(t.trace, t.traceContext);
    ProbeResult r = t.open ? ProbeOpenPort(*t.open) : ProbePath(t.path);
    if (t.trace) SetFrameTrace(hook, before);
    return r;
}

}  // namespace

std::vector<ProbeResult> ProbeAll(const std::vector<ProbeTarget>& targets, std::size_t jobs) {
    PortSearch search(targets, jobs);
    return search.Results();
}

// results_ is sized before the workers start, so each index writes only its own slot. targets_ and
// results_ are declared before workers_, so they are built before any thread runs and destroyed
// only after workers_ has finished.
PortSearch::PortSearch(const std::vector<ProbeTarget>& targets, std::size_t jobs)
    : targets_(targets), results_(targets.size()) {
    // Each probe writes only its own result, which is read once it is done.
    workers_ = std::make_unique<Workers>(targets_.size(), jobs,
                                         [this](std::size_t i) { results_[i] = ProbeTargetNow(targets_[i]); });
}

// A probe ends within its time-outs; the threads are waited for.
PortSearch::~PortSearch() = default;

bool PortSearch::Ready() const { return workers_->AllSettled(); }

std::vector<ProbeResult> PortSearch::Results() {
    // This waits for each index in turn and returns a copy.
    for (std::size_t i = 0; i < results_.size(); ++i) workers_->Wait(i);
    return results_;
}

std::vector<std::string> DefaultProbePaths(const std::vector<platform::SerialPortInfo>& ports,
                                           const std::vector<std::string>& mapped, bool all) {
    std::set<std::string> mappedKeys, taken;
    // Devices are compared by DeviceKey, so two names for one device count as the same port.
    for (const auto& m : mapped) mappedKeys.insert(platform::DeviceKey(m));
    std::vector<std::string> paths;
    for (const auto& p : ports) {
        const std::string key = platform::DeviceKey(p.device);
        // A listed port is kept when `all` is set, when it has a vendor id, or when it is mapped,
        // and only the first name for each key is kept.
        if (!(all || p.vendorId || mappedKeys.count(key)) || !taken.insert(key).second) continue;
        paths.push_back(p.device);
    }
    for (const auto& m : mapped)
        if (taken.insert(platform::DeviceKey(m)).second) paths.push_back(m);
    return paths;
}

std::vector<std::pair<std::uint32_t, std::string>> MappedDevices() {
    std::vector<std::pair<std::uint32_t, std::string>> mapped;
    for (std::uint32_t n = 1; n <= 4; ++n) {
        const std::string name = ComPortName(n);
        const std::string path = platform::ResolveDevicePath(name);
        // The network is never searched: a server's port is probed only
        // when it is named.
        if (path != platform::DefaultDevicePath(name) && !platform::IsNetworkPath(path)) mapped.emplace_back(n, path);
    }
    return mapped;
}

}  // namespace tavrelo::adapter
