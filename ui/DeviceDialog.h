// The rules of the device dialog, which picks the device one of the ports
// COM1..COM4 stands for, from the serial ports this computer has or as a
// path typed in, and finds on which of them the adapter is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapter/Probe.h"
// The port list is the platform's service; the dialog shows it as it is.
#include "platform/SerialPorts.h"

namespace tavrelo::ui {

class TFormDevice {
public:
    // For port `port` (1..4), which stands for `current` now, over `ports`.
    TFormDevice(std::uint32_t port, std::string current, std::vector<platform::SerialPortInfo> ports);
    ~TFormDevice();

    // "Устройство для COM3".
    std::string Caption() const;
    // One row a port, "device — description", and after a search what it
    // found there; a single "(не найдено)" row, not to be chosen, when there
    // are none.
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

    // "Найти адаптер": probes, in the background, the USB ports, the ports
    // COM1..COM4 are mapped to and the window's own (through CurrentPort,
    // which holds it open). Does nothing while a search runs.
    void StartFind();
    bool Finding() const { return search_ != nullptr; }
    // Asked on a timer while a search runs. Returns true once it has ended:
    // then Rows() tell what each port answered and FoundRow() is the first
    // where an adapter did.
    bool FindTick();
    int FoundRow() const { return foundRow_; }
    // What the search is doing or found: "Поиск адаптера…", "Адаптер
    // найден: /dev/ttyUSB0", "Адаптер не найден"; "" before a search.
    std::string Status() const;

private:
    std::uint32_t port_;
    std::string current_;
    std::vector<platform::SerialPortInfo> ports_;
    std::vector<std::string> marks_;  // by row: what a search found there
    std::unique_ptr<adapter::PortSearch> search_;
    std::vector<std::size_t> searchedRows_;  // the row of each probe of the search
    int foundRow_ = -1;                      // the first row where an adapter answered, or -1
    std::string status_;
};

// What a row says of a port a search probed: "адаптер: master, 9600, none,
// 1, 10 s", "нет ответа", "не адаптер", "занят", "не открывается".
std::string FindMark(const adapter::ProbeResult& result);

}  // namespace tavrelo::ui
