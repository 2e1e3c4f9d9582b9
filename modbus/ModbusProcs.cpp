#include "modbus/ModbusProcs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "serial/ComPort.h"

namespace tavrelo {

using namespace platform;

const std::int64_t CounterFrequency = PerformanceFrequency();

thread_local std::array<std::uint8_t, 256> FrameBuffer{};

namespace {

// Each thread's exchanges have their port, their buffer and their traces.
thread_local TComPort* tLinkPort = nullptr;
thread_local FrameTraceHook gTraceHook = nullptr;
thread_local void* gTraceContext = nullptr;
thread_local RequestTraceHook gRequestHook = nullptr;
thread_local void* gRequestContext = nullptr;

// Every register request ends here, so that a request trace sees its result.
std::int32_t Ended(std::int32_t result) {
    if (gRequestHook) gRequestHook(gRequestContext, result, std::chrono::steady_clock::now());
    return result;
}

std::string TraceHead(double ms, const char* what) {
    char head[48];
    std::snprintf(head, sizeof head, "[%10.3f ms] %s", ms, what);
    return head;
}

void Trace(FrameDirection direction, const std::uint8_t* bytes, std::size_t length) {
    if (gTraceHook) gTraceHook(gTraceContext, direction, bytes, length, std::chrono::steady_clock::now());
}

// Microseconds for `bits` bit times at the current link rate, rounded halves
// to even (the default floating-point rounding mode).
std::int32_t BitTimesMicroseconds(double bits) {
    const TComPort* port = LinkPort();
    const std::uint32_t rate = port ? port->Dcb.BaudRate : 0;
    if (rate == 0) return 0;
    return static_cast<std::int32_t>(std::nearbyint(bits * 1'000'000.0 / rate));
}

}  // namespace

TComPort* LinkPort() { return tLinkPort ? tLinkPort : CurrentPort.get(); }

LinkOnThisThread::LinkOnThisThread(TComPort& port) : previous_(tLinkPort) { tLinkPort = &port; }

LinkOnThisThread::~LinkOnThisThread() { tLinkPort = previous_; }

void SetFrameTrace(FrameTraceHook hook, void* context) {
    gTraceHook = hook;
    gTraceContext = context;
}

FrameTraceHook GetFrameTrace(void** context) {
    if (context) *context = gTraceContext;
    return gTraceHook;
}

void SetRequestTrace(RequestTraceHook hook, void* context) {
    gRequestHook = hook;
    gRequestContext = context;
}

bool TraceIsSet() { return gTraceHook != nullptr || gRequestHook != nullptr; }

std::string FrameTraceLine(double ms, FrameDirection direction, const std::uint8_t* bytes, std::size_t length) {
    std::string line = TraceHead(ms, direction == FrameDirection::Sent ? "sent    " : "received");
    char b[4];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, " %02X", bytes[i]);
        line += b;
    }
    if (length == 0) line += " (nothing)";
    return line;
}

std::string ResultTraceLine(double ms, const std::string& resultText) { return TraceHead(ms, "result  ") + " " + resultText; }

void DelayMicroseconds(std::int32_t us) {
    const std::int64_t start = PerformanceCounter();
    // The thread sleeps until shortly before the end and spins the rest, so
    // that a wait costs little CPU and still never ends early or late by
    // what a sleep may oversleep.
    if (us > 0) SleepShortOf(start + static_cast<std::int64_t>(us) * CounterFrequency / 1'000'000);
    for (;;) {
        const std::int64_t now = PerformanceCounter();
        const auto elapsed = static_cast<long double>(std::llabs(now - start));
        if (elapsed * 1'000'000.0L / static_cast<long double>(CounterFrequency) > us) return;
    }
}

std::int32_t WaitLineSilence() {
    TComPort* const port = LinkPort();  // this thread's port
    if (!port) return kResultOk;
    const std::int32_t quiet = BitTimesMicroseconds(38.5);  // 3.5 characters of 11 bits
    // A line that never falls quiet (another master, a chattering device, a
    // cable on a busy bus) must not hold the program for ever.
    const auto giveUp = std::chrono::steady_clock::now() + kLineSilenceLimit;
    for (;;) {
        SerialPurge(port->Handle, PurgeTx | PurgeRx);
        DelayMicroseconds(quiet);
        if (!(port->GetStatus() & StatusDataReady)) return kResultOk;
        if (std::chrono::steady_clock::now() >= giveUp) return kResultLineBusy;
    }
}

