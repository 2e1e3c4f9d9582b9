// What the tool prints: the settings, the ports, and the outcome of a run,
// as text and as JSON.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapter/Commands.h"
#include "adapter/Probe.h"
#include "cli/Options.h"
#include "platform/SerialPorts.h"

namespace tavrelo::cli {

// A text as one line of a terminal: control characters are shown escaped
// (\n, \t, \x1b), so that a device name cannot split or recolour a line.
std::string Printable(std::string_view text);

// JSON text. Bytes that are no UTF-8 (a device path, a USB product string)
// are replaced by U+FFFD: output never fails for them.
std::string JsonText(const nlohmann::json& j, int indent = -1);

// One line of `ports`: the device, its description, and what identifies it.
std::string PortLine(const platform::SerialPortInfo& port);
// The ports as `ports --json` prints them.
nlohmann::json PortsJson(const std::vector<platform::SerialPortInfo>& ports);

// The settings as `read` prints them, a line each.
void PrintSettings(std::ostream& out, const adapter::AdapterSettings& settings);
// The settings on one line, for a run over many ports.
std::string SettingsLine(const adapter::AdapterSettings& settings);

// What happened on one port of a run.
struct PortOutcome {
    std::string device;                                // as given ("COM2" for --port 2)
    bool ran = false;                                  // false: a stop signal came before its turn
    bool ok = false;
    std::string result;                                // "OK", or the failure's text
    std::vector<std::string> why;                      // the failure's further lines: why,
    std::vector<std::string> next;                     // ... and what to try
    double seconds = 0;
    std::optional<adapter::AdapterSettings> settings;  // what was read, or read back
    std::vector<Difference> differences;               // what --verify found
    std::string file;                                  // what save wrote
    nlohmann::json written;                            // what mode, uart and monitor wrote
};

// One port's outcome as JSON: "device", "ok", "result", and what applies of
// "seconds", "settings", "differences" ({"key", "wanted", "found"}),
// "file" and "written"; a failure's "error" (the result's text), "why" and
// "next" (its further lines).
nlohmann::json OutcomeJson(const PortOutcome& outcome);

// One port of `find`: the device, the COMn that stands for it (or ""), what
// the port list says of it, and what the probe found.
struct FoundPort {
    std::string device;
    std::string com;
    std::optional<platform::SerialPortInfo> info;
    adapter::ProbeResult probe;
};

// Prints what `find` found, a line a port and a summary, or as JSON; or,
// for --device auto, the same lines on `out` as its reason. Returns the
// number of adapters found.
std::size_t ReportFound(const std::vector<FoundPort>& found, bool asJson, std::ostream& out);

// Prints the outcomes of a run as the command asks, as they come in the
// order of the ports: over many ports each port's line as soon as it is
// given (so that a long run shows its progress), and at the end the
// summary, or the JSON array; one port's outcome at the end.
class RunReport {
public:
    RunReport(const Options& options, std::size_t ports, std::ostream& out, std::ostream& err);

    // The next port's outcome, in the order given.
    void Add(PortOutcome outcome);

    // Prints what is left and returns the exit status: 0 when every port
    // succeeded, 1 otherwise, or 128 + the signal when a stop signal came
    // (the ports that finished are printed all the same).
    int Finish(int stopSignal);

private:
    const Options& o_;
    std::size_t ports_;
    std::ostream& out_;
    std::ostream& err_;
    std::vector<PortOutcome> outcomes_;
};

}  // namespace tavrelo::cli
