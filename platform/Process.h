// Facts about the running program that differ by operating system.
#pragma once

#include <string>
#include <vector>

namespace tavrelo::platform {

// The full path of the running executable, or an empty string when the
// system cannot tell.
std::string ExecutablePath();

// The serial devices present on this system, sorted: on Linux /dev/ttyS*,
// /dev/ttyUSB*, /dev/ttyACM* and the links in /dev/serial/by-id. Never fails;
// an unreadable folder adds nothing.
std::vector<std::string> ListSerialDevices();

}  // namespace tavrelo::platform
