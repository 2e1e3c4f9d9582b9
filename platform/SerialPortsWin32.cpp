// Serial-port discovery on Windows: the ports the system lists under
// HARDWARE\DEVICEMAP\SERIALCOMM, described from the Ports class in SetupAPI
// (Device Manager's names) where a port is found there.
#include <windows.h>
#include <setupapi.h>
#include <devguid.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/SerialPorts.h"

namespace tavrelo::platform {

namespace {

std::string RegistryString(HKEY key, const char* name) {
    char buf[512];
    DWORD type = 0, size = sizeof buf;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS || type != REG_SZ)
        return {};
    std::string s(buf, size);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD property) {
    char buf[1024];
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(set, &data, property, &type, reinterpret_cast<BYTE*>(buf), sizeof buf, nullptr))
        return {};
    buf[sizeof buf - 1] = '\0';
    return buf;  // the first string of a multi-string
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
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return out;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        const std::string port = RegistryString(key, "PortName");
        RegCloseKey(key);
        if (port.empty()) continue;
        SerialPortInfo info;
        info.description = DeviceProperty(set, data, SPDRP_FRIENDLYNAME);
        info.manufacturer = DeviceProperty(set, data, SPDRP_MFG);
        const std::string hardware = DeviceProperty(set, data, SPDRP_HARDWAREID);
        info.vendorId = IdAfter(hardware, "VID_");
        info.productId = IdAfter(hardware, "PID_");
        char instance[512];
        if (SetupDiGetDeviceInstanceIdA(set, &data, instance, sizeof instance, nullptr)) {
            // USB\VID_0403&PID_6001\A1B2C3: the last part is the serial number
            // when the device has one (otherwise it holds an "&").
            const std::string id = instance;
            const auto last = id.rfind('\\');
            if (info.vendorId && last != std::string::npos && id.find('&', last) == std::string::npos)
                info.serialNumber = id.substr(last + 1);
        }
        out[port] = info;
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

bool PortOrder(const SerialPortInfo& a, const SerialPortInfo& b) {
    auto number = [](const std::string& s) {
        return s.size() > 3 && s.find_first_not_of("0123456789", 3) == std::string::npos ? std::stoi(s.substr(3)) : 0;
    };
    return std::make_pair(number(a.device), a.device) < std::make_pair(number(b.device), b.device);
}

}  // namespace

std::vector<SerialPortInfo> ListSerialDevices(const std::string&) {
    std::vector<SerialPortInfo> ports;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    const auto described = DescribedPorts();
    for (DWORD i = 0;; ++i) {
        char name[256], value[256];
        DWORD nameSize = sizeof name, valueSize = sizeof value, type = 0;
        const LONG r = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(value), &valueSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        std::string port(value, valueSize);
        while (!port.empty() && port.back() == '\0') port.pop_back();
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
