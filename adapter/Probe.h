// Which port is the adapter on: a read of its mode register, on every port
// at once. Only an adapter answers a function-3 read of 0xF000 as unit 0,
// so one request a port tells, in about half a second for all of them.
// A probe only reads; it never writes a register.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/Commands.h"
#include "platform/SerialPorts.h"

namespace tavrelo::adapter {

enum class ProbeOutcome { Adapter, NoAnswer, NotAdapter, Busy, CannotOpen };

struct ProbeResult {
    ProbeOutcome outcome = ProbeOutcome::NoAnswer;
    // An adapter: what it holds, or the result of the read that failed
    // after it had answered as one (then `settings` is not known).
    std::optional<AdapterSettings> settings;
    // The read's result code: 0 for an adapter whose settings came, else
    // the code of the request that failed (COM I/O Error for a port that
    // did not open).
    std::int32_t result = 0;
    // No adapter: what came back, its first 16 bytes at most, or why
    // nothing could be sent.
    std::vector<std::uint8_t> reply;
    std::string why;
    // Busy or not opened: the system's reason, who holds the port.
    std::string reason;
    double seconds = 0;
};

// The outcome as `find` shows it: "adapter: master, 9600, none, 1, 10 s",
// "no answer", "not an adapter: 01 03 02 00 00 B8 44", "busy: the port is
// also open in ModemManager, pid 812", "cannot open: Permission denied".
std::string ProbeText(const ProbeResult& result);

// The outcome in a word or two, for JSON: "adapter", "no answer", "not an
// adapter", "busy", "cannot open".
const char* ProbeOutcomeName(ProbeOutcome outcome);

// Bytes as the probe shows what came back: "01 03 02 00 00 B8 44".
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

// The settings as `read` shows them on one line: "master, 9600, none, 1, 10 s".
std::string SettingsSummary(const AdapterSettings& settings);

// Probes the port at `path`: opens it and sets it up as every command does
// (9600 8N1, DTR asserted and RTS released), reads the mode register and,
// when an adapter answered, the rest, and closes the port. A port another
// program holds is not opened again: it is busy. Runs on the calling
// thread, through a port and a frame buffer of its own; any frame trace set
// on the thread sees its frames too. Never throws.
ProbeResult ProbePath(const std::string& path);

// The same through `port`, which is open already (the window's own, which
// a second open in the process would find busy). The port is held for the
// probe (TComPort::InUse) and left set up for the link.
ProbeResult ProbeOpenPort(TComPort& port);

// One port of a search: its path, and, when the caller has it open
// already, that port (probed through it).
struct ProbeTarget {
    std::string path;
    TComPort* open = nullptr;
    // A frame trace for the probe's frames, on the thread that runs it.
    FrameTraceHook trace = nullptr;
    void* traceContext = nullptr;
};

// Probes every target at once, each on a thread of its own, so that one
// port's time-out never delays another; at most `jobs` at a time (0: all).
// Returns the results in the order given, once all are in.
std::vector<ProbeResult> ProbeAll(const std::vector<ProbeTarget>& targets, std::size_t jobs = 0);

class Workers;

// The same started in the background: the window goes on answering input
// and asks Ready() on a timer.
class PortSearch {
public:
    explicit PortSearch(const std::vector<ProbeTarget>& targets, std::size_t jobs = 0);
    ~PortSearch();
    PortSearch(const PortSearch&) = delete;
    PortSearch& operator=(const PortSearch&) = delete;

    // Whether every probe has ended. Never blocks.
    bool Ready() const;
    // The results, in the order given; waits for them.
    std::vector<ProbeResult> Results();

private:
    std::vector<ProbeTarget> targets_;
    std::vector<ProbeResult> results_;
    std::unique_ptr<Workers> workers_;
};

// The ports a search probes by default: the USB serial ports `ports` lists
// and the devices `mapped` names (the COMn mapping), each once however it
// is named; with `all`, every other listed port too (built-in UARTs, which
// may carry a modem or another bus). In the order of the list, the mapped
// devices it does not hold after it.
std::vector<std::string> DefaultProbePaths(const std::vector<platform::SerialPortInfo>& ports,
                                           const std::vector<std::string>& mapped, bool all);

// The devices COM1..COM4 are mapped to by the [Devices] section (those
// that stand for something else than the system's default), by port; a
// network port is left out, as the network is never searched.
std::vector<std::pair<std::uint32_t, std::string>> MappedDevices();

}  // namespace tavrelo::adapter
