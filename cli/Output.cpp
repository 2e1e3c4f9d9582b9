/*
 * Turns the tool's results into text lines and JSON on the streams it is given. Printable escapes
 * control bytes so that names and descriptions stay on one line, and JsonText replaces bytes that
 * are not UTF-8, so output never fails. RunReport takes each PortOutcome through Add in port
 * order; over many ports in text mode it prints each one as it arrives. Finish then prints a
 * summary, a JSON array, or, for a single port, the failure on the error stream and the settings
 * or JSON on the output, and it works out the exit status. ReportFound prints what find found and
 * counts the adapters.
 */
#include "cli/Output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/Profile.h"
#include "platform/SerialDevice.h"

namespace tavrelo::cli {

using namespace adapter;
using nlohmann::json;

namespace {

// A port's line and the lines under it, for a run over many ports.
void PrintOutcomeLines(std::ostream& out, const Options& o, const PortOutcome& r) {
    // Only an outcome that ran has a time; 1.234 s is printed as "  1.23 s".
    std::string line = r.device + "  " + r.result;
    if (r.ran) {
        char took[32];
        std::snprintf(took, sizeof took, "  %.2f s", r.seconds);
        line += took;
    }
    // Only a successful read or save adds to the line, and a successful read is expected to carry
    // settings.
    if (r.ok && o.command == Command::Read) line += "  " + SettingsLine(*r.settings);
    if (r.ok && o.command == Command::Save) line += "  " + r.file;
    out << Printable(line) << "\n";
    // The further lines are indented four spaces under the port's line: differences first, then
    // why, then next.
    for (const auto& d : r.differences) out << "    " << Printable(d.Text()) << "\n";
    for (const auto& d : r.why) out << "    " << Printable(d) << "\n";
    for (const auto& d : r.next) out << "    " << Printable(d) << "\n";
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The cast matters because char may be signed, and then a byte from 0x80 up would be
        // negative and wrongly escaped. Bytes from 0x80 up pass unchanged, so UTF-8 sequences
        // survive; only bytes below 0x20 and DEL are escaped.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) {
            out += c;
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char hex[8];
                // An ESC byte becomes "\x1b". Five bytes with the NUL fit the eight of the buffer.
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                out += hex;
            }
        }
    }
    return out;
}

// No ensure_ascii, so UTF-8 stays as it is; the default indent of -1 gives one compact line.
std::string JsonText(const json& j, int indent) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }

std::string PortLine(const platform::SerialPortInfo& p) {
    std::string line = p.device + "  " + p.description;
    std::vector<std::string> details;
    // A vendor ID with no product ID shows the product as HexId(0).
    if (p.vendorId) details.push_back("USB " + HexId(*p.vendorId) + ":" + HexId(p.productId.value_or(0)));
    if (!p.serialNumber.empty()) details.push_back("serial " + p.serialNumber);
    if (!p.stableLink.empty()) details.push_back(p.stableLink);
    // The first detail opens the bracket and the others follow after commas, as "  [USB ...:...,
    // serial 123]".
    for (std::size_t i = 0; i < details.size(); ++i) line += (i ? ", " : "  [") + details[i];
    if (!details.empty()) line += "]";
    return line;
}

json PortsJson(const std::vector<platform::SerialPortInfo>& ports) {
    json list = json::array();
    // An empty string becomes null, so a reader need not tell empty apart from absent.
    auto orNull = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
    for (const auto& p : ports) {
        json j;
        j["device"] = p.device;
        j["description"] = p.description;
        j["stableLink"] = orNull(p.stableLink);
        j["vendorId"] = p.vendorId ? json(HexId(*p.vendorId)) : json(nullptr);
        j["productId"] = p.productId ? json(HexId(*p.productId)) : json(nullptr);
        j["serialNumber"] = orNull(p.serialNumber);
        j["manufacturer"] = orNull(p.manufacturer);
        j["product"] = orNull(p.product);
        list.push_back(j);
    }
    return list;
}

