// Serial-port discovery on Linux, from sysfs: every tty with a device
// behind it, described from its USB device where it has one.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/FileSystem.h"
#include "platform/SerialPorts.h"

namespace tavrelo::platform {

namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, or "" when it cannot be read. Read
// as a regular file only, so that nothing in the tree (a FIFO where an
// attribute should be) can hold the listing.
std::string Attribute(const fs::path& p) {
    std::string text;
    FileFailure failure;
    if (!ReadRegularFile(p.string(), text, failure, 4096)) return {};
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

std::optional<std::uint16_t> HexId(const std::string& text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

// The UART names the kernel gives in /sys/class/tty/ttyS*/type.
std::string UartName(const std::string& type) {
    static const std::map<std::string, std::string> kNames = {
        {"1", "8250"}, {"2", "16450"}, {"3", "16550"}, {"4", "16550A"}, {"5", "Cirrus"}, {"6", "ST16650"},
        {"7", "ST16650V2"}, {"8", "TI16750"}, {"9", "Startech"}, {"10", "16C950/954"}, {"11", "ST16654"},
        {"12", "XR16850"}, {"13", "RSA"},
    };
    const auto it = kNames.find(type);
    return it == kNames.end() ? std::string() : it->second;
}

// "ttyUSB10" after "ttyUSB9": names compare by their text, then by the
// number they end in.
bool DeviceOrder(const SerialPortInfo& a, const SerialPortInfo& b) {
    auto split = [](const std::string& s) {
        std::size_t d = s.size();
        while (d > 0 && std::isdigit(static_cast<unsigned char>(s[d - 1]))) --d;
        const std::string digits = s.substr(d);
        return std::make_pair(s.substr(0, d), digits.empty() || digits.size() > 9 ? 0L : std::stol(digits));
    };
    return split(a.device) < split(b.device);
}

// The links in /dev/serial/by-id, by the name of the tty they lead to.
std::map<std::string, std::string> StableLinks(const fs::path& root) {
    std::map<std::string, std::string> links;
    std::error_code ec;
    const fs::path byId = root / "dev/serial/by-id";
    for (const auto& e : fs::directory_iterator(byId, ec)) {
        std::error_code lec;
        if (!fs::is_symlink(e.symlink_status(lec))) continue;
        fs::path target = fs::read_symlink(e.path(), lec);
        if (lec) continue;
        if (target.is_relative()) target = e.path().parent_path() / target;
        const std::string name = target.lexically_normal().filename().string();
        links.emplace(name, e.path().string());
    }
    return links;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialDevices(const std::string& rootText) {
    const fs::path root = rootText.empty() ? fs::path("/") : fs::path(rootText);
    const fs::path sys = root / "sys";
    std::vector<SerialPortInfo> ports;
    const auto links = StableLinks(root);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sys / "class/tty", ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code dec;
        // Virtual terminals and ptys have no device behind them.
        const fs::path device = fs::canonical(entry.path() / "device", dec);
        if (dec) continue;
        std::string uart;
        if (name.rfind("ttyS", 0) == 0) {
            // The kernel keeps ttyS entries for ports that may not exist;
            // type 0 says no UART answered. Opening one to find out would
            // raise its modem lines.
            const std::string type = Attribute(entry.path() / "type");
            if (type.empty() || type == "0") continue;
            uart = UartName(type);
        }
        const fs::path node = root / "dev" / name;
        if (!fs::exists(node, dec)) continue;

        SerialPortInfo info;
        info.device = node.string();
        if (const auto link = links.find(name); link != links.end()) info.stableLink = link->second;
        const std::string driver = fs::canonical(device / "driver", dec).filename().string();

        // Up from the port's device to the USB device it belongs to, if any.
        for (fs::path p = device; p.has_relative_path() && p != sys && p != p.parent_path(); p = p.parent_path()) {
            if (!fs::exists(p / "idVendor", dec)) continue;
            info.vendorId = HexId(Attribute(p / "idVendor"));
            info.productId = HexId(Attribute(p / "idProduct"));
            info.serialNumber = Attribute(p / "serial");
            info.manufacturer = Attribute(p / "manufacturer");
            info.product = Attribute(p / "product");
            break;
        }
        if (info.vendorId) {
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04x:%04x", *info.vendorId, info.productId.value_or(0));
            info.description = info.product.empty() ? std::string("USB serial device ") + ids : info.product;
            if (!info.manufacturer.empty() && info.description.find(info.manufacturer) == std::string::npos)
                info.description += " (" + info.manufacturer + ")";
        } else if (!uart.empty()) {
            info.description = "Serial port (" + uart + ")";
        } else {
            info.description = driver.empty() ? std::string("Serial port") : "Serial port (" + driver + ")";
        }
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(), DeviceOrder);
    return ports;
}

}  // namespace tavrelo::platform
