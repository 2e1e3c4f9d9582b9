// A simulated adapter: answers the configuration requests as the adapter
// does on its 9600 8N1 configuration link, with faults that can be injected.
//
// The logic is independent of how bytes arrive; PtyServer puts it on a
// pseudo-terminal, and tests may call it directly.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tavrelo::sim {

using Bytes = std::vector<std::uint8_t>;
using RegisterBytes = std::array<std::uint8_t, 2>;  // as received: D0, D1

struct SimOptions {
    std::map<std::uint16_t, RegisterBytes> registers;  // overrides of the factory values
    std::string statePath;                              // load at start, save after every write
    bool silent = false;                                // never answer
    std::map<std::uint16_t, std::uint8_t> exceptions;   // register -> exception code to answer with
    std::set<std::uint16_t> corruptCrc;                 // registers whose replies get a bad CRC
    std::set<std::uint16_t> truncate;                   // registers whose replies are cut short
    int replyDelayMs = 0;                               // wait before answering
    bool wireTiming = false;                            // pace replies at 11 bits per character
    bool ignoreWrites = false;                          // acknowledge writes without storing them
    std::ostream* log = nullptr;                        // hex log of requests and replies; none when null
};

// The factory settings: master, address 1, 9600 bit/s, no parity, one stop
// bit, monitor time-out 10 s.
std::map<std::uint16_t, RegisterBytes> FactoryRegisters();

// Parses "F000=4D00,F002=0100": register in hex, then its two bytes in hex
// as they travel (D0 first). Throws std::invalid_argument on anything else
// or on a register the adapter does not have.
std::map<std::uint16_t, RegisterBytes> ParseRegisters(const std::string& text);

// Formats registers in the same form, one per line.
std::string FormatRegisters(const std::map<std::uint16_t, RegisterBytes>& regs);

// Parses "F004=2" (register in hex, code in decimal) for --exception.
std::pair<std::uint16_t, std::uint8_t> ParseException(const std::string& text);

// Parses a register number in hex ("F004" or "0xF004").
std::uint16_t ParseRegister(const std::string& text);

// Hex dump "00 03 F0 00".
std::string Hex(const Bytes& bytes);

class AdapterSimulator {
public:
    // Starts from the factory values, then the state file if it exists, then
    // the registers given in the options, and saves them to the state file.
    // Throws std::runtime_error when the state file exists but cannot be
    // read, or cannot be written.
    explicit AdapterSimulator(SimOptions options);

    // Answers one complete request frame (CRC included). Returns the reply
    // bytes, empty when there is no answer: a bad CRC, another unit, or the
    // silent fault. Throws std::runtime_error when the state cannot be saved.
    Bytes HandleFrame(const Bytes& frame);

    // The register contents now.
    std::map<std::uint16_t, RegisterBytes> Registers() const;

    // The number of requests seen, answered or not.
    int RequestCount() const;

    // The line's silence before a request, as the server saw it: from the
    // last byte on the line (the previous reply's, or the request's before)
    // to the request's first. Kept as the smallest seen, for the benchmarks.
    void NoteSilence(std::chrono::nanoseconds silence);
    // The smallest silence noted, or nothing before a second request.
    std::optional<std::chrono::nanoseconds> SmallestSilence() const;

    const SimOptions& Options() const { return options_; }

private:
    Bytes Answer(const Bytes& frame, std::uint16_t& reg);
    void SaveState();
    void Log(const char* what, const Bytes& bytes) const;

    SimOptions options_;
    mutable std::mutex mutex_;
    std::map<std::uint16_t, RegisterBytes> registers_;
    int requests_ = 0;
    std::optional<std::chrono::nanoseconds> smallestSilence_;
};

// Splits the incoming byte stream into request frames. A request is complete
// as soon as its length is known (functions 3 and 16); any other frame ends
// at a silence of 3.5 characters. A silence also discards a partial frame.
class FrameAssembler {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kSilence{4010};

    // Adds bytes received at `now`; returns the frames completed by them.
    std::vector<Bytes> Add(const std::uint8_t* bytes, std::size_t n, Clock::time_point now);

    // Called when nothing arrived until `now`; returns a frame ended by the
    // silence, if one is pending.
    std::optional<Bytes> Idle(Clock::time_point now);

    bool Pending() const { return !buffer_.empty(); }
    Clock::time_point LastByte() const { return last_; }

private:
    std::optional<std::size_t> KnownLength() const;
    Bytes buffer_;
    Clock::time_point last_{};
};

}  // namespace tavrelo::sim
