#include "ui/DeviceDialog.h"

namespace tavrelo::ui {

TFormDevice::TFormDevice(std::uint32_t port, std::string current, std::vector<platform::SerialPortInfo> ports)
    : port_(port), current_(std::move(current)), ports_(std::move(ports)) {}

std::string TFormDevice::Caption() const { return "Устройство для COM" + std::to_string(port_); }

std::vector<std::string> TFormDevice::Rows() const {
    std::vector<std::string> rows;
    for (const auto& p : ports_) rows.push_back(p.device + " — " + p.description);
    if (rows.empty()) rows.push_back("(не найдено)");
    return rows;
}

int TFormDevice::CurrentRow() const {
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].device == current_ || (!ports_[i].stableLink.empty() && ports_[i].stableLink == current_))
            return static_cast<int>(i);
    return -1;
}

std::string TFormDevice::DeviceOfRow(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= ports_.size()) return {};
    const auto& p = ports_[static_cast<std::size_t>(row)];
    return p.stableLink.empty() ? p.device : p.stableLink;
}

std::string TFormDevice::Chosen(const std::string& fieldText) {
    const auto b = fieldText.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const auto e = fieldText.find_last_not_of(" \t");
    return fieldText.substr(b, e - b + 1);
}

}  // namespace tavrelo::ui
