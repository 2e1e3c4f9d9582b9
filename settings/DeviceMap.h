// Which device each of the ports COM1..COM4 stands for: the [Devices]
// section of the INI file ("COM1=/dev/ttyUSB0", "COM2=COM12"), on top of
// the system's own naming.
#pragma once

#include <cstdint>
#include <string>

#include "settings/IniFile.h"

namespace tavrelo {

inline constexpr const char* kDevicesSection = "Devices";

// Makes each COMn (1..4) stand for the device the [Devices] section of `ini`
// names; a port it does not name, or names as empty, gets the system's
// default again. Never fails: an unreadable file maps nothing.
void ApplyDeviceSection(const TIniFile& ini);

// Maps port `port` (1..4) to `device` in the [Devices] section and makes
// it stand for that device at once; an empty device restores the default.
// Throws IniWriteError or IniValueError as TIniFile::WriteString does; the
// mapping in force is then left as it was.
void AssignDevice(TIniFile& ini, std::uint32_t port, const std::string& device);

}  // namespace tavrelo
