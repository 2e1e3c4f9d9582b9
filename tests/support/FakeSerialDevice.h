// An in-memory serial device for tests: what a pty cannot show (modem lines,
// line errors, failing calls) and what a fuzzer wants (instant, scripted
// replies). The test keeps the shared FakeLine; the port owns the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SerialDevice.h"

namespace tavrelo::test {

struct FakeLine {
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;

    // What the device was told.
    platform::SerialSettings settings{9600, 8, platform::ParityNone, platform::StopBitsOne, 1};
    platform::SerialTimeouts timeouts{};
    std::vector<std::uint8_t> written;
    std::vector<std::string> calls;  // "SetDtr", "ClearRts", "Purge 12", "SetSettings", ...
    bool closed = false;

    // What the device reports.
    std::uint32_t modem = 0;           // SerialModemFlag bits
    std::uint32_t pendingErrors = 0;   // SerialLineError bits, cleared when reported
    std::uint32_t outQueue = 0;        // reported, then counts down by one per report

    // The DTR and RTS lines as the device drives them. Both are up when the
    // device opens, as a PC port's are; a change of settings drops a line
    // whose control the flag word leaves manual and raises an enabled one,
    // and the escape requests set and clear them.
    bool dtr = true;
    bool rts = true;

    // Calls left before the device vanishes, as a pulled USB adapter does:
    // from then on every call fails with Disconnected. Negative: never.
    int callsBeforeVanishing = -1;

    // Bytes that arrive with each of the next status calls, one entry per
    // call: a line that keeps talking, step by step.
    std::deque<std::vector<std::uint8_t>> arriveWithEachStatus;
    // New bytes arrive with every status call: a line that never falls quiet.
    bool endlessTraffic = false;

    // Calls that fail, by name: "GetSettings", "SetSettings", "ClearErrors",
    // "GetModemStatus", "Escape", "Purge", "SetTimeouts", "Read", "Write".
    std::vector<std::string> failing;

    // Bytes that become readable once their time has come.
    struct Delivery {
        Clock::time_point at;
        std::vector<std::uint8_t> bytes;
        std::uint32_t errors;  // line errors that come with the bytes
    };
    std::deque<Delivery> scheduled;
    std::deque<std::uint8_t> input;

    // Called with every write; whatever it returns becomes readable at once.
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> responder;

    // When set, a read that runs out of bytes returns at once instead of
    // waiting out its time-out (for fuzzing).
    bool instantTimeouts = false;

    // A transmitter that has stopped (flow control held off, a stalled
    // driver): a write takes nothing and returns once its write time-out
    // (multiplier x count + constant) has passed, with nothing written.
    bool stalledOutput = false;

    // Makes `bytes` readable after `delay`, with the line errors `errors`.
    void Schedule(std::chrono::milliseconds delay, std::vector<std::uint8_t> bytes, std::uint32_t errors = 0);
    void Feed(const std::vector<std::uint8_t>& bytes);
    bool Fails(const std::string& call) const;
};

class FakeSerialDevice final : public platform::SerialDevice {
public:
    explicit FakeSerialDevice(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}
    ~FakeSerialDevice() override;

    bool GetSettings(platform::SerialSettings& settings) override;
    bool SetSettings(const platform::SerialSettings& settings) override;
    bool ClearErrors(std::uint32_t& errors, platform::SerialQueueStatus& status) override;
    bool GetModemStatus(std::uint32_t& modem) override;
    bool Escape(platform::SerialEscape function) override;
    bool Purge(std::uint32_t flags) override;
    bool SetTimeouts(const platform::SerialTimeouts& timeouts) override;
    bool GetTimeouts(platform::SerialTimeouts& timeouts) override;
    bool Read(void* buffer, std::uint32_t count, std::uint32_t& read) override;
    bool Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override;

private:
    void Deliver();  // moves due deliveries into the input; mutex held
    bool Check(const char* call);  // logs the call; false when it is set to fail

    std::shared_ptr<FakeLine> line_;
};

// A fresh fake line and a handle on it.
inline platform::SerialHandle OpenFake(const std::shared_ptr<FakeLine>& line) {
    return platform::SerialAdopt(new FakeSerialDevice(line));
}

}  // namespace tavrelo::test
