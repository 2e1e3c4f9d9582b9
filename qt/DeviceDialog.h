// TFormDevice: the Qt view of the device dialog, which picks the device one
// of the ports COM1..COM4 stands for, over its rules (ui::TFormDevice).
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/DeviceDialog.h"

namespace tavrelo::qt {

class TFormDevice : public QDialog {
    Q_OBJECT

public:
    // A dialog for port `port` (1..4), which stands for `current` now,
    // listing `ports`. Nothing is stored by the dialog itself.
    TFormDevice(std::uint32_t port, const std::string& current, std::vector<platform::SerialPortInfo> ports,
                QWidget* parent = nullptr);

    // The device the field holds, blanks around it dropped.
    std::string Device() const;
    ui::TFormDevice& Rules() { return rules_; }

    // Shows the dialog over the ports present now. Returns the device
    // chosen, or nullopt when the user cancelled.
    static std::optional<std::string> Pick(QWidget* parent, std::uint32_t port, const std::string& current);

private:
    // "Найти адаптер", and the timer that asks the search how it goes.
    void StartFind();
    void FindTick();
    void ShowRows();

    ui::TFormDevice rules_;
    QListWidget* LBPorts = nullptr;
    QLineEdit* EDevice = nullptr;
    QLabel* LStatus = nullptr;
    QAbstractButton* BFind = nullptr;
    QTimer* findTimer_ = nullptr;
};

}  // namespace tavrelo::qt
