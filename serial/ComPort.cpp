/*
 * Wraps one serial device in a port object with a PC-style interface. Every constructor ends in
 * Open, which reads the device's settings and applies the default line set-up. SetParams,
 * SetModemLines, PutChar and GetChar leave their outcome in LastStatus. PutChar and GetChar poll
 * GetStatus, which refreshes the shared ComStat counts, until the queue state they need appears or
 * a time limit passes. CollectAnswer builds on GetChar, OpenFailureText and PortNotes turn
 * OpenFailure into user text, and SetupLink puts a port into the link state.
 */
#include "serial/ComPort.h"

#include <cmath>
#include <vector>

#include "platform/Clock.h"
#include "platform/Process.h"

namespace tavrelo {

using namespace platform;

std::unique_ptr<TComPort> CurrentPort;

std::string ComPortName(std::uint32_t portNumber) {
    // Only 1..4 are meaningful; anything else still names a device rather than
    // indexing past the digit string.
    return "COM" + std::to_string(portNumber);
}

TComPort::TComPort(std::uint32_t portNumber) : TComPort(portNumber, ResolveDevicePath(ComPortName(portNumber))) {}

TComPort::TComPort(std::uint32_t portNumber, const std::string& devicePath) : PortNumber(portNumber), DevicePath(devicePath) {
    Open(SerialOpen(devicePath, &OpenFailure));
}

// An invalid handle gets a NotFound reason so that OpenFailureText still has something to report;
// DevicePath stays empty, so PortNotes returns nothing.
TComPort::TComPort(std::uint32_t portNumber, SerialHandle device) : PortNumber(portNumber) {
    if (device == kInvalidSerialHandle) OpenFailure = {SerialErrorCode::NotFound, 0};
    Open(device);
}

void TComPort::Open(SerialHandle device) {
    Handle = device;
    if (Handle == kInvalidSerialHandle) {
        LastStatus = kStatusCallFailed;
    } else {
        LastStatus = kStatusOk;
        // Reading the device's settings first keeps any field that SetParams does not set as the
        // device had it.
        SerialGetSettings(Handle, Dcb);
    }
    // 115200 / 12 gives 9600 bit/s, with 8 data bits, stop code 2 for two stop bits and parity
    // code 2 for odd.
    SetParams(12, 8, 2, 2);
}

TComPort::~TComPort() { SerialClose(Handle); }

void TComPort::SetParams(std::uint16_t divisor, std::uint8_t dataBits, std::int32_t stopCode, std::uint8_t parityCode) {
    // A zero divisor is a caller's error; it is kept from dividing by zero.
    Dcb.BaudRate = divisor == 0 ? 0 : 115200u / divisor;
    Dcb.ByteSize = dataBits;
    // A parity or stop code outside the listed cases leaves the value read from the device or set
    // by an earlier call.
    switch (parityCode) {
        case 0: Dcb.Parity = ParityNone; break;
        case 1: Dcb.Parity = ParityEven; break;
        case 2: Dcb.Parity = ParityOdd; break;
        default: break;
    }
    switch (stopCode) {
        case 0:
        case 1: Dcb.StopBits = StopBitsOne; break;
        case 2: Dcb.StopBits = StopBitsTwo; break;
        default: break;
    }
    // Assigning rather than or-ing clears every other flag bit the device settings held; DtrOn and
    // RtsOn are reset to match.
    Dcb.Flags = FlagBinary;
    DtrOn = false;
    RtsOn = false;

    // Set to failure first, so either early return leaves 0x0100; it becomes 0 only after both
    // calls succeed.
    LastStatus = kStatusCallFailed;
    if (!SerialSetSettings(Handle, Dcb)) return;
    std::uint32_t errors = 0;
    if (!SerialClearErrors(Handle, errors, ComStat)) return;
    LastStatus = kStatusOk;
    // Reads exactly the bytes the queue reported and drops them, so stale input does not reach the
    // next GetChar.
    if (ComStat.InQueue > 0) {
        std::vector<std::uint8_t> drain(ComStat.InQueue + 10);
        std::uint32_t got = 0;
        if (!SerialRead(Handle, drain.data(), ComStat.InQueue, got)) LastStatus = kStatusCallFailed;
    }
}

void TComPort::SetModemLines(std::uint16_t control) {
    LastStatus = kStatusCallFailed;
    // Bit 8 drives DTR and bit 9 drives RTS, so 0x0100 asserts DTR and releases RTS. A line
    // already in the wanted state costs no call, and a failed DTR request returns before RTS is
    // touched.
    const bool wantDtr = control & 0x0100;
    if (wantDtr != DtrOn) {
        if (!SerialEscapeFunction(Handle, DtrOn ? SerialEscape::ClearDtr : SerialEscape::SetDtr)) return;
        DtrOn = !DtrOn;
    }
    const bool wantRts = control & 0x0200;
    if (wantRts != RtsOn) {
        if (!SerialEscapeFunction(Handle, RtsOn ? SerialEscape::ClearRts : SerialEscape::SetRts)) return;
        RtsOn = !RtsOn;
    }
    LastStatus = kStatusOk;
}

std::uint16_t TComPort::GetStatus() {
    std::uint32_t errors = 0;
    // Counts from an earlier call would describe a device that may be gone.
    if (!SerialClearErrors(Handle, errors, ComStat)) {
        ComStat = {};
        errors = 0;
    }
    std::uint16_t status = 0;
    // With 3 bytes waiting, an empty output queue, no immediate character and no errors, the word
    // is 0x0001 | 0x0020 | 0x0040 = 0x0061.
    if (ComStat.InQueue > 0) status |= StatusDataReady;
    status |= static_cast<std::uint16_t>(errors & kLineErrorMask);
    // A cleared ComStat reads as output empty, so PutChar does not wait on a device whose
    // error-clearing call failed.
    if (ComStat.OutQueue == 0) status |= StatusOutputEmpty;
    if (!ComStat.ImmediateCharWaiting) status |= StatusTransmitterEmpty;

    std::uint32_t modem = 0;
    SerialGetModemStatus(Handle, modem);
    if (DtrOn) status |= StatusDtr;
    if (RtsOn) status |= StatusRts;
    if (modem & ModemCts) status |= StatusCts;
    if (modem & ModemDsr) status |= StatusDsr;
    if (modem & ModemCarrier) status |= StatusCarrier;
    return status;
}

void TComPort::PutChar(std::uint8_t ch) {
    CharBuffer[0] = ch;
    // A queue that never drains (a line held by flow control, a driver that
    // stopped) must not hold the program for ever.
    const std::uint32_t start = TickCount();
    for (;;) {
        // The masked status is 0x0020 once the output queue is empty, which ends the wait; the
        // loop polls without sleeping.
        LastStatus = GetStatus() & StatusOutputEmpty;
        if (LastStatus != 0) break;
        if (TickCount() - start > kPutCharWaitMs) {
            LastStatus = kStatusTimeout;
            BytesTransferred = 0;
            return;
        }
    }
    LastStatus = kStatusOk;
    if (!SerialWrite(Handle, CharBuffer.data(), 1, BytesTransferred) || BytesTransferred != 1)
        LastStatus = kStatusCallFailed;
}

std::uint8_t TComPort::GetChar(std::uint16_t ticks, bool* received) {
    const std::uint32_t start = TickCount();
    // Ticks are 55 ms each, so GetChar(10) waits up to 550 ms.
    const std::uint32_t limit = std::uint32_t{ticks} * 55u;
    for (;;) {
        LastStatus = GetStatus();
        if (LastStatus & StatusDataReady) break;
        if (TickCount() - start > limit) break;
    }
    bool got = false;
    if (!(LastStatus & StatusDataReady)) {
        LastStatus = kStatusTimeout;
    } else {
        SerialRead(Handle, CharBuffer.data(), 1, BytesTransferred);
        got = BytesTransferred == 1;
    }
    // Keeps only the line-error bits: a timeout's 0x0010 survives, while a clean read such as
    // 0x0061 leaves 0.
    LastStatus &= kLineErrorMask;
    if (received) *received = got;
    // After a timeout, this is whatever CharBuffer[0] held from the last PutChar or GetChar.
    return CharBuffer[0];
}

std::string CollectAnswer(TComPort& port, std::size_t maxChars, std::uint32_t maxMs) {
    std::string answer;
    const std::uint32_t start = TickCount();
    // The time limit is checked only before each call, so a call started just inside maxMs may add
    // up to its own 550 ms wait.
    while (answer.size() < maxChars && TickCount() - start <= maxMs) {
        bool received = false;
        const std::uint8_t c = port.GetChar(10, &received);
        if (!received) break;
        answer += static_cast<char>(c);
        // The character that came with the line error has already been appended before the loop
        // stops.
        if (port.LastStatus & kLineErrorMask) break;
    }
    return answer;
}

std::string OpenFailureText(const TComPort& port) {
    // Returns nothing for an open port, or for a failed one with no recorded reason.
    if (port.Handle != kInvalidSerialHandle || !port.OpenFailure.failed()) return {};
    return "cannot open " + (port.DevicePath.empty() ? ComPortName(port.PortNumber) : port.DevicePath) + ": " +
           SerialFailureText(port.OpenFailure);
}

std::vector<std::string> PortNotes(const TComPort& port) {
    std::vector<std::string> notes;
    // A port built from a handle has no path to inspect, so it gets no notes.
    if (port.DevicePath.empty()) return notes;
    if (port.OpenFailure.code == SerialErrorCode::AccessDenied) {
        const std::string hint = DeviceAccessHint(port.DevicePath);
        if (!hint.empty()) notes.push_back(hint);
    }
    // Only a port that was refused as busy: a peer may hold the far side of
    // a working line (a simulated adapter holds its pty) and be no fault.
    if (port.OpenFailure.code != SerialErrorCode::Busy) return notes;
    const auto users = ProcessesUsingDevice(port.DevicePath);
    if (!users.empty()) {
        std::string line = "the port is also open in ";
        for (std::size_t i = 0; i < users.size(); ++i) {
            if (i) line += "; ";
            line += users[i].name + ", pid " + std::to_string(users[i].pid);
        }
        notes.push_back(line);
    } else {
        notes.push_back("the device is busy: another program has it open");
    }
    return notes;
}

void SetupLink(TComPort& port) {
    port.SetParams(12, 8, 1, 0);
    port.SetModemLines(0x0100);
    // The purge comes after the line is set, so bytes queued under the old settings are dropped.
    SerialPurge(port.Handle, PurgeTx | PurgeRx);
    SerialTimeouts timeouts;
    timeouts.ReadInterval = 0;
    // One 11-bit character in milliseconds, rounded halves to even (the
    // default floating-point rounding mode), plus one.
    const double charMs = port.Dcb.BaudRate ? 11000.0 / port.Dcb.BaudRate : 0.0;
    // At 9600 bit/s, 11000 / 9600 = 1.146 rounds to 1, and adding 1 gives 2 ms per byte; a zero
    // rate gives 1.
    timeouts.ReadTotalMultiplier = static_cast<std::uint32_t>(std::nearbyint(charMs)) + 1;
    timeouts.ReadTotalConstant = 500;
    // A write gets its wire time and a second more: a transmitter that
    // stalls must not hold the program for ever.
    timeouts.WriteTotalMultiplier = timeouts.ReadTotalMultiplier;
    timeouts.WriteTotalConstant = kWriteTimeoutConstantMs;
    SerialSetTimeouts(port.Handle, timeouts);
}

void SetupLink() {
    if (CurrentPort) SetupLink(*CurrentPort);
}

}  // namespace tavrelo
