// The record of every command on a port, for a bench where adapters are
// prepared in numbers: one JSON line appended to a file as the command
// starts on the port (before its first byte is sent) and one as it ends,
// so that every attempt is on record, even one whose process was killed.
//
// A line holds "event" ("start" or "end"), "time" (UTC), "host",
// "version", "device", "vendorId", "productId" and "serialNumber" where
// the port list knows them, "command"; "written" where the command writes;
// and on the end line "before" (the settings read before an apply),
// "after" (the settings read back), "result" (the code), "resultText" and
// "durationMs".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "adapter/RegisterMap.h"
#include "platform/SerialPorts.h"

namespace tavrelo::adapter {

// The settings as `read --json` prints them: mode, address, rate, parity,
// stopBits, monitorTimeout, null where the adapter holds no valid rate or
// parity.
nlohmann::json SettingsJson(const AdapterSettings& settings);

// What each Program command writes, with the keys of SettingsJson.
nlohmann::json ModeJson(bool master, std::int64_t address);
nlohmann::json UartJson(int rateIndex, int stopBits, Parity parity);
nlohmann::json MonitorJson(std::int64_t seconds);

// A USB vendor or product id as the port list and the record write it: "0403".
std::string HexId(std::uint16_t id);

// What the port list says of the device at `path` (its USB ids and serial
// number), found under whatever name it was given; nothing for a device
// the list does not hold.
std::optional<platform::SerialPortInfo> ListedPort(const std::string& path);
// The same from a port list already at hand.
std::optional<platform::SerialPortInfo> ListedPort(const std::string& path,
                                                   const std::vector<platform::SerialPortInfo>& listed);

// One command's entry on one port.
class PortRecord {
public:
    // A record of `command` ("read", "apply", ...) on `device` in the file
    // at `path`; with an empty path nothing is recorded, and every call
    // succeeds at once.
    PortRecord(std::string path, std::string command, std::string device,
               std::optional<platform::SerialPortInfo> info = std::nullopt);

    bool Enabled() const { return !path_.empty(); }

    // Appends the start line, with `written` (null: the command writes
    // nothing). Call it before the first byte goes to the port. Returns
    // false with the reason in `why` when the line could not be written:
    // then the command should not run, or it would go unrecorded.
    bool Start(const nlohmann::json& written, std::string& why);

    // Appends the end line, which is on the disk when this returns: the
    // result and its text, the settings read before and after (null where
    // not read), and the time since Start. Returns false with the reason in
    // `why`.
    bool End(std::int32_t result, const std::string& resultText, const nlohmann::json& before,
             const nlohmann::json& after, std::string& why);

private:
    nlohmann::json Common(const char* event) const;

    std::string path_, command_, device_;
    std::optional<platform::SerialPortInfo> info_;
    nlohmann::json written_;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace tavrelo::adapter
