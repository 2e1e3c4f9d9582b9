// Serial-port discovery on Windows: the ports the system lists under
// HARDWARE\DEVICEMAP\SERIALCOMM, described from the Ports class in SetupAPI
// (Device Manager's names) where a port is found there. Every text is read
// with the W calls and kept as UTF-8.
#include <windows.h>
#include <setupapi.h>
#include <devguid.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/SerialPorts.h"
#include "platform/Unicode.h"

namespace tavrelo::platform {

namespace {

std::string U(const wchar_t* text, std::size_t length) { return Utf8FromWide(std::wstring_view(text, length)); }

// A string value of `key`, "" when it is none.
std::string RegistryString(HKEY key, const wchar_t* name) {
    wchar_t buf[512];
    DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS || type != REG_SZ)
        return {};
    std::size_t n = size / sizeof(wchar_t);
    while (n > 0 && buf[n - 1] == L'\0') --n;
    return U(buf, n);
}

std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD property) {
    wchar_t buf[1024] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &data, property, &type, reinterpret_cast<BYTE*>(buf),
                                           sizeof buf - sizeof(wchar_t), nullptr))
        return {};
    buf[1023] = L'\0';
    return U(buf, wcslen(buf));  // the first string of a multi-string
}

std::optional<std::uint16_t> IdAfter(const std::string& text, const char* tag) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto at = upper.find(tag);
    if (at == std::string::npos || at + std::char_traits<char>::length(tag) + 4 > upper.size()) return std::nullopt;
    const std::string hex = upper.substr(at + std::char_traits<char>::length(tag), 4);
    if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(hex, nullptr, 16));
}

// What SetupAPI knows of each port in the Ports class, by port name.
std::map<std::string, SerialPortInfo> DescribedPorts() {
    std::map<std::string, SerialPortInfo> out;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return out;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        const std::string port = RegistryString(key, L"PortName");
        RegCloseKey(key);
        if (port.empty()) continue;
        SerialPortInfo info;
        info.description = DeviceProperty(set, data, SPDRP_FRIENDLYNAME);
        info.manufacturer = DeviceProperty(set, data, SPDRP_MFG);
        const std::string hardware = DeviceProperty(set, data, SPDRP_HARDWAREID);
        info.vendorId = IdAfter(hardware, "VID_");
        info.productId = IdAfter(hardware, "PID_");
        wchar_t instance[512] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &data, instance, 511, nullptr)) {
            // USB\VID_0403&PID_6001\A1B2C3: the last part is the serial number
            // when the device has one (otherwise it holds an "&").
            const std::string id = U(instance, wcslen(instance));
            const auto last = id.rfind('\\');
            if (info.vendorId && last != std::string::npos && id.find('&', last) == std::string::npos)
                info.serialNumber = id.substr(last + 1);
        }
        out[port] = info;
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

// COM2 before COM10: by the number a name ends in, then by the name. A
// number too long to be one (COM99999999999) sorts as the name alone.
bool PortOrder(const SerialPortInfo& a, const SerialPortInfo& b) {
    auto number = [](const std::string& s) -> unsigned long {
        if (s.size() <= 3 || s.size() > 12 || s.find_first_not_of("0123456789", 3) != std::string::npos) return 0;
        return std::stoul(s.substr(3));
    };
    return std::make_pair(number(a.device), a.device) < std::make_pair(number(b.device), b.device);
}

}  // namespace

std::vector<SerialPortInfo> ListSerialDevices(const std::string&) {
    std::vector<SerialPortInfo> ports;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    const auto described = DescribedPorts();
    for (DWORD i = 0;; ++i) {
        wchar_t name[256], value[256];
        DWORD nameSize = 256, valueSize = sizeof value - sizeof(wchar_t), type = 0;
        const LONG r = RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(value), &valueSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        std::size_t n = valueSize / sizeof(wchar_t);
        while (n > 0 && value[n - 1] == L'\0') --n;
        const std::string port = U(value, n);
        if (port.empty()) continue;
        SerialPortInfo info;
        if (const auto it = described.find(port); it != described.end()) info = it->second;
        info.device = port;
        if (info.description.empty()) info.description = "Serial port";
        ports.push_back(std::move(info));
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), PortOrder);
    return ports;
}

}  // namespace tavrelo::platform
