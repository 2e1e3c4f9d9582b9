/*
 * Keeps a snapshot of the serial ports with one mark per row, and runs an adapter search through
 * PortSearch. StartFind turns the probe paths into targets. It adds a row for any path the list
 * lacks and remembers each target's row in searchedRows_. FindTick is then asked until the search
 * is ready; it writes each result's mark into its row and picks the lowest row that answered as an
 * adapter. marks_ keeps the same length as ports_, since the two grow together.
 */
#include "ui/DeviceDialog.h"

#include "platform/SerialDevice.h"
#include "serial/ComPort.h"

namespace tavrelo::ui {

using namespace adapter;

TFormDevice::TFormDevice(std::uint32_t port, std::string current, std::vector<platform::SerialPortInfo> ports)
    : port_(port), current_(std::move(current)), ports_(std::move(ports)), marks_(ports_.size()) {}

TFormDevice::~TFormDevice() = default;

std::string TFormDevice::Caption() const { return "Устройство для COM" + std::to_string(port_); }

std::vector<std::string> TFormDevice::Rows() const {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const auto& p = ports_[i];
        rows.push_back(p.device + " — " + p.description + (marks_[i].empty() ? "" : " — " + marks_[i]));
    }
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
    // Only spaces and tabs are trimmed; a field holding nothing but blanks gives "".
    if (b == std::string::npos) return {};
    const auto e = fieldText.find_last_not_of(" \t");
    return fieldText.substr(b, e - b + 1);
}

std::string FindMark(const ProbeResult& r) {
    switch (r.outcome) {
        case ProbeOutcome::Adapter:
            return "адаптер" + (r.settings ? ": " + SettingsSummary(*r.settings) : std::string());
        case ProbeOutcome::NoAnswer: return "нет ответа";
        case ProbeOutcome::NotAdapter: return "не адаптер";
        case ProbeOutcome::Busy: return "занят";
        case ProbeOutcome::CannotOpen: return "не открывается";
    }
    return {};
}

void TFormDevice::StartFind() {
    if (search_) return;
    std::vector<std::string> mapped;
    for (const auto& [n, path] : MappedDevices()) mapped.push_back(path);
    // The window's own port is the likeliest adapter: it is probed through
    // the window's open port, since a second open would find it busy.
    TComPort* own = CurrentPort && CurrentPort->Handle != platform::kInvalidSerialHandle ? CurrentPort.get() : nullptr;
    if (own) mapped.push_back(own->DevicePath);
    // Paths are compared by DeviceKey rather than as written, here and in the row lookup below.
    const std::string ownKey = own ? platform::DeviceKey(own->DevicePath) : std::string();

    std::vector<ProbeTarget> targets;
    searchedRows_.clear();
    for (const std::string& path : DefaultProbePaths(ports_, mapped, false)) {
        const std::string key = platform::DeviceKey(path);
        // row starts one past the end, meaning "not listed"; the loop has no break, so the last
        // listed port with the same key wins.
        std::size_t row = ports_.size();
        for (std::size_t i = 0; i < ports_.size(); ++i)
            if (platform::DeviceKey(ports_[i].device) == key) row = i;
        // The new row's index is the old size, so row already points at it after the push.
        if (row == ports_.size()) {
            // A mapped device the list does not show: it gets a row of its own.
            platform::SerialPortInfo extra;
            extra.device = path;
            extra.description = "порт из настроек";
            ports_.push_back(extra);
            marks_.emplace_back();
        }
        marks_[row] = "поиск…";
        searchedRows_.push_back(row);
        // Only a target whose key is that of the open own port is probed through CurrentPort;
        // every other target gets nullptr.
        targets.push_back({path, own && key == ownKey ? own : nullptr});
    }
    status_ = "Поиск адаптера…";
    foundRow_ = -1;
    // From here Finding() is true until FindTick resets search_.
    search_ = std::make_unique<PortSearch>(targets);
}

bool TFormDevice::FindTick() {
    // With no search running, it reports the search as ended at once.
    if (!search_) return true;
    if (!search_->Ready()) return false;
    const std::vector<ProbeResult> results = search_->Results();
    search_.reset();
    foundRow_ = -1;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Results are matched to rows by position, in the order the targets were queued in
        // StartFind.
        const std::size_t row = searchedRows_[i];
        marks_[row] = FindMark(results[i]);
        // The lowest row wins, not the first result: adapter results for rows 3 and then 1 leave
        // foundRow_ at 1.
        if (results[i].outcome == ProbeOutcome::Adapter && (foundRow_ < 0 || row < static_cast<std::size_t>(foundRow_)))
            foundRow_ = static_cast<int>(row);
    }
    status_ = foundRow_ >= 0 ? "Адаптер найден: " + ports_[static_cast<std::size_t>(foundRow_)].device : "Адаптер не найден";
    return true;
}

std::string TFormDevice::Status() const { return status_; }

}  // namespace tavrelo::ui