std::int32_t WriteRaw(const std::uint8_t* buffer, std::int32_t length) {
    TComPort* const port = LinkPort();  // this thread's port
    if (!port) return kResultOk;
    std::uint32_t errors = 0;
    SerialClearErrors(port->Handle, errors, port->ComStat);
    const std::int32_t result = WaitLineSilence();
    if (result != kResultOk) {
        port->BytesTransferred = 0;
        return result;
    }
    DelayMicroseconds(BitTimesMicroseconds(44.0));  // 4 more characters
    const bool wrote =
        SerialWrite(port->Handle, buffer, static_cast<std::uint32_t>(length), port->BytesTransferred);
    if (!wrote || port->BytesTransferred != static_cast<std::uint32_t>(length)) {
        // A write that failed or ran out of time (a stalled transmitter): what
        // is still queued is dropped, so that no cut frame goes out later,
        // and no answer is awaited for a request that never went out whole.
        SerialPurge(port->Handle, PurgeTx);
        return kResultShortResponse;
    }
    return kResultOk;
}

void ReadRaw(std::uint8_t* buffer, std::int32_t& count) {
    TComPort* const port = LinkPort();  // this thread's port
    if (!port || count <= 0) {
        count = 0;
        return;
    }
    std::uint32_t errors = 0;
    SerialClearErrors(port->Handle, errors, port->ComStat);
    SerialRead(port->Handle, buffer, static_cast<std::uint32_t>(count), port->BytesTransferred);
    count = static_cast<std::int32_t>(port->BytesTransferred);
}

std::uint16_t FrameCrc(const std::uint8_t* bytes, std::int32_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::int32_t i = 0; i < length; ++i) CrcUpdate(crc, bytes[i]);
    return crc;
}

std::int32_t SendFrame(const std::uint8_t* frame, std::int32_t length) {
    if (length > kMaxFrameLength || length < 0) return kResultIllegalParameter;
    std::copy_n(frame, static_cast<std::size_t>(length), FrameBuffer.data());
    const std::uint16_t crc = FrameCrc(FrameBuffer.data(), length);
    FrameBuffer[length] = static_cast<std::uint8_t>(crc >> 8);
    FrameBuffer[length + 1] = static_cast<std::uint8_t>(crc & 0xFF);
    const std::int32_t result = WriteRaw(FrameBuffer.data(), length + 2);
    // A frame cut short shows what got out of it.
    if (result == kResultShortResponse && LinkPort())
        Trace(FrameDirection::Sent, FrameBuffer.data(), std::min<std::size_t>(LinkPort()->BytesTransferred, length + 2));
    if (result != kResultOk) return result;
    Trace(FrameDirection::Sent, FrameBuffer.data(), static_cast<std::size_t>(length + 2));
    return kResultOk;
}

std::int32_t ReceiveFrame(std::uint8_t* destination, std::int32_t& expected) {
    // A negative length is no caller's intent; it is refused like a long one
    // rather than read as a huge count.
    if (expected > kMaxFrameLength || expected < 0) return kResultIllegalParameter;
    std::int32_t header = 2;
    ReadRaw(FrameBuffer.data(), header);
    if (header < 2) {
        // Without its header the answer is missing, and FrameBuffer still
        // holds the request: waiting on would only take a later reply's
        // bytes for this one's.
        Trace(FrameDirection::Received, FrameBuffer.data(), static_cast<std::size_t>(header));
        expected = 0;
        return kResultShortResponse;
    }
    if (FrameBuffer[1] & 0x80) expected = 3;
    const std::int32_t want = expected;
    ReadRaw(FrameBuffer.data() + 2, expected);
    if (gTraceHook) {
        std::array<std::uint8_t, 256> seen{};
        std::memcpy(seen.data(), FrameBuffer.data(), static_cast<std::size_t>(header));
        std::memcpy(seen.data() + header, FrameBuffer.data() + 2, static_cast<std::size_t>(expected));
        Trace(FrameDirection::Received, seen.data(), static_cast<std::size_t>(header + expected));
    }
    if (expected != want) return kResultShortResponse;
    const std::uint16_t crc = FrameCrc(FrameBuffer.data(), expected);
    const std::uint16_t received = static_cast<std::uint16_t>((FrameBuffer[expected] << 8) | FrameBuffer[expected + 1]);
    if (received != crc) return kResultCrcError;
    std::copy_n(FrameBuffer.data(), static_cast<std::size_t>(expected), destination);
    return kResultOk;
}

