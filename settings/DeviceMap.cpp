/*
 * Keeps the [Devices] section and the platform's device-path overrides for COM1..COM4 in step.
 */
#include "settings/DeviceMap.h"

#include "platform/SerialDevice.h"

namespace tavrelo {

namespace {
std::string PortName(std::uint32_t port) { return "COM" + std::to_string(port); }
}  // namespace

void ApplyDeviceSection(const TIniFile& ini) {
    for (std::uint32_t n = 1; n <= 4; ++n)
        platform::SetDevicePathOverride(PortName(n), ini.ReadString(kDevicesSection, PortName(n), std::string()));
}

void AssignDevice(TIniFile& ini, std::uint32_t port, const std::string& device) {
    // The file is written first, so a write that throws leaves the override in force unchanged.
    ini.WriteString(kDevicesSection, PortName(port), device);
    platform::SetDevicePathOverride(PortName(port), device);
}

}  // namespace tavrelo
