// Win32 backend of the serial-device service: the classic comm API on a
// handle opened for synchronous I/O.
//
// A device that goes away while open (a USB adapter pulled) is remembered as
// gone: from then on every call fails at once with Disconnected.
#include <windows.h>

#include <cctype>
#include <cstring>

#include "platform/SerialDevice.h"
#include "platform/SerialDeviceBackend.h"
#include "platform/Process.h"
#include "platform/Unicode.h"

namespace tavrelo::platform {

namespace {

// The one place where a Win32 error becomes a failure code.
SerialErrorCode CodeFromWin32(DWORD e) {
    switch (e) {
        case ERROR_SUCCESS: return SerialErrorCode::None;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST: return SerialErrorCode::NotFound;
        case ERROR_ACCESS_DENIED: return SerialErrorCode::AccessDenied;  // also a port held by another program
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY: return SerialErrorCode::Busy;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION: return SerialErrorCode::NotSupported;
        case ERROR_INVALID_PARAMETER: return SerialErrorCode::InvalidParameter;
        default: return SerialErrorCode::Io;
    }
}

// Errors that the comm calls on an open handle give once the device itself
// has gone. Access denied counts: the handle is held exclusively, so only a
// removed device refuses it.
bool MeansGone(DWORD e) {
    switch (e) {
        case ERROR_DEVICE_REMOVED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE: return true;
        default: return false;
    }
}

// The flag word has the device-control block's own bit layout.
std::uint32_t FlagsFromDcb(const DCB& d) {
    return (d.fBinary ? 0x0001u : 0u) | (d.fParity ? 0x0002u : 0u) | (d.fOutxCtsFlow ? 0x0004u : 0u) |
           (d.fOutxDsrFlow ? 0x0008u : 0u) | (static_cast<std::uint32_t>(d.fDtrControl) << 4) |
           (d.fDsrSensitivity ? 0x0040u : 0u) | (d.fTXContinueOnXoff ? 0x0080u : 0u) | (d.fOutX ? 0x0100u : 0u) |
           (d.fInX ? 0x0200u : 0u) | (d.fErrorChar ? 0x0400u : 0u) | (d.fNull ? 0x0800u : 0u) |
           (static_cast<std::uint32_t>(d.fRtsControl) << 12) | (d.fAbortOnError ? 0x4000u : 0u);
}

void FlagsToDcb(std::uint32_t f, DCB& d) {
    d.fBinary = (f & 0x0001) != 0;
    d.fParity = (f & 0x0002) != 0;
    d.fOutxCtsFlow = (f & 0x0004) != 0;
    d.fOutxDsrFlow = (f & 0x0008) != 0;
    d.fDtrControl = (f >> 4) & 3;
    d.fDsrSensitivity = (f & 0x0040) != 0;
    d.fTXContinueOnXoff = (f & 0x0080) != 0;
    d.fOutX = (f & 0x0100) != 0;
    d.fInX = (f & 0x0200) != 0;
    d.fErrorChar = (f & 0x0400) != 0;
    d.fNull = (f & 0x0800) != 0;
    d.fRtsControl = (f >> 12) & 3;
    d.fAbortOnError = (f & 0x4000) != 0;
}

class Win32SerialDevice final : public SerialDevice {
public:
    explicit Win32SerialDevice(HANDLE h) : h_(h) {}
    ~Win32SerialDevice() override { CloseHandle(h_); }

    bool GetSettings(SerialSettings& s) override {
        if (gone_) return FailGone();
        DCB d{};
        d.DCBlength = sizeof d;
        if (!GetCommState(h_, &d)) return FailLast();
        s.BaudRate = d.BaudRate;
        s.ByteSize = d.ByteSize;
        s.Parity = d.Parity;
        s.StopBits = d.StopBits;
        s.Flags = FlagsFromDcb(d);
        return true;
    }

    bool SetSettings(const SerialSettings& s) override {
        if (gone_) return FailGone();
        DCB d{};
        d.DCBlength = sizeof d;
        if (!GetCommState(h_, &d)) return FailLast();  // keeps the special characters as they are
        d.BaudRate = s.BaudRate;
        d.ByteSize = s.ByteSize;
        d.Parity = s.Parity;
        d.StopBits = s.StopBits;
        FlagsToDcb(s.Flags, d);
        if (!SetCommState(h_, &d)) return FailLast();
        return true;
    }

    bool ClearErrors(std::uint32_t& errors, SerialQueueStatus& status) override {
        if (gone_) return FailGone();
        DWORD e = 0;
        COMSTAT cs{};
        if (!ClearCommError(h_, &e, &cs)) return FailLast();
        errors = e & (LineErrorOverrun | LineErrorParity | LineErrorFraming | LineErrorBreak);
        status.InQueue = cs.cbInQue;
        status.OutQueue = cs.cbOutQue;
        status.ImmediateCharWaiting = cs.fTxim != 0;
        return true;
    }

