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

const char* ParityName(Parity p) {
    switch (p) {
        case Parity::None: return "none";
        case Parity::Even: return "even";
        case Parity::Odd: return "odd";
    }
    return "none";
}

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

// A number within `lo`..`hi` as the window's fields take it: held in single
// precision, then rounded halves to even.
std::int64_t Number(const json& j, const char* key, double lo, double hi) {
    const json& v = j.at(key);
    if (!v.is_number())
        throw ProfileError(std::string("\"") + key + "\" must be a number from " + std::to_string(static_cast<int>(lo)) +
                           " to " + std::to_string(static_cast<int>(hi)));
    const double d = v.get<double>();
    const float single = static_cast<float>(d);
    if (!std::isfinite(d) || !(single >= lo && single <= hi))
        throw ProfileError(std::string("\"") + key + "\" must lie between " + std::to_string(static_cast<int>(lo)) +
                           " and " + std::to_string(static_cast<int>(hi)) + ", not " + v.dump());
    return RoundHalfEven(single);
}

}  // namespace

json SettingsJson(const AdapterSettings& s) {
    json j;
    j["mode"] = s.master ? "master" : "slave";
    j["address"] = s.address;
    j["rate"] = s.rateIndex >= 0 ? json(s.rate) : json(nullptr);
    j["parity"] = s.parity ? json(ParityName(*s.parity)) : json(nullptr);
    j["stopBits"] = s.stopBits;
    j["monitorTimeout"] = s.monitorSeconds;
    return j;
}

std::string ProfileText(const AdapterSettings& settings) {
    json j = SettingsJson(settings);
    j["format"] = kFormat;
    j["version"] = kVersion;
    return j.dump(2) + "\n";
}

Profile ParseProfile(const std::string& text) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::parse_error& e) {
        // The parser's own message, less its preamble, with where it stopped.
        std::string why = e.what();
        if (const auto colon = why.rfind(": "); colon != std::string::npos) why = why.substr(colon + 2);
        throw ProfileError("not JSON at " + Where(text, e.byte > 0 ? e.byte - 1 : 0) + ": " + why);
    }
    if (!j.is_object()) throw ProfileError("a profile is a JSON object, not " + std::string(j.type_name()));

    static const std::set<std::string> kKeys = {"format",   "version", "mode",     "address",
                                                "rate",     "parity",  "stopBits", "monitorTimeout"};
    for (const auto& [key, value] : j.items())
        if (!kKeys.count(key)) throw ProfileError("unknown key \"" + key + "\"");
    if (!j.contains("format")) throw ProfileError("\"format\" is missing: a profile says \"format\": \"" + std::string(kFormat) + "\"");
    if (j["format"] != kFormat) throw ProfileError("\"format\" must be \"" + std::string(kFormat) + "\", not " + j["format"].dump());
    if (!j.contains("version")) throw ProfileError("\"version\" is missing");
    if (!j["version"].is_number_integer() || j["version"].get<long long>() != kVersion)
        throw ProfileError("\"version\" " + j["version"].dump() + " is not one this tool reads (it reads 1)");

    Profile p;
    if (j.contains("mode")) {
        const json& mode = j["mode"];
        if (mode != "master" && mode != "slave") throw ProfileError("\"mode\" must be \"master\" or \"slave\", not " + mode.dump());
        p.master = mode == "master";
        if (!*p.master) {
            if (!j.contains("address") || j["address"].is_null()) throw ProfileError("a slave needs an \"address\"");
            p.address = static_cast<int>(Number(j, "address", 0, kMaxSlaveAddress));
        } else if (j.contains("address") && !j["address"].is_null()) {
            Number(j, "address", 0, 255);  // kept by saved profiles; a master has no use for it
        }
    } else if (j.contains("address")) {
        throw ProfileError("\"address\" needs \"mode\": \"slave\"");
    }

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
        u.rateIndex = r > 0 && r <= 115200 ? RateIndex(static_cast<std::uint32_t>(r)) : -1;
        if (u.rateIndex < 0)
            throw ProfileError("\"rate\" must be one of 1200 2400 4800 9600 14400 19200 28800 38400 57600 76800 115200, not " +
                               rate.dump());
        const json& parity = j["parity"];
        if (parity == "none")
            u.parity = Parity::None;
        else if (parity == "even")
            u.parity = Parity::Even;
        else if (parity == "odd")
            u.parity = Parity::Odd;
        else
            throw ProfileError("\"parity\" must be \"none\", \"even\" or \"odd\", not " + parity.dump());
        if (!j["stopBits"].is_number_integer() || (j["stopBits"] != 1 && j["stopBits"] != 2))
            throw ProfileError("\"stopBits\" must be 1 or 2, not " + j["stopBits"].dump());
        u.stopBits = j["stopBits"].get<int>();
        if (u.stopBits == 2 && u.parity != Parity::None) throw ProfileError("two stop bits take no parity (\"parity\": \"none\")");
        p.uart = u;
    }

    if (j.contains("monitorTimeout")) p.monitorSeconds = Number(j, "monitorTimeout", 0, kMaxMonitorSeconds);
    return p;
}

std::int32_t ApplyProfile(const Profile& p) {
    std::int32_t result = kResultOk;
    if (p.master) result = ProgramMode(*p.master, p.address.value_or(0));
    if (result == kResultOk && p.uart) result = ProgramUart(p.uart->rateIndex, p.uart->stopBits, p.uart->parity);
    if (result == kResultOk && p.monitorSeconds) result = ProgramMonitor(*p.monitorSeconds);
    return result;
}

std::vector<std::string> Differences(const Profile& p, const AdapterSettings& found) {
    std::vector<std::string> out;
    auto differ = [&](const char* key, const std::string& wanted, const std::string& got) {
        if (wanted != got) out.push_back(std::string(key) + ": wanted " + wanted + ", found " + got);
    };
    if (p.master) {
        differ("mode", *p.master ? "master" : "slave", found.master ? "master" : "slave");
        if (p.address) differ("address", std::to_string(*p.address), std::to_string(found.address));
    }
    if (p.uart) {
        differ("rate", std::to_string(kRates[static_cast<std::size_t>(p.uart->rateIndex)]),
               found.rateIndex >= 0 ? std::to_string(found.rate) : "no rate");
        differ("parity", ParityName(p.uart->parity), found.parity ? ParityName(*found.parity) : "no parity");
        differ("stopBits", std::to_string(p.uart->stopBits), std::to_string(found.stopBits));
    }
    if (p.monitorSeconds) differ("monitorTimeout", std::to_string(*p.monitorSeconds), std::to_string(found.monitorSeconds));
    return out;
}

}  // namespace tavrelo::cli
