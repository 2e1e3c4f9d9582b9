// The portable half of the serial-device service: handle checks and the
// port-name overrides. The device itself is in the backend's source file.
#include "platform/SerialDevice.h"

#include "platform/Process.h"
#include "platform/SerialDeviceBackend.h"

#include <map>

namespace tavrelo::platform {

namespace {

// One map, built on first call, shared by ResolveDevicePath, SetDevicePathOverride and
// ClearDevicePathOverrides, mapping a port name to the device path that replaces its default.
std::map<std::string, std::string>& Overrides() {
    static std::map<std::string, std::string> overrides;
    return overrides;
}

}  // namespace

// Picks the most specific text first: the failure's own text, then the system's text for the
// native value, then a fixed text for the code. For example {Busy, 0} gives "Device or resource
// busy".
std::string SerialFailureText(const SerialFailure& failure) {
    if (!failure.text.empty()) return failure.text;
    if (failure.native != 0) return SystemErrorText(failure.native);
    switch (failure.code) {
        case SerialErrorCode::None: return "Success";
        case SerialErrorCode::InvalidHandle: return "The port is not open";
        case SerialErrorCode::NotFound: return "No such device";
        case SerialErrorCode::AccessDenied: return "Permission denied";
        case SerialErrorCode::Busy: return "Device or resource busy";
        case SerialErrorCode::NotSupported: return "Operation not supported by the device";
        case SerialErrorCode::InvalidParameter: return "Invalid argument";
        case SerialErrorCode::Io: return "Input/output error";
        case SerialErrorCode::Disconnected: return "The device has been disconnected";
    }
    // Reached only for a code outside the listed enumerators, such as one cast from an int.
    return "Unknown error";
}

SerialHandle SerialOpen(const std::string& path, SerialFailure* failure) {
    return IsNetworkPath(path) ? backend::OpenNetworkPort(path, failure) : backend::OpenLocalDevice(path, failure);
}

bool SerialClose(SerialHandle handle) {
    if (handle == kInvalidSerialHandle) return false;
    // Deleting runs the backend's destructor, which releases and closes the device; the handle
    // must not be used afterwards.
    delete handle;
    return true;
}

bool SerialGetSettings(SerialHandle handle, SerialSettings& settings) {
    // The && short-circuits, so the invalid handle is never dereferenced and no device's
    // lastFailure is touched; SerialLastFailure then reports InvalidHandle instead.
    return handle != kInvalidSerialHandle && handle->GetSettings(settings);
}

bool SerialSetSettings(SerialHandle handle, const SerialSettings& settings) {
    return handle != kInvalidSerialHandle && handle->SetSettings(settings);
}

bool SerialClearErrors(SerialHandle handle, std::uint32_t& errors, SerialQueueStatus& status) {
    return handle != kInvalidSerialHandle && handle->ClearErrors(errors, status);
}

bool SerialGetModemStatus(SerialHandle handle, std::uint32_t& modem) {
    return handle != kInvalidSerialHandle && handle->GetModemStatus(modem);
}

bool SerialEscapeFunction(SerialHandle handle, SerialEscape function) {
    return handle != kInvalidSerialHandle && handle->Escape(function);
}

bool SerialPurge(SerialHandle handle, std::uint32_t flags) {
    return handle != kInvalidSerialHandle && handle->Purge(flags);
}

bool SerialSetTimeouts(SerialHandle handle, const SerialTimeouts& timeouts) {
    return handle != kInvalidSerialHandle && handle->SetTimeouts(timeouts);
}

bool SerialGetTimeouts(SerialHandle handle, SerialTimeouts& timeouts) {
    return handle != kInvalidSerialHandle && handle->GetTimeouts(timeouts);
}

bool SerialRead(SerialHandle handle, void* buffer, std::uint32_t count, std::uint32_t& read) {
    // Zeroed before the handle check, so the caller sees 0 bytes even when the call fails on the
    // invalid handle.
    read = 0;
    return handle != kInvalidSerialHandle && handle->Read(buffer, count, read);
}

bool SerialWrite(SerialHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written) {
    written = 0;
    return handle != kInvalidSerialHandle && handle->Write(buffer, count, written);
}

SerialFailure SerialLastFailure(SerialHandle handle) {
    // The invalid handle has no device to hold a failure, so one is made here.
    if (handle == kInvalidSerialHandle) return {SerialErrorCode::InvalidHandle, 0};
    return handle->lastFailure;
}

std::string ResolveDevicePath(const std::string& portName) {
    auto& overrides = Overrides();
    auto it = overrides.find(portName);
    // An override wins over the default: with COM1 set to "/dev/ttyUSB0", COM1 resolves there
    // rather than to DefaultDevicePath's answer.
    if (it != overrides.end()) return it->second;
    return DefaultDevicePath(portName);
}

void SetDevicePathOverride(const std::string& portName, const std::string& path) {
    // An empty path removes the entry, so no name ever maps to an empty path; erasing an absent
    // name changes nothing.
    if (path.empty())
        Overrides().erase(portName);
    else
        Overrides()[portName] = path;
}

void ClearDevicePathOverrides() { Overrides().clear(); }

}  // namespace tavrelo::platform
