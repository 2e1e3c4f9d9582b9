/*
 * Builds the JSON lines of the per-port command record, along with the JSON forms of the settings
 * and of what each Program command writes. PortRecord keeps the command, the device and the port
 * list's details. Start stores the start time and the written payload, which End reuses for
 * durationMs and "written". Every line goes through platform::AppendLine, and only the end line is
 * synced.
 */
#include "adapter/Record.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SerialDevice.h"
#include "tavrelo_version.h"

namespace tavrelo::adapter {

using nlohmann::json;

std::string HexId(std::uint16_t id) {
    char b[8];
    // The id is written as four lowercase hex digits, so 0x403 gives "0403".
    std::snprintf(b, sizeof b, "%04x", id);
    return b;
}

json SettingsJson(const AdapterSettings& s) {
    json j;
    j["mode"] = s.master ? "master" : "slave";
    j["address"] = s.address;
    // Null stands for a rate index that names no valid rate.
    j["rate"] = s.rateIndex >= 0 ? json(s.rate) : json(nullptr);
    j["parity"] = s.parity ? json(ParityName(*s.parity)) : json(nullptr);
    j["stopBits"] = s.stopBits;
    j["monitorTimeout"] = s.monitorSeconds;
    return j;
}

json ModeJson(bool master, std::int64_t address) {
    json j;
    j["mode"] = master ? "master" : "slave";
    // The address key is present only for slave mode, matching ProgramMode, which writes the
    // address only then.
    if (!master) j["address"] = address;
    return j;
}

json UartJson(int rateIndex, int stopBits, Parity parity) {
    json j;
    // An index outside kRates gives null, the same case in which ProgramUart sends nothing.
    j["rate"] = rateIndex >= 0 && rateIndex < static_cast<int>(kRates.size()) ? json(kRates[static_cast<std::size_t>(rateIndex)])
                                                                               : json(nullptr);
    j["parity"] = ParityName(parity);
    j["stopBits"] = stopBits;
    return j;
}

json MonitorJson(std::int64_t seconds) {
    json j;
    j["monitorTimeout"] = seconds;
    return j;
}

std::optional<platform::SerialPortInfo> ListedPort(const std::string& path,
                                                   const std::vector<platform::SerialPortInfo>& listed) {
    const std::string key = platform::DeviceKey(path);
    // The first listed port whose key matches is returned, so a link and the device it points to
    // are found as the same port.
    for (const auto& p : listed)
        if (platform::DeviceKey(p.device) == key) return p;
    return std::nullopt;
}

std::optional<platform::SerialPortInfo> ListedPort(const std::string& path) {
    // This lists the serial devices afresh on every call.
    return ListedPort(path, platform::ListSerialDevices());
}

PortRecord::PortRecord(std::string path, std::string command, std::string device,
                       std::optional<platform::SerialPortInfo> info)
    : path_(std::move(path)), command_(std::move(command)), device_(std::move(device)), info_(std::move(info)) {}

json PortRecord::Common(const char* event) const {
    json j;
    j["event"] = event;
    j["time"] = platform::UtcTimestamp();
    j["host"] = platform::HostName();
    j["version"] = TAVRELO_VERSION_TEXT;
    j["device"] = device_;
    j["vendorId"] = info_ && info_->vendorId ? json(HexId(*info_->vendorId)) : json(nullptr);
    j["productId"] = info_ && info_->productId ? json(HexId(*info_->productId)) : json(nullptr);
    j["serialNumber"] = info_ && !info_->serialNumber.empty() ? json(info_->serialNumber) : json(nullptr);
    j["command"] = command_;
    // A null written payload leaves the key out of both lines.
    if (!written_.is_null()) j["written"] = written_;
    return j;
}

namespace {

// One line of the record; bytes that are no UTF-8 (a device's name) are
// replaced, so that a line is always valid JSON.
bool Append(const std::string& path, const json& j, bool sync, std::string& why) {
    // The dump is compact, so the JSON never contains a newline of its own, and the appended
    // newline ends the line.
    const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    platform::FileFailure failure;
    if (platform::AppendLine(path, line, sync, failure)) return true;
    why = "cannot write the record: " + failure.text;
    return false;
}

}  // namespace

bool PortRecord::Start(const json& written, std::string& why) {
    // The time and payload are stored even when recording is disabled.
    started_ = std::chrono::steady_clock::now();
    written_ = written;
    if (!Enabled()) return true;
    // The start line is not synced. Only End waits for the disk.
    return Append(path_, Common("start"), false, why);
}

bool PortRecord::End(std::int32_t result, const std::string& resultText, const json& before, const json& after,
                     std::string& why) {
    if (!Enabled()) return true;
    json j = Common("end");
    if (!before.is_null()) j["before"] = before;
    if (!after.is_null()) j["after"] = after;
    j["result"] = result;
    j["resultText"] = resultText;
    // The steady clock is used, so a change of the wall clock does not skew the duration.
    j["durationMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
    return Append(path_, j, true, why);
}

}  // namespace tavrelo::adapter
