#include "dialogs/DeviceDialog.h"

#include <QLabel>

namespace tavrelo {

TFormDevice::TFormDevice(std::uint32_t port, const std::string& current, std::vector<platform::SerialPortInfo> ports,
                         QWidget* parent)
    : QDialog(parent), ports_(std::move(ports)) {
    setObjectName(QStringLiteral("FormDevice"));
    setWindowTitle(QStringLiteral("Устройство для COM%1").arg(port));
    setFixedSize(420, 260);

    auto* label = new QLabel(QStringLiteral("Последовательные порты компьютера:"), this);
    label->setGeometry(12, 10, 396, 16);
    LBPorts = new QListWidget(this);
    LBPorts->setObjectName(QStringLiteral("LBPorts"));
    LBPorts->setGeometry(12, 30, 396, 130);
    for (const auto& p : ports_)
        LBPorts->addItem(QString::fromStdString(p.device) + QStringLiteral(" — ") + QString::fromStdString(p.description));
    if (ports_.empty()) {
        LBPorts->addItem(QStringLiteral("(не найдено)"));
        LBPorts->setEnabled(false);
    }

    auto* path = new QLabel(QStringLiteral("Устройство:"), this);
    path->setGeometry(12, 172, 396, 16);
    EDevice = new QLineEdit(QString::fromStdString(current), this);
    EDevice->setObjectName(QStringLiteral("EDevice"));
    EDevice->setGeometry(12, 190, 396, 21);

    BOk = new QPushButton(QStringLiteral("OK"), this);
    BOk->setObjectName(QStringLiteral("BOk"));
    BOk->setGeometry(228, 222, 87, 25);
    BOk->setDefault(true);
    BCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BCancel->setObjectName(QStringLiteral("BCancel"));
    BCancel->setGeometry(321, 222, 87, 25);
    BCancel->setAutoDefault(false);

    // The port already chosen is marked, when it is one of the list.
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].device == current || (!ports_[i].stableLink.empty() && ports_[i].stableLink == current))
            LBPorts->setCurrentRow(static_cast<int>(i));

    connect(LBPorts, &QListWidget::currentRowChanged, this, [this](int row) { PortChosen(row); });
    connect(LBPorts, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(BOk, &QPushButton::clicked, this, [this] { accept(); });
    connect(BCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TFormDevice::PortChosen(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= ports_.size()) return;
    const auto& p = ports_[static_cast<std::size_t>(row)];
    EDevice->setText(QString::fromStdString(p.stableLink.empty() ? p.device : p.stableLink));
}

std::string TFormDevice::Device() const { return EDevice->text().trimmed().toStdString(); }

std::optional<std::string> TFormDevice::Pick(QWidget* parent, std::uint32_t port, const std::string& current) {
    TFormDevice dialog(port, current, platform::ListSerialDevices(), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Device();
}

}  // namespace tavrelo
