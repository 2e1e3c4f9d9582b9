// The serial port object: one PC serial port behind an interface modelled on
// the classic PC serial service. Line speed is a divisor of 115200, the port
// reports a 16-bit status word, and single characters are sent once the
// output queue has drained and received with a time-out in 55 ms ticks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SerialDevice.h"

namespace tavrelo {

// Bits of the status word returned by TComPort::GetStatus.
enum ComStatusBit : std::uint16_t {
    StatusDataReady = 0x0001,
    StatusOverrun = 0x0002,
    StatusParityError = 0x0004,
    StatusFramingError = 0x0008,
    StatusBreak = 0x0010,
    StatusOutputEmpty = 0x0020,
    StatusTransmitterEmpty = 0x0040,
    StatusDtr = 0x0100,
    StatusRts = 0x0200,
    StatusCts = 0x1000,
    StatusDsr = 0x2000,
    StatusCarrier = 0x8000,
};

// LastStatus values.
inline constexpr std::uint16_t kStatusOk = 0x0000;
inline constexpr std::uint16_t kStatusCallFailed = 0x0100;  // a platform call failed during set-up
inline constexpr std::uint16_t kStatusTimeout = 0x0010;     // GetChar saw no character in time
inline constexpr std::uint16_t kLineErrorMask = 0x001E;

// How long PutChar waits for the output queue before it gives up.
inline constexpr std::uint32_t kPutCharWaitMs = 2000;

class TComPort {
public:
    // Opens the device that "COMn" stands for (see ResolveDevicePath), n being
    // 1..4, and sets it to 9600 bit/s, 8 data bits, two stop bits, odd parity.
    // A device that cannot be opened leaves Handle invalid and LastStatus
    // 0x0100, with the reason in OpenFailure; nothing is thrown.
    explicit TComPort(std::uint32_t portNumber);

    // The same, for a device given by its path rather than by the COM mapping.
    TComPort(std::uint32_t portNumber, const std::string& devicePath);

    // The same, on a device opened elsewhere (a test double); the port takes
    // ownership. The invalid handle behaves like a device that failed to open.
    TComPort(std::uint32_t portNumber, platform::SerialHandle device);

    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Closes the device, releasing it at once.
    virtual ~TComPort();

    // Sets the line: BaudRate = 115200 div divisor (divisor must not be 0),
    // dataBits as given, stopCode 0/1 = one and 2 = two stop bits, parityCode
    // 0 = none, 1 = even, 2 = odd; other codes leave those fields as they are.
    // All flow control off, DTR and RTS under manual control and considered
    // low. Bytes waiting in the input queue are read and thrown away.
    // LastStatus: 0 on success, 0x0100 when a platform call failed.
    void SetParams(std::uint16_t divisor, std::uint8_t dataBits, std::int32_t stopCode, std::uint8_t parityCode);

    // Drives DTR from bit 8 and RTS from bit 9 of `control`, issuing a request
    // only for a line whose state changes. LastStatus: 0, or 0x0100 when a
    // request failed (the lines already switched stay switched).
    void SetModemLines(std::uint16_t control);

    // Builds the status word (ComStatusBit) afresh. The line-error and modem
    // bits are 0 when the device cannot report them; when the error-clearing
    // call fails, ComStat is cleared too, so a device that has gone never
    // reports data ready from counts it gave before. Never fails.
    virtual std::uint16_t GetStatus();

    // Waits up to kPutCharWaitMs for the output queue to empty, then writes
    // one byte. LastStatus: 0 when the byte went out; 0x0010 when the queue
    // never emptied (nothing is written); 0x0100 when the write failed.
    void PutChar(std::uint8_t ch);

    // Waits up to ticks x 55 ms for a character and reads it. Returns the byte
    // read, or after a time-out the byte last staged in CharBuffer. LastStatus:
    // 0x0010 after a time-out, otherwise the line-error bits seen (mask 0x001E).
    // *received, when given, tells whether a character was read, since a
    // character received with a break also leaves LastStatus 0x0010.
    std::uint8_t GetChar(std::uint16_t ticks, bool* received = nullptr);

    platform::SerialHandle Handle = platform::kInvalidSerialHandle;
    std::uint32_t PortNumber = 0;
    platform::SerialSettings Dcb{};
    platform::SerialQueueStatus ComStat{};
    bool DtrOn = false;
    bool RtsOn = false;
    std::uint16_t LastStatus = 0;
    std::array<std::uint8_t, 10> CharBuffer{};
    std::uint32_t BytesTransferred = 0;

    // Why the device did not open, for diagnostics; empty when it did.
    platform::SerialFailure OpenFailure{};
    // Held by whoever exchanges on the port from another thread than the
    // one that owns it (a probe of the window's own port), so that two never
    // talk on it at once.
    std::mutex InUse;
    // The device path the port was opened on.
    std::string DevicePath;

private:
    void Open(platform::SerialHandle device);
};

// The device name of port n (1..4): "COM1".."COM4".
std::string ComPortName(std::uint32_t portNumber);

// Collects what a modem sends: GetChar(10) again and again, keeping every
// character read, until a call reads nothing within its 550 ms, a character
// comes with a line error (it is kept), `maxChars` characters are in, or
// `maxMs` have passed. A modem that never stops talking cannot hold the
// caller longer than that.
std::string CollectAnswer(TComPort& port, std::size_t maxChars = 256, std::uint32_t maxMs = 10000);

// Why the port's device did not open, as a line without a line end
// ("cannot open /dev/ttyUSB0: Permission denied"), or "" when it did.
std::string OpenFailureText(const TComPort& port);

// What a user should know besides "COM I/O Error" about a port that did not
// open, as lines without a line end: a hint when opening it was not
// permitted; for a device refused as busy, who else has it open ("the port
// is also open in ModemManager, pid 812"), or that it is busy when the
// holder cannot be seen. Empty when there is nothing to say.
std::vector<std::string> PortNotes(const TComPort& port);

// The one process-wide port, created and replaced by the main window.
extern std::unique_ptr<TComPort> CurrentPort;

// The second that a write gets beyond its wire time before it gives up.
inline constexpr std::uint32_t kWriteTimeoutConstantMs = 1000;

// Puts CurrentPort into the Modbus link state: 9600 bit/s 8N1, DTR asserted,
// RTS released, both queues purged, read time-outs of round(11000 / rate) + 1
// ms per byte plus 500 ms, and write time-outs of the same per byte plus
// kWriteTimeoutConstantMs. Checks no results; does nothing when there is no
// CurrentPort.
void SetupLink();

// The same for any port.
void SetupLink(TComPort& port);

}  // namespace tavrelo
