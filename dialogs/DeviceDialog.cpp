/*
 * Builds the device-picking dialog from the DeviceForm layout table, with rules_ supplying the
 * caption, the list rows, the initial text and the device for each row. Choosing a row copies its
 * device into the edit, and Device returns what the edit holds as rules_ reads it. Pick runs the
 * dialog modally over the ports listed at the time of the call.
 */
#include "dialogs/DeviceDialog.h"

#include <QLabel>
#include <QPushButton>

#include "ui/Layout.h"

namespace tavrelo {

using ui::Control;
using ui::ControlKind;

TFormDevice::TFormDevice(std::uint32_t port, const std::string& current, std::vector<platform::SerialPortInfo> ports,
                         QWidget* parent)
    : QDialog(parent), rules_(port, current, std::move(ports)) {
    const ui::FormLayout& form = ui::DeviceForm();
    setObjectName(QString::fromUtf8(form.name));
    setWindowTitle(QString::fromStdString(rules_.Caption()));
    setFixedSize(form.clientWidth, form.clientHeight);

    for (const ui::ControlEntry& c : form.controls) {
        QWidget* w = nullptr;
        switch (c.kind) {
            case ControlKind::Label: w = new QLabel(QString::fromUtf8(c.text), this); break;
            case ControlKind::List: {
                LBPorts = new QListWidget(this);
                for (const auto& row : rules_.Rows()) LBPorts->addItem(QString::fromStdString(row));
                // An empty port list is shown but cannot be used.
                LBPorts->setEnabled(rules_.HasPorts());
                w = LBPorts;
                break;
            }
            case ControlKind::Edit: w = EDevice = new QLineEdit(QString::fromStdString(rules_.InitialDevice()), this); break;
            default: {
                auto* b = new QPushButton(QString::fromUtf8(c.text), this);
                const bool ok = c.id == Control::DevOk;
                // Only the OK button is the default, and auto-default is off, so Enter always
                // accepts rather than triggering whichever button has the focus.
                b->setDefault(ok);
                b->setAutoDefault(false);
                connect(b, &QPushButton::clicked, this, [this, ok] { ok ? accept() : reject(); });
                w = b;
                break;
            }
        }
        w->setObjectName(QString::fromUtf8(c.name));
        w->setGeometry(c.rect.left, c.rect.top, c.rect.width, c.rect.height);
    }
    // The current row is set before the change signal is connected, so selecting it does not
    // overwrite the initial device in the edit.
    if (rules_.CurrentRow() >= 0) LBPorts->setCurrentRow(rules_.CurrentRow());
    connect(LBPorts, &QListWidget::currentRowChanged, this, [this](int row) {
        // Without ports a row change copies nothing, so what was typed stays.
        if (rules_.HasPorts()) EDevice->setText(QString::fromStdString(rules_.DeviceOfRow(row)));
    });
    // A double-click accepts with the device the row change has just copied into the edit.
    connect(LBPorts, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

// Reads the edit as it stands, whether it was filled from a row or typed by hand.
std::string TFormDevice::Device() const { return ui::TFormDevice::Chosen(EDevice->text().toStdString()); }

std::optional<std::string> TFormDevice::Pick(QWidget* parent, std::uint32_t port, const std::string& current) {
    // The ports are listed at each call, so a device plugged in since the last pick appears.
    TFormDevice dialog(port, current, platform::ListSerialDevices(), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Device();
}

}  // namespace tavrelo
