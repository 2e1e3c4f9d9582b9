/*
 * Simulates the adapter's Modbus configuration link. FrameAssembler cuts the incoming byte stream
 * into request frames, by length for functions 3 and 16 or by a silence otherwise, and
 * AdapterSimulator::HandleFrame answers each one. Under the mutex, Answer checks CRC, unit and
 * function, then reads or writes a single register in registers_ and saves the state file after
 * each stored write. The reply is then damaged or delayed outside the lock, as the options ask.
 * The free functions parse and format the REG=VALUE text shared by the command line and the state
 * file, so a saved state reads back through ParseRegisters.
 */
#include "sim/AdapterSimulator.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "modbus/ModbusProcs.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace tavrelo::sim {

namespace {

// Requests for any other unit get no reply at all, and every reply carries this unit.
constexpr std::uint8_t kUnit = 0;

// Only the six even addresses F000, F002 … F00A exist; F001 or F00C, for example, are refused.
bool IsAdapterRegister(std::uint16_t reg) { return reg >= 0xF000 && reg <= 0xF00A && (reg & 1) == 0; }

// Appends the CRC high byte first, the order CrcMatches checks.
Bytes WithCrc(Bytes frame) {
    const std::uint16_t crc = FrameCrc(frame.data(), static_cast<std::int32_t>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return frame;
}

// A frame under four bytes cannot hold a unit, a function and a CRC, so it never matches.
bool CrcMatches(const Bytes& frame) {
    if (frame.size() < 4) return false;
    const auto n = static_cast<std::int32_t>(frame.size() - 2);
    const std::uint16_t crc = FrameCrc(frame.data(), n);
    return frame[frame.size() - 2] == (crc >> 8) && frame[frame.size() - 1] == (crc & 0xFF);
}

Bytes ExceptionReply(std::uint8_t function, std::uint8_t code) {
    return WithCrc({kUnit, static_cast<std::uint8_t>(function | 0x80), code});
}

// The 0x prefix is stripped only when something follows it, so "0x" alone is refused; with
// maxDigits 4 the result always fits 16 bits.
unsigned long ParseHex(const std::string& text, std::size_t maxDigits, const std::string& what) {
    std::string t = text;
    if (t.size() > 2 && (t.compare(0, 2, "0x") == 0 || t.compare(0, 2, "0X") == 0)) t = t.substr(2);
    if (t.empty() || t.size() > maxDigits || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::invalid_argument("not a hexadecimal " + what + ": " + text);
    return std::stoul(t, nullptr, 16);
}

}  // namespace

std::map<std::uint16_t, RegisterBytes> FactoryRegisters() {
    return {
        {0xF000, {0x4D, 0x00}},  // master
        {0xF002, {0x01, 0x00}},  // address 1
        {0xF004, {0x17, 0x00}},  // rate code 23: 9600 bit/s
        {0xF006, {0x00, 0x00}},  // no parity, one stop bit
        {0xF008, {0xF8, 0xFE}},  // character timer for 9600 bit/s
        {0xF00A, {0x8D, 0x00}},  // 141 ticks of 71 ms: 10 s
    };
}

std::uint16_t ParseRegister(const std::string& text) {
    const auto reg = static_cast<std::uint16_t>(ParseHex(text, 4, "register"));
    if (!IsAdapterRegister(reg)) throw std::invalid_argument("no such register: " + text);
    return reg;
}

std::map<std::uint16_t, RegisterBytes> ParseRegisters(const std::string& text) {
    std::map<std::uint16_t, RegisterBytes> regs;
    // Items are separated by commas on the command line and by line ends in
    // the state file.
    std::string items = text;
    for (char& c : items)
        if (c == '\n' || c == '\r') c = ',';
    std::stringstream in(items);
    std::string item;
    while (std::getline(in, item, ',')) {
        while (!item.empty() && item.back() == ' ') item.pop_back();
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        // Blank items, such as the empty one after the state file's last line end, are skipped.
        if (item.empty()) continue;
        const auto eq = item.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("expected REG=VALUE: " + item);
        const std::uint16_t reg = ParseRegister(item.substr(0, eq));
        const std::string value = item.substr(eq + 1);
        // The value must be four characters: "4D00" gives D0 = 0x4D and D1 = 0x00.
        if (value.size() != 4) throw std::invalid_argument("expected two bytes in hex: " + item);
        const auto v = ParseHex(value, 4, "value");
        // A later item for the same register overwrites an earlier one.
        regs[reg] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
    }
    return regs;
}

std::string FormatRegisters(const std::map<std::uint16_t, RegisterBytes>& regs) {
    std::string out;
    char line[32];
    for (const auto& [reg, b] : regs) {
        // Upper-case hex, one line per register in ascending order, the form ParseRegisters reads
        // back.
        std::snprintf(line, sizeof line, "%04X=%02X%02X\n", reg, b[0], b[1]);
        out += line;
    }
    return out;
}

std::pair<std::uint16_t, std::uint8_t> ParseException(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) throw std::invalid_argument("expected REG=CODE: " + text);
    const std::uint16_t reg = ParseRegister(text.substr(0, eq));
    const std::string code = text.substr(eq + 1);
    // At most three decimal digits reach stoi, so it cannot overflow; 256 to 999 are refused here.
    if (code.empty() || code.size() > 3 || code.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(code) > 255)
        throw std::invalid_argument("expected an exception code 0..255: " + text);
    return {reg, static_cast<std::uint8_t>(std::stoi(code))};
}

std::string Hex(const Bytes& bytes) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

AdapterSimulator::AdapterSimulator(SimOptions options) : options_(std::move(options)), registers_(FactoryRegisters()) {
    if (!options_.statePath.empty()) {
        std::string text;
        platform::FileFailure failure;
        // A missing state file is not an error: the factory values stand, and SaveState below
        // creates the file.
        if (platform::ReadRegularFile(options_.statePath, text, failure, 1 << 20)) {
            for (const auto& [reg, b] : ParseRegisters(text)) registers_[reg] = b;
        } else if (failure.code != platform::FileErrorCode::NotFound) {
            throw std::runtime_error(failure.text);
        }
    }
    // Registers from the options are applied last, so they win over both the factory values and
    // the saved state.
    for (const auto& [reg, b] : options_.registers) registers_[reg] = b;
    // Written at once: a state file that cannot be written is told now,
    // not at the first write a client makes.
    SaveState();
}

std::map<std::uint16_t, RegisterBytes> AdapterSimulator::Registers() const {
    std::lock_guard lock(mutex_);
    return registers_;
}

void AdapterSimulator::NoteSilence(std::chrono::nanoseconds silence) {
    std::lock_guard lock(mutex_);
    // The first note always sets the minimum; later ones only lower it.
    if (!smallestSilence_ || silence < *smallestSilence_) smallestSilence_ = silence;
}

std::optional<std::chrono::nanoseconds> AdapterSimulator::SmallestSilence() const {
    std::lock_guard lock(mutex_);
    return smallestSilence_;
}

int AdapterSimulator::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void AdapterSimulator::Log(const char* what, const Bytes& bytes) const {
    if (!options_.log) return;
    *options_.log << platform::WallClockStamp() << ' ' << what << ' ' << Hex(bytes) << std::endl;
}

Bytes AdapterSimulator::HandleFrame(const Bytes& frame) {
    Log("request", frame);
    std::uint16_t reg = 0;
    Bytes reply;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        reply = Answer(frame, reg);
    }
    if (reply.empty()) {
        Log("no answer", {});
        return reply;
    }
    // reg is the register the request named, still 0 when Answer returned before reading it; the
    // fault flips every bit of the last CRC byte.
    if (options_.corruptCrc.count(reg)) reply.back() ^= 0xFF;
    // Cutting three bytes leaves 4 of a 7-byte read reply, 5 of an 8-byte write acknowledgement,
    // and 2 of a 5-byte exception reply.
    if (options_.truncate.count(reg)) reply.resize(reply.size() - 3);
    if (options_.replyDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.replyDelayMs));
    Log("reply  ", reply);
    return reply;
}