std::int32_t ExceptionCode(const std::uint8_t* frame) { return (frame[1] & 0x80) ? frame[2] : 0; }

namespace {

// The outcome of a response that passed its CRC check, against the request
// it should answer: the unit and the function (plain, or with the exception
// bit) must be the request's, and `bodyMatches` says whether the rest of a
// normal response fits. An exception response with code 0 would otherwise
// pass as success.
std::int32_t ResponseResult(const std::uint8_t* frame, std::uint8_t unit, std::uint8_t function, bool bodyMatches) {
    if (frame[0] != unit || (frame[1] & 0x7F) != function) return kResultMismatch;
    if (frame[1] & 0x80) {
        const std::int32_t code = ExceptionCode(frame);
        return code == 0 ? kResultInvalidResponse : code;
    }
    return bodyMatches ? kResultOk : kResultMismatch;
}

using RequestFrame = std::array<std::uint8_t, 257>;

// The first six bytes every request shares: unit, function, start address,
// and the quantity with a zero high byte.
RequestFrame RequestHeader(std::uint8_t unit, std::uint8_t function, std::uint16_t start, std::uint8_t quantity) {
    RequestFrame frame{};
    frame[0] = unit;
    frame[1] = function;
    frame[2] = static_cast<std::uint8_t>(start >> 8);
    frame[3] = static_cast<std::uint8_t>(start & 0xFF);
    frame[4] = 0x00;
    frame[5] = quantity;
    return frame;
}

}  // namespace

std::int32_t ReadRegisters(std::uint8_t unit, std::uint8_t* destination, std::uint16_t start, std::int32_t quantity) {
    if (TComPort* port = LinkPort()) SerialPurge(port->Handle, PurgeTx | PurgeRx);
    RequestFrame frame = RequestHeader(unit, 0x03, start, static_cast<std::uint8_t>(quantity & 0xFF));
    std::int32_t result = SendFrame(frame.data(), 6);
    if (result != kResultOk) return Ended(result);
    // Widened, so that no quantity can overflow into an accepted length.
    const std::int64_t expected64 = std::int64_t{quantity} * 2 + 3;
    std::int32_t expected = expected64 > kMaxFrameLength || expected64 < 0 ? kMaxFrameLength + 1
                                                                           : static_cast<std::int32_t>(expected64);
    result = ReceiveFrame(frame.data(), expected);
    if (result == kResultOk)
        result = ResponseResult(frame.data(), unit, 0x03, frame[2] == static_cast<std::uint8_t>(quantity * 2));
    if (result == kResultOk) std::copy_n(frame.data() + 3, static_cast<std::size_t>(quantity) * 2, destination);
    return Ended(result);
}

std::int32_t WriteRegisters(std::uint8_t unit, const std::uint8_t* source, std::uint16_t start, std::uint8_t quantity,
                            std::int32_t byteCount) {
    if (byteCount > kMaxFrameLength || byteCount < 0) return Ended(kResultIllegalParameter);
    RequestFrame frame = RequestHeader(unit, 0x10, start, quantity);
    frame[6] = static_cast<std::uint8_t>(byteCount);
    std::copy_n(source, static_cast<std::size_t>(byteCount), frame.data() + 7);
    std::int32_t result = SendFrame(frame.data(), byteCount + 7);
    if (result != kResultOk) return Ended(result);
    const RequestFrame request = frame;
    std::int32_t expected = 6;
    result = ReceiveFrame(frame.data(), expected);
    if (result == kResultOk)
        result = ResponseResult(frame.data(), unit, 0x10, std::equal(frame.begin() + 2, frame.begin() + 6, request.begin() + 2));
    return Ended(result);
}

}  // namespace tavrelo
