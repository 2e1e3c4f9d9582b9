// The serial-device service: a small, synchronous API over the operating
// system's serial ports. The port object and the Modbus link layer use only
// this header; each operating system implements it in its own source file.
//
// The calls take a handle, as the classic PC serial services do. The invalid
// handle (a port that failed to open) is accepted everywhere: every call on it
// fails quietly and returns false.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tavrelo::platform {

// Why a call failed. Each backend maps its native error to one of these in a
// single place and keeps the native value for diagnostics.
enum class SerialErrorCode : int {
    None = 0,
    InvalidHandle,     // the call was made on a port that is not open
    NotFound,          // no such device
    AccessDenied,      // no permission to open the device
    Busy,              // the device is held by another program
    NotSupported,      // the device cannot do what was asked (a pty's modem lines, say)
    InvalidParameter,  // a setting the device does not accept
    Io,                // any other failure of the device
    Disconnected,      // the device went away while open (unplugged, hung up); every later call fails too
};

struct SerialFailure {
    SerialFailure() = default;
    SerialFailure(SerialErrorCode c, int n, std::string t = {}) : code(c), native(n), text(std::move(t)) {}

    SerialErrorCode code = SerialErrorCode::None;
    int native = 0;  // errno, or the Win32 error code
    // What happened, where the system's text for `native` would not say it
    // (a network port: "the server did not accept 9600 bit/s"); else empty.
    std::string text;

    bool failed() const { return code != SerialErrorCode::None; }
};

// The text for a failure, for example "Permission denied".
std::string SerialFailureText(const SerialFailure& failure);

// Parity and stop-bit values of the line settings.
enum SerialParity : std::uint8_t { ParityNone = 0, ParityOdd = 1, ParityEven = 2, ParityMark = 3, ParitySpace = 4 };
enum SerialStopBits : std::uint8_t { StopBitsOne = 0, StopBitsOneAndHalf = 1, StopBitsTwo = 2 };

// Bits of the line-settings flag word.
enum SerialFlag : std::uint32_t {
    FlagBinary = 0x0001,         // always on: no end-of-file character processing
    FlagParityCheck = 0x0002,    // check parity of received bytes
    FlagCtsOutFlow = 0x0004,     // hold output while CTS is low
    FlagDsrOutFlow = 0x0008,     // hold output while DSR is low
    FlagDtrControlMask = 0x0030, // 0 = DTR under manual control
    FlagDsrSensitivity = 0x0040,
    FlagTxContinueOnXoff = 0x0080,
    FlagXonXoffOut = 0x0100,     // XON/XOFF on output
    FlagXonXoffIn = 0x0200,      // XON/XOFF on input
    FlagErrorChar = 0x0400,
    FlagNullStrip = 0x0800,
    FlagRtsControlMask = 0x3000, // 0 = RTS under manual control, 0x2000 = handshake
    FlagAbortOnError = 0x4000,
};

// The line settings, laid out like the classic device-control block.
struct SerialSettings {
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 0;
    std::uint8_t Parity = ParityNone;
    std::uint8_t StopBits = StopBitsOne;
    std::uint32_t Flags = 0;
};

// Queue counts and hold state from the error-clearing call.
struct SerialQueueStatus {
    std::uint32_t InQueue = 0;   // bytes received and not yet read
    std::uint32_t OutQueue = 0;  // bytes written and not yet sent
    bool ImmediateCharWaiting = false;  // never set by these backends
};

// Line-error flags reported by SerialClearErrors.
enum SerialLineError : std::uint32_t {
    LineErrorOverrun = 0x02,
    LineErrorParity = 0x04,
    LineErrorFraming = 0x08,
    LineErrorBreak = 0x10,
};

// Modem-status flags reported by SerialGetModemStatus.
enum SerialModemFlag : std::uint32_t {
    ModemCts = 0x10,
    ModemDsr = 0x20,
    ModemRing = 0x40,
    ModemCarrier = 0x80,
};

enum class SerialEscape { SetDtr, ClearDtr, SetRts, ClearRts };

enum SerialPurgeFlag : std::uint32_t { PurgeTx = 0x04, PurgeRx = 0x08 };

// Time-outs in milliseconds, with the classic semantics: a read returns when
// every requested byte has arrived, or with fewer bytes (not an error) once
// ReadTotalMultiplier x requested + ReadTotalConstant ms have passed, or once
// more than ReadInterval ms pass between two bytes. A zero value sets no limit,
// and all-zero read time-outs make a read wait for every byte. A ReadInterval
// of 0xFFFFFFFF with both totals zero returns at once with what is queued.
struct SerialTimeouts {
    std::uint32_t ReadInterval = 0;
    std::uint32_t ReadTotalMultiplier = 0;
    std::uint32_t ReadTotalConstant = 0;
    std::uint32_t WriteTotalMultiplier = 0;
    std::uint32_t WriteTotalConstant = 0;
};

// One open device. Backends and test doubles derive from it; the free
// functions below are the API and check the handle before they dispatch.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    virtual bool GetSettings(SerialSettings& settings) = 0;
    virtual bool SetSettings(const SerialSettings& settings) = 0;
    virtual bool ClearErrors(std::uint32_t& errors, SerialQueueStatus& status) = 0;
    virtual bool GetModemStatus(std::uint32_t& modem) = 0;
    virtual bool Escape(SerialEscape function) = 0;
    virtual bool Purge(std::uint32_t flags) = 0;
    virtual bool SetTimeouts(const SerialTimeouts& timeouts) = 0;
    virtual bool GetTimeouts(SerialTimeouts& timeouts) = 0;
    virtual bool Read(void* buffer, std::uint32_t count, std::uint32_t& read) = 0;
    virtual bool Write(const void* buffer, std::uint32_t count, std::uint32_t& written) = 0;

    // The failure of the last call that failed on this device.
    SerialFailure lastFailure;

