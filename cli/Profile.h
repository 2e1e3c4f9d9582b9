// Profiles: an adapter's settings as a JSON file, saved from one adapter and
// applied to others. A profile holds the keys of `read --json` (mode,
// address, rate, parity, stopBits, monitorTimeout) with "format":
// "tavrelo-profile" and "version": 1. Applying one programs each group whose
// keys it holds: the mode group, the UART group, the monitor time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapter/Record.h"
#include "adapter/RegisterMap.h"

namespace tavrelo::cli {

// A profile that cannot be applied as it stands: the message names the key,
// or the line and column of a JSON error.
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Profile {
    std::optional<bool> master;        // the mode group, when present
    std::optional<int> address;        // with a slave only
    struct Uart {
        int rateIndex = -1;
        int stopBits = 1;
        adapter::Parity parity = adapter::Parity::None;
    };
    std::optional<Uart> uart;          // the UART group, when present
    std::optional<std::int64_t> monitorSeconds;
};

using adapter::SettingsJson;

// What the profile writes, with the keys of SettingsJson (for the record).
nlohmann::json WrittenJson(const Profile& profile);

// The settings as a profile file's text, with its format and version.
std::string ProfileText(const adapter::AdapterSettings& settings);

// Reads and checks a profile in full. Throws ProfileError for malformed JSON
// (with its line and column), a missing or other format or version, an
// unknown key, a value out of range, a UART group with a key missing or a
// rate or parity that is null, two stop bits with parity, a slave without an
// address, or an address without a mode.
Profile ParseProfile(const std::string& text);

// Programs the profile's groups on CurrentPort: the mode, then the UART,
// then the monitor time-out, each only when the profile holds it. Returns
// the first non-zero result, or 0.
std::int32_t ApplyProfile(const Profile& profile);

// One key the adapter holds otherwise than the profile sets it, with the
// values as a profile and `read --json` write them.
struct Difference {
    std::string key;
    nlohmann::json wanted, found;
    // "rate: wanted 19200, found 9600".
    std::string Text() const;
};

// How `found` differs from what `profile` sets, key by key in the order of
// the groups. Empty when it holds all of it.
std::vector<Difference> Differences(const Profile& profile, const adapter::AdapterSettings& found);

}  // namespace tavrelo::cli
