// Facts about the running program that differ by operating system.
#pragma once

#include <string>
#include <vector>

namespace tavrelo::platform {

// The full path of the running executable, or an empty string when the
// system cannot tell.
std::string ExecutablePath();

// The system's text for one of its error numbers (errno, or a Win32 error
// code), without a trailing full stop or line end. Never fails.
std::string SystemErrorText(int native);

// The serial devices present on this system, sorted: on Linux /dev/ttyS*,
// /dev/ttyUSB*, /dev/ttyACM* and the links in /dev/serial/by-id. Never fails;
// an unreadable folder adds nothing.
std::vector<std::string> ListSerialDevices();

}  // namespace tavrelo::platform
