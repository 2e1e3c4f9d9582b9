// The Modbus RTU master: silent-interval timing, CRC, frame exchange over
// CurrentPort, and the read and write holding-register requests.
//
// Everything here is synchronous and blocking, and reports failures as
// result codes, never as exceptions.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrelo {

// Result codes of a frame exchange or a register request. 1..255 are the
// adapter's Modbus exception codes.
inline constexpr std::int32_t kResultOk = 0;
inline constexpr std::int32_t kResultIllegalParameter = -1;  // a frame or expected length over 250 bytes
inline constexpr std::int32_t kResultCrcError = -2;          // the response's CRC does not match
inline constexpr std::int32_t kResultShortResponse = -3;     // fewer bytes than expected, or none
// An exception response carrying exception code 0, which no device may send:
// the answer is invalid and nothing is delivered.
inline constexpr std::int32_t kResultInvalidResponse = -5;
// A well-formed response that does not answer the request: another unit,
// another function, a byte count or an echo that differs from what was asked.
inline constexpr std::int32_t kResultMismatch = -6;
// The line never fell quiet for 3.5 characters before a request; nothing
// was sent.
inline constexpr std::int32_t kResultLineBusy = -7;

// How long WaitLineSilence looks for a quiet line before it gives up.
inline constexpr std::chrono::milliseconds kLineSilenceLimit{1000};

// The longest frame or expected response, CRC not counted.
inline constexpr std::int32_t kMaxFrameLength = 250;

// Ticks per second of the high-resolution counter, read once at start-up.
extern const std::int64_t CounterFrequency;

// The buffer that holds a request with its CRC and then the response, which
// overwrites it in place: one a thread, so that two threads' exchanges on
// two ports never share it.
extern thread_local std::array<std::uint8_t, 256> FrameBuffer;

class TComPort;

// The port this thread's exchanges go through: CurrentPort, unless a
// LinkOnThisThread says otherwise; null when there is none.
TComPort* LinkPort();

// While one lives, this thread's exchanges go through `port` instead of
// CurrentPort. A thread that talks to a port of its own (a probe, one of
// many ports at once) holds one, so that exchanges on several ports run at
// once, each with its own port, frame buffer and traces. The window's
// commands keep to their one thread and CurrentPort.
class LinkOnThisThread {
public:
    explicit LinkOnThisThread(TComPort& port);
    ~LinkOnThisThread();
    LinkOnThisThread(const LinkOnThisThread&) = delete;
    LinkOnThisThread& operator=(const LinkOnThisThread&) = delete;

private:
    TComPort* previous_;
};

namespace detail {
constexpr std::uint16_t ReflectedCrcEntry(unsigned i) {
    std::uint16_t r = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? static_cast<std::uint16_t>((r >> 1) ^ 0xA001) : static_cast<std::uint16_t>(r >> 1);
    return r;
}
template <bool High>
constexpr std::array<std::uint8_t, 256> MakeCrcTable() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        const std::uint16_t r = ReflectedCrcEntry(i);
        t[i] = static_cast<std::uint8_t>(High ? (r & 0xFF) : (r >> 8));
    }
    return t;
}
}  // namespace detail

// The two tables of the table-driven Modbus CRC-16, made from the reflected
// CRC-16 table (polynomial 0xA001): HighTable holds each entry's low byte and
// LowTable its high byte.
inline constexpr std::array<std::uint8_t, 256> HighTable = detail::MakeCrcTable<true>();
inline constexpr std::array<std::uint8_t, 256> LowTable = detail::MakeCrcTable<false>();

// Waits on the high-resolution counter until more than `us` microseconds
// have passed: sleeps until shortly before the end where the system has a
// timer fine enough (platform::SleepShortOf), and spins the rest, so that the
// wait is never shorter and hardly longer than asked.
void DelayMicroseconds(std::int32_t us);

// Purges both queues of CurrentPort and waits 3.5 character times, again and
// again, until no byte arrived during the wait. Returns 0, or -7 (Line Busy)
// when no such gap came within kLineSilenceLimit.
std::int32_t WaitLineSilence();

// Clears latched line errors, waits for line silence, waits 4 more character
// times, then writes `length` bytes to CurrentPort in one call. The count
// written goes to CurrentPort->BytesTransferred. Returns 0; -7 with nothing
// written when the line never fell quiet; -3 when the write failed or did
// not get every byte out within the link's write time-out (a stalled
// transmitter), after the output queue was purged.
std::int32_t WriteRaw(const std::uint8_t* buffer, std::int32_t length);