void PrintSettings(std::ostream& out, const AdapterSettings& s) {
    // A rate is shown only for a valid rate index, and parity only when it is known.
    out << "mode: " << (s.master ? "master" : "slave") << "\n"
        << "address: " << s.address << "\n"
        << "rate: " << (s.rateIndex >= 0 ? std::to_string(s.rate) : std::string("no rate")) << "\n"
        << "parity: " << (s.parity ? ParityName(*s.parity) : "no parity") << "\n"
        << "stop bits: " << s.stopBits << "\n"
        << "monitor timeout: " << s.monitorSeconds << " s\n";
}

std::string SettingsLine(const AdapterSettings& s) {
    const json j = SettingsJson(s);
    std::string line;
    // The keys come in a fixed order. Strings print without quotes, and anything else prints as
    // its JSON text, so a null value reads "key=null".
    for (const char* key : {"mode", "address", "rate", "parity", "stopBits", "monitorTimeout"})
        line += std::string(line.empty() ? "" : " ") + key + "=" +
                (j[key].is_string() ? j[key].get<std::string>() : JsonText(j[key]));
    return line;
}

json OutcomeJson(const PortOutcome& o) {
    json j;
    j["device"] = o.device;
    j["ok"] = o.ok;
    j["result"] = o.result;
    // An outcome that never ran gets only device, ok and result.
    if (!o.ran) return j;
    // Rounded to milliseconds: 1.23456 becomes 1.235.
    j["seconds"] = std::round(o.seconds * 1000) / 1000;
    if (o.settings) j["settings"] = SettingsJson(*o.settings);
    if (!o.differences.empty()) {
        json list = json::array();
        for (const auto& d : o.differences) list.push_back({{"key", d.key}, {"wanted", d.wanted}, {"found", d.found}});
        j["differences"] = list;
    }
    if (!o.file.empty()) j["file"] = o.file;
    if (!o.written.is_null()) j["written"] = o.written;
    if (!o.ok) {
        // The failure message's lines, each as what it is.
        j["error"] = o.result;
        j["why"] = o.why;
        j["next"] = o.next;
    }
    return j;
}

std::size_t ReportFound(const std::vector<FoundPort>& found, bool asJson, std::ostream& out) {
    // The count of adapters is returned in the JSON form and the text form alike.
    const auto adapters = static_cast<std::size_t>(std::count_if(
        found.begin(), found.end(), [](const FoundPort& f) { return f.probe.outcome == ProbeOutcome::Adapter; }));
    if (asJson) {
        json list = json::array();
        auto orNull = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
        for (const auto& f : found) {
            json j;
            j["device"] = f.device;
            j["com"] = orNull(f.com);
            j["description"] = f.info ? json(f.info->description) : json(nullptr);
            j["outcome"] = ProbeOutcomeName(f.probe.outcome);
            if (f.probe.settings) j["settings"] = SettingsJson(*f.probe.settings);
            // The raw reply and why are kept only for a port that answered but is no adapter. When
            // both texts are set, probe.reason, set next, replaces why under "reason".
            if (f.probe.outcome == ProbeOutcome::NotAdapter) {
                j["reply"] = HexBytes(f.probe.reply);
                if (!f.probe.why.empty()) j["reason"] = f.probe.why;
            }
            if (!f.probe.reason.empty()) j["reason"] = f.probe.reason;
            j["vendorId"] = f.info && f.info->vendorId ? json(HexId(*f.info->vendorId)) : json(nullptr);
            j["productId"] = f.info && f.info->productId ? json(HexId(*f.info->productId)) : json(nullptr);
            j["serialNumber"] = f.info ? orNull(f.info->serialNumber) : json(nullptr);
            j["seconds"] = std::round(f.probe.seconds * 1000) / 1000;
            list.push_back(j);
        }
        out << JsonText(list) << "\n";
        return adapters;
    }
    for (const auto& f : found) {
        // "COM1 (COM1)" says nothing: the COMn is named where it stands for another device.
        const bool itself = f.com.empty() || platform::DeviceKey(f.com) == platform::DeviceKey(f.device);
        std::string line = f.device + (itself ? "" : " (" + f.com + ")");
        if (f.info && !f.info->description.empty()) line += "  " + f.info->description;
        out << Printable(line + "  " + ProbeText(f.probe)) << "\n";
    }
    // For example "no adapter on 1 port" or "2 adapters on 5 ports".
    out << (adapters == 0 ? std::string("no adapter") : std::to_string(adapters) + (adapters == 1 ? " adapter" : " adapters"))
        << " on " << found.size() << (found.size() == 1 ? " port" : " ports") << "\n";
    return adapters;
}