Bytes AdapterSimulator::Answer(const Bytes& frame, std::uint16_t& reg) {
    // frame[0] and frame[1] exist here because CrcMatches refuses anything under four bytes.
    if (options_.silent || !CrcMatches(frame) || frame[0] != kUnit) return {};
    const std::uint8_t function = frame[1];
    const Bytes body(frame.begin(), frame.end() - 2);
    // Any function but 3 (read) or 16 (write) gets exception 1.
    if (function != 0x03 && function != 0x10) return ExceptionReply(function, 1);
    if (body.size() < 6) return ExceptionReply(function, 3);
    reg = static_cast<std::uint16_t>((body[2] << 8) | body[3]);
    const int quantity = (body[4] << 8) | body[5];
    // An injected exception wins over every later check, including the quantity and whether the
    // register exists.
    if (auto it = options_.exceptions.find(reg); it != options_.exceptions.end())
        return ExceptionReply(function, it->second);
    // The adapter serves its registers one at a time.
    if (quantity == 0 || quantity > 123) return ExceptionReply(function, 3);
    // Quantity 2 on F000, for example, passes the range check above but still gets exception 2.
    if (quantity != 1 || !registers_.count(reg)) return ExceptionReply(function, 2);
    if (function == 0x03) {
        // A read is exactly unit, function, address and quantity: 6 bytes before the CRC.
        if (body.size() != 6) return ExceptionReply(function, 3);
        const auto& b = registers_[reg];
        return WithCrc({kUnit, 0x03, 0x02, b[0], b[1]});
    }
    // A one-register write is 9 bytes: the 6 of a read, a byte count that must be 2, and the two
    // data bytes.
    if (body.size() != 9 || body[6] != 2) return ExceptionReply(function, 3);
    // With ignoreWrites the acknowledgement still goes out, but registers_ and the state file stay
    // unchanged.
    if (!options_.ignoreWrites) {
        registers_[reg] = {body[7], body[8]};
        SaveState();
    }
    // The acknowledgement echoes the address and quantity bytes as received.
    return WithCrc({kUnit, 0x10, body[2], body[3], body[4], body[5]});
}

