// The rules of the device dialog, which picks the device one of the ports
// COM1..COM4 stands for, from the serial ports this computer has or as a
// path typed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The port list is the platform's service; the dialog shows it as it is.
#include "platform/SerialPorts.h"

namespace tavrelo::ui {

class TFormDevice {
public:
    // For port `port` (1..4), which stands for `current` now, over `ports`.
    TFormDevice(std::uint32_t port, std::string current, std::vector<platform::SerialPortInfo> ports);

    // "Устройство для COM3".
    std::string Caption() const;
    // One row a port, "device — description"; a single "(не найдено)" row,
    // not to be chosen, when there are none.
    std::vector<std::string> Rows() const;
    bool HasPorts() const { return !ports_.empty(); }
    // The row of the device in use, or -1 when the list does not have it.
    int CurrentRow() const;
    // What the device field shows at first: the device in use.
    const std::string& InitialDevice() const { return current_; }
    // What choosing row `row` puts in the device field: the port's stable
    // name where it has one (it survives replugging), else its device; ""
    // for no row.
    std::string DeviceOfRow(int row) const;
    // The device as the field holds it, blanks around it dropped.
    static std::string Chosen(const std::string& fieldText);

private:
    std::uint32_t port_;
    std::string current_;
    std::vector<platform::SerialPortInfo> ports_;
};

}  // namespace tavrelo::ui