protected:
    bool Fail(SerialErrorCode code, int native) {
        lastFailure = {code, native};
        return false;
    }
};

using SerialHandle = SerialDevice*;
inline constexpr SerialHandle kInvalidSerialHandle = nullptr;

// Opens the device at `path` for exclusive reading and writing. Returns the
// invalid handle when it cannot, with the reason in *failure when given: the
// device is missing, not permitted, already held by another program, or not
// a serial device. A network port (see below) is opened over TCP instead.
SerialHandle SerialOpen(const std::string& path, SerialFailure* failure = nullptr);

// A serial port behind a network serial server: "rfc2217://HOST:PORT"
// (Telnet with RFC 2217's COM-PORT-OPTION: the line is set to 9600 8N1 by
// the program) or "tcp://HOST:PORT" (the raw bytes of a server already set
// to 9600 8N1). HOST is a name, an IPv4 address, or an IPv6 one in brackets.
struct NetworkAddress {
    bool rfc2217 = true;
    std::string host;
    std::uint16_t port = 0;
};

// Whether `path` is written as a network port at all ("scheme://..."),
// good or bad.
bool IsNetworkPath(const std::string& path);

// Reads a network port's address. Returns false with the reason in `why`
// for an unknown scheme, a missing host, a port that is missing, 0 or over
// 65535, or a bracket left open.
bool ParseNetworkAddress(const std::string& path, NetworkAddress& address, std::string& why);

// What a network port adds to the read time-outs a port is given: the
// server's and the network's share of an answer's way (500 ms unless set).
// Local ports keep their time-outs as they are.
void SetNetworkAllowance(std::chrono::milliseconds allowance);
std::chrono::milliseconds NetworkAllowance();

// Takes over a device object made elsewhere (a test double, say) as a handle.
inline SerialHandle SerialAdopt(SerialDevice* device) { return device; }

// Closes the device and releases it at once, so it may be opened again.
// Returns false on the invalid handle.
bool SerialClose(SerialHandle handle);

// Reads the current line settings. Fails on the invalid handle or when the
// device cannot report them.
bool SerialGetSettings(SerialHandle handle, SerialSettings& settings);

// Applies the line settings. Fails when the device refuses any of them; a pty,
// for example, keeps 8 data bits and no parity whatever is asked.
bool SerialSetSettings(SerialHandle handle, const SerialSettings& settings);

// Reports and clears the line-error flags (SerialLineError bits) seen since
// the last call, and reports the queue counts.
bool SerialClearErrors(SerialHandle handle, std::uint32_t& errors, SerialQueueStatus& status);

// Reports the modem-status lines (SerialModemFlag bits). Fails on devices
// without modem lines.
bool SerialGetModemStatus(SerialHandle handle, std::uint32_t& modem);

// Raises or drops DTR or RTS. Fails on devices without modem lines.
bool SerialEscapeFunction(SerialHandle handle, SerialEscape function);

// Discards the output queue (PurgeTx) and/or the input queue (PurgeRx).
bool SerialPurge(SerialHandle handle, std::uint32_t flags);

// Sets or reads the time-outs of later reads and writes.
bool SerialSetTimeouts(SerialHandle handle, const SerialTimeouts& timeouts);
bool SerialGetTimeouts(SerialHandle handle, SerialTimeouts& timeouts);

// Synchronous read of up to `count` bytes under the time-outs; `read` gets the
// number actually read. A time-out is not a failure. Fails on a device error.
bool SerialRead(SerialHandle handle, void* buffer, std::uint32_t count, std::uint32_t& read);

// Synchronous write of `count` bytes under the time-outs; `written` gets the
// number actually written.
bool SerialWrite(SerialHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written);

// The failure of the last failed call on `handle` (InvalidHandle for the
// invalid handle).
SerialFailure SerialLastFailure(SerialHandle handle);

// The device path that a port name such as "COM1" stands for: an override set
// below, or this system's default ("/dev/ttyS0".."/dev/ttyS3" for COM1..COM4
// on POSIX, "\\.\COMn" on Windows). Names that are not COMn are returned as
// they stand.
std::string ResolveDevicePath(const std::string& portName);

// What tells one device from another whatever name it is given: a
// /dev/serial/by-id link and the /dev/ttyUSB0 it leads to give the same key,
// and so do "COM5" and "\\.\COM5". A name that leads to no device is its
// own key.
std::string DeviceKey(const std::string& path);

// Whether `path` names a device that is there now: on Linux a character
// device, wherever its links lead; on Windows a COM port the system has.
// Never opens it, so that asking raises no modem line.
bool DeviceExists(const std::string& path);

// Whether what stands at `path` is no device at all (a regular file, a
// folder, a FIFO): nothing a command could talk to. False for a missing
// path, which may be a device yet to be plugged in.
bool NotADevice(const std::string& path);

// The system's default path for a port name, ignoring overrides.
std::string DefaultDevicePath(const std::string& portName);

// Makes `portName` stand for `path` from now on; an empty path removes the
// override.
void SetDevicePathOverride(const std::string& portName, const std::string& path);
void ClearDevicePathOverrides();

}  // namespace tavrelo::platform