void AdapterSimulator::SaveState() {
    if (options_.statePath.empty()) return;
    // Replaced as a whole, so that a crash never leaves a half-written state.
    const std::string text = FormatRegisters(registers_);
    platform::FileFailure failure;
    if (!platform::ReplaceFileAtomically(options_.statePath, text.data(), text.size(), failure))
        throw std::runtime_error(failure.text);
}

// A read request is always 8 bytes. A write's length comes from its byte count at index 6, so 9 +
// 2 = 11 for one register. Other functions have no known length and end only on silence.
std::optional<std::size_t> FrameAssembler::KnownLength() const {
    if (buffer_.size() < 2) return std::nullopt;
    if (buffer_[1] == 0x03) return 8;
    if (buffer_[1] == 0x10) {
        if (buffer_.size() < 7) return std::nullopt;
        return std::size_t{9} + buffer_[6];
    }
    return std::nullopt;
}

std::vector<Bytes> FrameAssembler::Add(const std::uint8_t* bytes, std::size_t n, Clock::time_point now) {
    std::vector<Bytes> frames;
    // The gap is measured from the previous call's time, before last_ moves on.
    if (!buffer_.empty() && now - last_ >= kSilence) buffer_.clear();
    last_ = now;
    for (std::size_t i = 0; i < n; ++i) {
        buffer_.push_back(bytes[i]);
        // A frame is cut the moment its length is reached, so later bytes in the same chunk start
        // the next frame.
        if (auto len = KnownLength(); len && buffer_.size() >= *len) {
            frames.push_back(buffer_);
            buffer_.clear();
        }
    }
    // Nothing asks this much; a runaway stream is cut rather than kept.
    if (buffer_.size() > 512) buffer_.clear();
    return frames;
}

// A frame ended by silence is returned here rather than dropped. This is how a request of another
// function, or a short one, reaches HandleFrame.
std::optional<Bytes> FrameAssembler::Idle(Clock::time_point now) {
    if (buffer_.empty() || now - last_ < kSilence) return std::nullopt;
    Bytes frame;
    frame.swap(buffer_);
    return frame;
}

}  // namespace tavrelo::sim
