/*
 * Reads and writes the JSON profile that save writes and apply programs. ParseProfile checks the
 * text strictly, in this order: no NUL byte, no duplicate key, only known keys, then the format
 * and the version. It builds a Profile of optional groups: the mode with its address, an
 * all-or-nothing UART group, and the monitor timeout. ApplyProfile programs those groups in order.
 * WrittenJson describes the same groups as JSON, and Differences compares that against settings
 * read back. ProfileText writes settings with the format and version that ParseProfile asks for.
 */
#include "cli/Profile.h"

#include <cmath>
#include <set>

#include "adapter/Commands.h"
#include "modbus/ModbusProcs.h"

namespace tavrelo::cli {

using namespace adapter;
using nlohmann::json;

namespace {

constexpr const char* kFormat = "tavrelo-profile";
constexpr int kVersion = 1;

// The line and column of byte `at` of `text`, both from 1.
std::string Where(const std::string& text, std::size_t at) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// A value as a message quotes it; bytes that are no UTF-8 are replaced.
std::string Shown(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// A number within `lo`..`hi` as the window's fields take it: held in single
// precision, then rounded halves to even.
std::int64_t Number(const json& j, const char* key, double lo, double hi) {
    // at() throws for a missing key, so callers check for the key first. A number given as a
    // string ("5") is refused, not converted.
    const json& v = j.at(key);
    if (!v.is_number())
        throw ProfileError(std::string("\"") + key + "\" must be a number from " + std::to_string(static_cast<int>(lo)) +
                           " to " + std::to_string(static_cast<int>(hi)));
    const auto value = SettingNumber(v.get<double>(), lo, hi);
    if (!value)
        throw ProfileError(std::string("\"") + key + "\" must lie between " + std::to_string(static_cast<int>(lo)) +
                           " and " + std::to_string(static_cast<int>(hi)) + ", not " + Shown(v));
    return *value;
}

// The parser's own message, less its preamble, with where it stopped.
ProfileError ParseFailure(const std::string& text, const json::exception& e, std::size_t byte) {
    std::string why = e.what();
    // Keeps only the text after the last ": ", dropping the parser's preamble.
    if (const auto colon = why.rfind(": "); colon != std::string::npos) why = why.substr(colon + 2);
    // Steps back one from the parser's position to the last byte it read; a position of 0 stays 0
    // rather than wrapping.
    return ProfileError("not JSON at " + Where(text, byte > 0 ? byte - 1 : 0) + ": " + why);
}

}  // namespace

json WrittenJson(const Profile& p) {
    // Only the groups the profile holds appear; a master with no address is written with address
    // 0.
    json j = json::object();
    if (p.master) j.update(ModeJson(*p.master, p.address.value_or(0)));
    if (p.uart) j.update(UartJson(p.uart->rateIndex, p.uart->stopBits, p.uart->parity));
    if (p.monitorSeconds) j.update(MonitorJson(*p.monitorSeconds));
    return j;
}

std::string ProfileText(const AdapterSettings& settings) {
    json j = SettingsJson(settings);
    j["format"] = kFormat;
    j["version"] = kVersion;
    // Pretty-printed with an indent of 2, with the format and version added so that ParseProfile
    // takes the text back.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Profile ParseProfile(const std::string& text) {
    // The parser takes a NUL byte for the end of the text: what follows one
    // would never be looked at.
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        throw ProfileError("not JSON at " + Where(text, nul) + ": a NUL byte");
    // A key given twice would leave only its last value standing, unseen.
    std::vector<std::set<std::string>> keys;  // of each object open at the point
    std::string duplicate;
    // The callback also fires inside nested objects; one key set per open object keeps equal keys
    // in different objects from clashing.
    const json::parser_callback_t noDuplicates = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: keys.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case json::parse_event_t::key:
                // Only the first duplicate is kept, and parsing goes on; it is refused once the
                // parse has finished.
                if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                    duplicate = parsed.get<std::string>();
                break;
            default: break;
        }
        // Returning true keeps every value in the parsed result.
        return true;
    };
    json j;
    try {
        j = json::parse(text, noDuplicates);
    } catch (const json::parse_error& e) {
        throw ParseFailure(text, e, e.byte);
    } catch (const json::exception& e) {
        // A number the parser cannot hold (1e400), and whatever else it refuses.
        throw ProfileError(std::string("not JSON: ") + e.what());
    }
    if (!duplicate.empty()) throw ProfileError("the key \"" + duplicate + "\" is given twice");
    if (!j.is_object()) throw ProfileError("a profile is a JSON object, not " + std::string(j.type_name()));

    static const std::set<std::string> kKeys = {"format",   "version", "mode",     "address",
                                                "rate",     "parity",  "stopBits", "monitorTimeout"};
    // Unknown keys are refused before the format is checked, so a misspelt key is reported first.
    for (const auto& [key, value] : j.items())
        if (!kKeys.count(key)) throw ProfileError("unknown key \"" + key + "\"");
    if (!j.contains("format")) throw ProfileError("\"format\" is missing: a profile says \"format\": \"" + std::string(kFormat) + "\"");
    if (j["format"] != kFormat) throw ProfileError("\"format\" must be \"" + std::string(kFormat) + "\", not " + Shown(j["format"]));
    if (!j.contains("version")) throw ProfileError("\"version\" is missing");
    // The version must be the integer 1; 1.0 parses as a float and is refused.
    if (!j["version"].is_number_integer() || j["version"].get<long long>() != kVersion)
        throw ProfileError("\"version\" " + Shown(j["version"]) + " is not one this tool reads (it reads 1)");

