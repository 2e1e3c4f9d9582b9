/*
 * Runs the adapter's configuration commands as short, fixed sequences of single-register Modbus
 * requests to unit 0, and turns their result codes into text for the user. Every request goes
 * through WriteValue or ReadValue, which first ask the StopCheck installed by SetStopCheck, so a
 * stop takes effect between two requests. Each command chains its requests so that the first
 * non-zero result ends the sequence and is returned. DescribeFailure builds a FailureMessage from
 * ResultText, from the port's open-failure notes for link failures, and, for the tool, from a line
 * naming the device and a suggested next step.
 */
#include "adapter/Commands.h"

#include "modbus/ModbusProcs.h"

namespace tavrelo::adapter {

namespace {

constexpr std::uint8_t kUnit = 0;

// One process-wide pointer, read before every request by whichever thread runs a command; null
// means a command is never stopped.
StopCheck gStopCheck = nullptr;

bool StopAsked() { return gStopCheck && gStopCheck(); }

// Each register's value lives in a 32-bit local whose lowest two bytes go
// out low byte first, so v = D0 + 256 x D1 on the wire.
std::int32_t WriteValue(std::uint16_t reg, std::uint32_t local) {
    // Because this check comes before each request, a stop asked after ProgramUart's first write
    // makes the second write return kResultStopped, and the third is then skipped.
    if (StopAsked()) return kResultStopped;
    // Only the low 16 bits are sent, so a local of 0x12345 goes out as 0x2345.
    const auto bytes = BytesFromValue(static_cast<std::uint16_t>(local & 0xFFFF));
    return WriteRegisters(kUnit, bytes.data(), reg, 1, 2);
}

std::int32_t ReadValue(std::uint16_t reg, std::uint16_t& value) {
    if (StopAsked()) return kResultStopped;
    std::uint8_t bytes[2] = {0, 0};
    const std::int32_t result = ReadRegisters(kUnit, bytes, reg, 1);
    // The caller's slot keeps its old value unless the read succeeded.
    if (result == kResultOk) value = ValueFromBytes(bytes[0], bytes[1]);
    return result;
}

}  // namespace

void SetStopCheck(StopCheck check) { gStopCheck = check; }

ReadOutcome ReadSettings() {
    ReadOutcome out;
    // These pointers must follow kRegisters entry for entry, since the loop pairs them by index.
    std::uint16_t* const slots[] = {&out.values.mode,        &out.values.address,   &out.values.rateCode,
                                    &out.values.frameFormat, &out.values.charTimer, &out.values.monitor};
    for (std::size_t i = 0; i < kRegisters.size(); ++i) {
        out.result = ReadValue(kRegisters[i], *slots[i]);
        // On failure the result is returned with the values read so far and default settings,
        // which the header marks as not valid.
        if (out.result != kResultOk) return out;
    }
    // Decoding happens only after all six reads succeeded.
    out.settings = Decode(out.values);
    return out;
}

std::int32_t ProgramMode(bool master, std::int64_t address) {
    std::int32_t result = WriteValue(kRegMode, master ? kModeMaster : kModeSlave);
    // The address goes out only in slave mode, and only its low byte is kept: 300 becomes 44. In
    // master mode, only the mode register is written.
    if (!master && result == kResultOk) result = WriteValue(kRegAddress, static_cast<std::uint32_t>(address & 0xFF));
    return result;
}

std::int32_t ProgramUart(int rateIndex, int stopBits, Parity parity) {
    // The index is checked before anything is sent, so a bad index writes no register.
    if (rateIndex < 0 || rateIndex >= static_cast<int>(kRates.size())) return kResultIllegalParameter;
    const std::uint32_t rate = kRates[static_cast<std::size_t>(rateIndex)];
    // The rate code, frame format and character timer are written in this order, and each write is
    // attempted only while every earlier one returned kResultOk.
    std::int32_t result = WriteValue(kRegRateCode, *RateCode(rate));
    if (result == kResultOk) result = WriteValue(kRegFrameFormat, FrameFormat(stopBits, parity));
    if (result == kResultOk) result = WriteValue(kRegCharTimer, CharacterTimer(rate));
    return result;
}

std::int32_t ProgramMonitor(std::int64_t seconds) { return WriteValue(kRegMonitor, MonitorTicks(seconds)); }

std::string ResultText(std::int32_t code) {
    // Codes 1 to 8 are the standard Modbus exception codes a device returns. Negative codes come
    // from the link or from a stop. Any other code falls to the default, so 42 gives "42 Unknown
    // Error Code".
    switch (code) {
        case 0: return "OK";
        case 1: return "Ex 01 ILLEGAL FUNCTION";
        case 2: return "Ex 02 ILLEGAL DATA ADDRESS";
        case 3: return "Ex 03 ILLEGAL DATA VALUE";
        case 4: return "Ex 04 SLAVE DEVICE FAILURE";
        case 5: return "Ex 05 ACKNOWLEDGE";
        case 6: return "Ex 06 SLAVE DEVICE BUSY";
        case 7: return "Ex 07 NEGATIVE ACKNOWLEDGE";
        case 8: return "Ex 08 MEMORY PARITY ERROR";
        case kResultIllegalParameter: return "Illegal Parameter";
        case kResultCrcError: return "Frame CRC Error";
        case kResultShortResponse: return "COM I/O Error";
        case kResultInvalidResponse: return "Invalid Response: Exception Code 0";
        case kResultMismatch: return "Invalid Response";
        case kResultLineBusy: return "Line Busy";
        case kResultStopped: return "Stopped";
        default: return std::to_string(code) + " Unknown Error Code";
    }
}

std::vector<std::string> FailureMessage::Lines() const {
    // The result always comes first, then every why line, then every next line.
    std::vector<std::string> lines{result};
    lines.insert(lines.end(), why.begin(), why.end());
    lines.insert(lines.end(), next.begin(), next.end());
    return lines;
}

std::string FailureMessage::Text() const {
    std::string text;
    // A newline is put between lines but not after the last, so a message with only the result
    // "OK" gives "OK".
    for (const auto& line : Lines()) text += (text.empty() ? "" : "\n") + line;
    return text;
}

namespace {

// What the tool says of the device a link failure happened on, where the
// open failure has not named it already.
std::string WhatHappenedOn(std::int32_t code, const std::string& device) {
    // Positive codes are exceptions the device sent back, so it is said to have refused the
    // request. Zero and any other negative code name the device only.
    switch (code) {
        case kResultShortResponse: return "no answer, or one cut short, from " + device;
        case kResultCrcError: return "an answer with a bad checksum from " + device;
        case kResultMismatch:
        case kResultInvalidResponse: return "an answer from " + device + " that does not answer the request";
        case kResultLineBusy: return device + " never fell quiet for 3.5 characters";
        default: return code > 0 ? "the adapter on " + device + " refused the request" : "on " + device;
    }
}

}  // namespace

FailureMessage DescribeFailure(std::int32_t code, const TComPort* port, Audience audience) {
    FailureMessage m;
    m.result = ResultText(code);
    // This is false when there is no port, so a null port is never treated as one that failed to
    // open.
    const bool notOpen = port && port->Handle == platform::kInvalidSerialHandle;
    // Port diagnostics are added only for negative (link) codes, since a positive code means the
    // device answered.
    if (code < 0 && port) {
        if (const std::string why = OpenFailureText(*port); !why.empty()) m.why.push_back(why);
        for (const auto& note : PortNotes(*port)) m.why.push_back(note);
    }
    if (audience == Audience::Window) {
        // The window stops here, adding its search hint only for a link failure on a port that did
        // not open or did not answer.
        if (code < 0 && (notOpen || code == kResultShortResponse)) m.next.push_back(kFindAdapterHint);
        return m;
    }
    // The tool names the device of every failure, and says what to try.
    const std::string device = port ? (port->DevicePath.empty() ? ComPortName(port->PortNumber) : port->DevicePath) : "";
    // An unopened port is skipped because the open failure already says why, and a stopped command
    // is skipped because nothing failed on the device.
    if (port && !notOpen && code != kResultStopped) m.why.push_back(WhatHappenedOn(code, device));
    const bool network = platform::IsNetworkPath(device);
    // Only the first matching case adds a hint, and network ports are checked first. The notOpen
    // test in the third case also guarantees that port is non-null.
    if (network && notOpen)
        m.next.push_back("check the server's address and port, and that it is running and reachable");
    else if (network && code == kResultShortResponse)
        m.next.push_back("check the adapter's power, its cable to the server, and the server's line settings; a slow "
                         "network may need a longer --net-timeout");
    else if (notOpen && port->OpenFailure.code == platform::SerialErrorCode::NotFound)
        m.next.push_back("see which ports this computer has: tavrelo-cli ports; or find the adapter: tavrelo-cli find");
    else if (!notOpen && code == kResultShortResponse)
        m.next.push_back("check the adapter's power and its cable, and that it is on this port: tavrelo-cli find");
    return m;
}

}  // namespace tavrelo::adapter