// Only a reference to the options is kept, so they must outlive the report.
RunReport::RunReport(const Options& options, std::size_t ports, std::ostream& out, std::ostream& err)
    : o_(options), ports_(ports), out_(out), err_(err) {}

void RunReport::Add(PortOutcome outcome) {
    outcomes_.push_back(std::move(outcome));
    // A single port, or JSON, waits for Finish. The flush lets a long run show its progress line
    // by line.
    if (ports_ > 1 && !o_.json) {
        PrintOutcomeLines(out_, o_, outcomes_.back());
        out_.flush();
    }
}

int RunReport::Finish(int stopSignal) {
    // A port that ran and failed and a port that never ran each make the status 1.
    const auto failed = static_cast<std::size_t>(
        std::count_if(outcomes_.begin(), outcomes_.end(), [](const PortOutcome& r) { return r.ran && !r.ok; }));
    const auto notRun = static_cast<std::size_t>(
        std::count_if(outcomes_.begin(), outcomes_.end(), [](const PortOutcome& r) { return !r.ran; }));
    int status = failed == 0 && notRun == 0 ? kExitOk : kExitFailed;

    // The single-port form needs its one outcome. A single port stopped before its turn falls
    // through to the general forms: "[]" in JSON, or "0 ports: 0 done, 0 failed" in text.
    if (ports_ == 1 && outcomes_.size() == 1) {
        const PortOutcome& r = outcomes_.front();
        if (!r.ok) {
            // Told on standard error for a person, whatever goes to the output.
            err_ << Printable(r.result) << "\n";
            for (const auto& d : r.differences) err_ << Printable(d.Text()) << "\n";
            for (const auto& d : r.why) err_ << Printable(d) << "\n";
            for (const auto& d : r.next) err_ << Printable(d) << "\n";
        }
        if (!o_.json) {
            // On success, text output has something to print only for read; the other commands
            // print nothing on the output.
            if (r.ok && o_.command == Command::Read) PrintSettings(out_, *r.settings);
        } else if (o_.command == Command::Save || o_.command == Command::Apply) {
            // As over many ports: an array, of one.
            out_ << JsonText(json::array({OutcomeJson(r)})) << "\n";
        } else if (r.ok && o_.command == Command::Read) {
            // A successful JSON read prints the settings object itself, with "ok": true added.
            json j = SettingsJson(*r.settings);
            j["ok"] = true;
            out_ << JsonText(j) << "\n";
        } else {
            out_ << JsonText(OutcomeJson(r)) << "\n";
        }
    } else if (o_.json) {
        json list = json::array();
        for (const auto& r : outcomes_) list.push_back(OutcomeJson(r));
        out_ << JsonText(list) << "\n";
    } else {
        // The three counts never overlap, so the subtraction cannot go below zero: 5 outcomes with
        // 1 failed and 1 not run print "5 ports: 3 done, 1 failed, 1 not run".
        out_ << outcomes_.size() << " ports: " << outcomes_.size() - failed - notRun << " done, " << failed << " failed";
        if (notRun) out_ << ", " << notRun << " not run";
        out_ << "\n";
    }
    // A stop signal overrides the status after the outcomes are printed; signal 2 gives 130.
    if (stopSignal != 0) {
        err_ << "tavrelo-cli: stopped by signal " << stopSignal << "\n";
        status = 128 + stopSignal;
    }
    return status;
}

}  // namespace tavrelo::cli