// Reads up to `count` bytes from CurrentPort under the link's time-outs;
// `count` becomes the number actually read.
void ReadRaw(std::uint8_t* buffer, std::int32_t& count);

// One step of the table-driven CRC. Starting from 0xFFFF over a frame, the
// register ends as the standard CRC-16/MODBUS with its bytes swapped: its high
// byte is the CRC's low-order byte and goes first on the wire.
inline void CrcUpdate(std::uint16_t& crc, std::uint8_t b) {
    const std::uint8_t idx = static_cast<std::uint8_t>((crc >> 8) ^ b);
    crc = static_cast<std::uint16_t>((((crc & 0xFF) ^ HighTable[idx]) << 8) | LowTable[idx]);
}

// The CRC register after running CrcUpdate from 0xFFFF over `length` bytes.
std::uint16_t FrameCrc(const std::uint8_t* bytes, std::int32_t length);

// Sends `length` bytes (0..250) with their CRC appended. Returns 0, -1 with
// nothing sent when the frame is too long, -7 with nothing sent when the
// line never fell quiet, or -3 when the frame could not be written whole.
std::int32_t SendFrame(const std::uint8_t* frame, std::int32_t length);

// Receives a response of `expected` bytes plus CRC into `destination`
// (which must hold `expected` bytes, and at least 3), switching to the 3-byte exception
// length when the function byte has bit 7 set; `expected` then becomes the
// length read. Returns 0, -1 for an expected length outside 0..250, -3 for a
// short or missing response (at once when not even the two header bytes came
// in time), -2 for a CRC mismatch. Whether the response answers the request
// is for the caller to check.
std::int32_t ReceiveFrame(std::uint8_t* destination, std::int32_t& expected);

// The exception code of a response (frame[2] when frame[1] has bit 7 set),
// or 0 for a normal response.
std::int32_t ExceptionCode(const std::uint8_t* frame);

// Function 3: reads `quantity` holding registers from `start` of `unit`
// into `destination` (quantity x 2 bytes, wire order). Returns 0, an
// exception code, -5 for an exception response with code 0, -6 for a
// response from another unit, for another function or with another byte
// count than asked, or a code of SendFrame or ReceiveFrame; a quantity over
// 123 sends the request and then gives -1. On any failure destination is
// left untouched.
std::int32_t ReadRegisters(std::uint8_t unit, std::uint8_t* destination, std::uint16_t start, std::int32_t quantity);

// Function 16: writes `byteCount` bytes from `source` (wire order) as
// `quantity` registers from `start` of `unit`. Returns 0, an exception code,
// -5 for an exception response with code 0, -6 for a response from another
// unit, for another function or echoing another start address or quantity,
// -1 with nothing sent for a byte count over 243, or a code of SendFrame or
// ReceiveFrame.
std::int32_t WriteRegisters(std::uint8_t unit, const std::uint8_t* source, std::uint16_t start, std::uint8_t quantity,
                            std::int32_t byteCount);

// Frame trace for diagnostics: when a hook is set it sees every frame sent
// (with its CRC) and every response received (the bytes actually read), with
// the time it was seen, of the exchanges of the thread that set it. No hook
// is set by default, and then nothing is done.
enum class FrameDirection { Sent, Received };
using FrameTraceHook = void (*)(void* context, FrameDirection direction, const std::uint8_t* bytes, std::size_t length,
                                std::chrono::steady_clock::time_point at);
void SetFrameTrace(FrameTraceHook hook, void* context);
// The frame trace set for this thread now (null: none), and its context.
FrameTraceHook GetFrameTrace(void** context);

// Request trace, beside the frame trace: when a hook is set it sees the
// result code of every register request (ReadRegisters, WriteRegisters) of
// the thread that set it, as the request ends, after its frames. None is
// set by default.
using RequestTraceHook = void (*)(void* context, std::int32_t result, std::chrono::steady_clock::time_point at);
void SetRequestTrace(RequestTraceHook hook, void* context);

// Whether a frame or a request trace is set now, for this thread.
bool TraceIsSet();

// One traced frame as a line of text, as the tool's trace and the window's
// monitor show it: its time in milliseconds, the direction and the bytes in
// hex ("[    12.345 ms] sent     00 03 F0 00 00 01 B6 DB"); a read that
// brought nothing says "(nothing)".
std::string FrameTraceLine(double ms, FrameDirection direction, const std::uint8_t* bytes, std::size_t length);
// The line that ends a traced request: "[    20.010 ms] result   " and its text.
std::string ResultTraceLine(double ms, const std::string& resultText);

}  // namespace tavrelo