    bool GetModemStatus(std::uint32_t& modem) override {
        if (gone_) return FailGone();
        DWORD m = 0;
        if (!GetCommModemStatus(h_, &m)) return FailLast();
        modem = m & (ModemCts | ModemDsr | ModemRing | ModemCarrier);
        return true;
    }

    bool Escape(SerialEscape function) override {
        if (gone_) return FailGone();
        DWORD f = 0;
        switch (function) {
            case SerialEscape::SetDtr: f = SETDTR; break;
            case SerialEscape::ClearDtr: f = CLRDTR; break;
            case SerialEscape::SetRts: f = SETRTS; break;
            case SerialEscape::ClearRts: f = CLRRTS; break;
        }
        if (!EscapeCommFunction(h_, f)) return FailLast();
        return true;
    }

    bool Purge(std::uint32_t flags) override {
        if (gone_) return FailGone();
        DWORD f = 0;
        if (flags & PurgeTx) f |= PURGE_TXCLEAR;
        if (flags & PurgeRx) f |= PURGE_RXCLEAR;
        if (f == 0) return true;
        if (!PurgeComm(h_, f)) return FailLast();
        return true;
    }

    bool SetTimeouts(const SerialTimeouts& t) override {
        if (gone_) return FailGone();
        COMMTIMEOUTS c{t.ReadInterval, t.ReadTotalMultiplier, t.ReadTotalConstant, t.WriteTotalMultiplier,
                       t.WriteTotalConstant};
        if (!SetCommTimeouts(h_, &c)) return FailLast();
        return true;
    }

    bool GetTimeouts(SerialTimeouts& t) override {
        if (gone_) return FailGone();
        COMMTIMEOUTS c{};
        if (!GetCommTimeouts(h_, &c)) return FailLast();
        t = {c.ReadIntervalTimeout, c.ReadTotalTimeoutMultiplier, c.ReadTotalTimeoutConstant,
             c.WriteTotalTimeoutMultiplier, c.WriteTotalTimeoutConstant};
        return true;
    }

    bool Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
        read = 0;
        if (gone_) return FailGone();
        DWORD n = 0;
        const BOOL ok = ReadFile(h_, buffer, count, &n, nullptr);
        read = n;
        if (!ok) return FailLast();
        return true;
    }

    bool Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override {
        written = 0;
        if (gone_) return FailGone();
        DWORD n = 0;
        BOOL ok = FALSE;
        {
            // A stalled transmitter holds WriteFile to its time-out; a stop
            // signal cancels it sooner.
            const StopCutsThisCall cut;
            ok = WriteFile(h_, buffer, count, &n, nullptr);
        }
        written = n;
        // Cancelled by a stop signal: the bytes not written are the caller's
        // to deal with, as after a time-out.
        if (!ok && GetLastError() == ERROR_OPERATION_ABORTED) return true;
        if (!ok) return FailLast();
        return true;
    }

private:
    bool FailLast() {
        const DWORD e = GetLastError();
        if (MeansGone(e)) {
            gone_ = true;
            goneNative_ = static_cast<int>(e);
            return FailGone();
        }
        return Fail(CodeFromWin32(e), static_cast<int>(e));
    }

    bool FailGone() { return Fail(SerialErrorCode::Disconnected, goneNative_); }

    HANDLE h_;
    bool gone_ = false;
    int goneNative_ = 0;
};

// "COM12" opens as "\\.\COM12", which every port number needs past COM9.
std::string Win32DeviceName(const std::string& path) {
    if (path.size() > 3 && _strnicmp(path.c_str(), "COM", 3) == 0 &&
        path.find_first_not_of("0123456789", 3) == std::string::npos)
        return "\\\\.\\" + path;
    return path;
}

}  // namespace

SerialHandle backend::OpenLocalDevice(const std::string& path, SerialFailure* failure) {
    HANDLE h = CreateFileW(WideFromUtf8(Win32DeviceName(path)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (failure) *failure = {CodeFromWin32(e), static_cast<int>(e)};
        return kInvalidSerialHandle;
    }
    // Only a communications device has a device-control block.
    DCB d{};
    d.DCBlength = sizeof d;
    if (!GetCommState(h, &d)) {
        const DWORD e = GetLastError();
        CloseHandle(h);
        if (failure) *failure = {SerialErrorCode::NotSupported, static_cast<int>(e)};
        return kInvalidSerialHandle;
    }
    if (failure) *failure = {};
    return new Win32SerialDevice(h);
}

std::string DeviceKey(const std::string& path) {
    std::string key = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

namespace {

// The device name without the "\\.\" prefix: "COM5".
std::wstring DosName(const std::string& path) {
    return WideFromUtf8(path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path);
}

}  // namespace

bool DeviceExists(const std::string& path) {
    wchar_t target[512];
    return QueryDosDeviceW(DosName(path).c_str(), target, 512) != 0;
}

bool NotADevice(const std::string& path) {
    return !DeviceExists(path) && GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string DefaultDevicePath(const std::string& portName) { return portName; }

}  // namespace tavrelo::platform
