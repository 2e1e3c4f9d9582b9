// What the serial-device service is built of inside platform/: the system's
// own devices (each system's backend) and network ports (portable, over
// the TCP service). Not for use outside platform/.
#pragma once

#include <string>

#include "platform/SerialDevice.h"

namespace tavrelo::platform::backend {

// Opens a local serial device, as SerialOpen promises.
SerialHandle OpenLocalDevice(const std::string& path, SerialFailure* failure);

// Opens a network port, as SerialOpen promises: connects, and for RFC 2217
// negotiates 9600 8N1 without flow control, each answer checked.
SerialHandle OpenNetworkPort(const std::string& path, SerialFailure* failure);

}  // namespace tavrelo::platform::backend