    Profile p;
    if (j.contains("mode")) {
        const json& mode = j["mode"];
        // A value that is not one of the two strings, a number included, is refused.
        if (mode != "master" && mode != "slave") throw ProfileError("\"mode\" must be \"master\" or \"slave\", not " + Shown(mode));
        p.master = mode == "master";
        if (!*p.master) {
            // A null address counts as a missing one.
            if (!j.contains("address") || j["address"].is_null()) throw ProfileError("a slave needs an \"address\"");
            p.address = static_cast<int>(Number(j, "address", 0, kMaxSlaveAddress));
        } else if (j.contains("address") && !j["address"].is_null()) {
            // The range is still checked, so 300 is refused, but p.address stays empty.
            Number(j, "address", 0, 255);  // kept by saved profiles; a master has no use for it
        }
    } else if (j.contains("address")) {
        throw ProfileError("\"address\" needs \"mode\": \"slave\"");
    }

    // Any one of the three keys asks for all three.
    const bool anyUart = j.contains("rate") || j.contains("parity") || j.contains("stopBits");
    if (anyUart) {
        for (const char* key : {"rate", "parity", "stopBits"})
            if (!j.contains(key)) throw ProfileError(std::string("the UART group needs \"") + key + "\" too");
        if (j["rate"].is_null())
            throw ProfileError("\"rate\" is null: the profile was saved from an adapter with no valid rate, so its UART "
                               "group cannot be programmed (remove rate, parity and stopBits to leave the UART as it is)");
        if (j["parity"].is_null())
            throw ProfileError("\"parity\" is null: the profile was saved from an adapter with no valid parity, so its "
                               "UART group cannot be programmed (remove rate, parity and stopBits to leave the UART as it is)");
        Profile::Uart u;
        const json& rate = j["rate"];
        const long long r = rate.is_number_integer() ? rate.get<long long>() : -1;
        // A rate that is not an integer becomes -1. The range test before the cast keeps negative
        // or huge values from wrapping, and a value RateIndex maps below 0 is refused.
        u.rateIndex = r > 0 && r <= 115200 ? RateIndex(static_cast<std::uint32_t>(r)) : -1;
        if (u.rateIndex < 0)
            throw ProfileError("\"rate\" must be one of " + RateList() + ", not " + Shown(rate));
        const json& parity = j["parity"];
        const auto named = parity.is_string() ? ParityFromName(parity.get<std::string>()) : std::nullopt;
        if (!named) throw ProfileError("\"parity\" must be \"none\", \"even\" or \"odd\", not " + Shown(parity));
        u.parity = *named;
        // The check is on the type as well as the value, so 2.0 is refused.
        if (!j["stopBits"].is_number_integer() || (j["stopBits"] != 1 && j["stopBits"] != 2))
            throw ProfileError("\"stopBits\" must be 1 or 2, not " + Shown(j["stopBits"]));
        u.stopBits = j["stopBits"].get<int>();
        if (u.stopBits == 2 && u.parity != Parity::None) throw ProfileError("two stop bits take no parity (\"parity\": \"none\")");
        p.uart = u;
    }

    if (j.contains("monitorTimeout")) p.monitorSeconds = Number(j, "monitorTimeout", 0, kMaxMonitorSeconds);
    return p;
}

// Programs the mode, then the UART, then the monitor, stopping at the first result that is not
// kResultOk and returning it. An empty profile programs nothing and returns kResultOk.
std::int32_t ApplyProfile(const Profile& p) {
    std::int32_t result = kResultOk;
    if (p.master) result = ProgramMode(*p.master, p.address.value_or(0));
    if (result == kResultOk && p.uart) result = ProgramUart(p.uart->rateIndex, p.uart->stopBits, p.uart->parity);
    if (result == kResultOk && p.monitorSeconds) result = ProgramMonitor(*p.monitorSeconds);
    return result;
}

std::string Difference::Text() const {
    auto shown = [this](const json& v) {
        // A null shows as "no <key>", and stopBits as "stop bits": "rate: wanted 9600, found no
        // rate".
        if (v.is_null()) return "no " + std::string(key == "stopBits" ? "stop bits" : key);
        return v.is_string() ? v.get<std::string>() : Shown(v);
    };
    return key + ": wanted " + shown(wanted) + ", found " + shown(found);
}

std::vector<Difference> Differences(const Profile& p, const AdapterSettings& found) {
    // What was written against what was read, key by key.
    const json wanted = WrittenJson(p), got = SettingsJson(found);
    std::vector<Difference> out;
    // Only the keys the profile writes are compared; a profile holding only monitorTimeout checks
    // just that key.
    for (const char* key : {"mode", "address", "rate", "parity", "stopBits", "monitorTimeout"})
        if (wanted.contains(key) && wanted[key] != got[key]) out.push_back({key, wanted[key], got[key]});
    return out;
}

}  // namespace tavrelo::cli
