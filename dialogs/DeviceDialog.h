// TFormDevice: picks the device one of the ports COM1..COM4 stands for,
// from the serial ports this computer has, or as a path typed in.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/SerialPorts.h"

namespace tavrelo {

class TFormDevice : public QDialog {
    Q_OBJECT

public:
    // A dialog for port `port` (1..4), which stands for `current` now,
    // listing `ports`. Nothing is stored by the dialog itself.
    TFormDevice(std::uint32_t port, const std::string& current, std::vector<platform::SerialPortInfo> ports,
                QWidget* parent = nullptr);

    // The device as it stands in the field: the chosen port's stable name
    // where it has one (it survives replugging), else its device, or what
    // was typed. Blanks around it are dropped.
    std::string Device() const;

    // Shows the dialog over the ports present now. Returns the device
    // chosen, or nullopt when the user cancelled.
    static std::optional<std::string> Pick(QWidget* parent, std::uint32_t port, const std::string& current);

private:
    void PortChosen(int row);

    std::vector<platform::SerialPortInfo> ports_;
    QListWidget* LBPorts = nullptr;
    QLineEdit* EDevice = nullptr;
    QPushButton* BOk = nullptr;
    QPushButton* BCancel = nullptr;
};

}  // namespace tavrelo
