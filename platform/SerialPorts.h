// The serial ports present on this system, as a user would pick one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrelo::platform {

struct SerialPortInfo {
    std::string device;       // what to open: "/dev/ttyUSB0", or "COM5" on Windows
    std::string description;  // for a person: "FT232R USB UART (FTDI)", "Serial port (16550A)"
    std::string stableLink;   // a name that survives replugging (/dev/serial/by-id/...), or empty
    // For a USB device; empty otherwise.
    std::optional<std::uint16_t> vendorId, productId;
    std::string serialNumber, manufacturer, product;
};

// The serial ports present, sorted by device. On Linux from sysfs
// (/sys/class/tty), leaving out the legacy ttyS entries with no UART behind
// them (their type is 0) without opening anything, which would raise a
// port's modem lines; on Windows the ports the system lists under
// HARDWARE\DEVICEMAP\SERIALCOMM, named as Device Manager names them where
// it can. Never fails: what cannot be read is left out.
//
// `root` stands for the file system's root, for tests that build a tree of
// their own ("" is the real one); Windows ignores it.
std::vector<SerialPortInfo> ListSerialDevices(const std::string& root = "");

}  // namespace tavrelo::platform
