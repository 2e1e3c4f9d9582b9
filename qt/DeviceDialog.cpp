#include "qt/DeviceDialog.h"

#include <QPushButton>

#include "qt/Forms.h"
#include "ui/Layout.h"

namespace tavrelo::qt {

using ui::Control;

TFormDevice::TFormDevice(std::uint32_t port, const std::string& current, std::vector<platform::SerialPortInfo> ports,
                         QWidget* parent)
    : QDialog(parent), rules_(port, current, std::move(ports)) {
    const ui::FormLayout& form = ui::DeviceForm();
    setObjectName(Text(form.name));
    setWindowTitle(QString::fromStdString(rules_.Caption()));
    setFixedSize(form.clientWidth, form.clientHeight);

    FormHooks hooks;
    hooks.list = [this](Control, QListWidget* list) {
        LBPorts = list;
        for (const auto& row : rules_.Rows()) list->addItem(QString::fromStdString(row));
        list->setEnabled(rules_.HasPorts());
    };
    hooks.edit = [this](Control, QLineEdit* e) {
        EDevice = e;
        e->setText(QString::fromStdString(rules_.InitialDevice()));
    };
    hooks.button = [this](Control id, QAbstractButton* b) {
        const bool ok = id == Control::DevOk;
        static_cast<QPushButton*>(b)->setDefault(ok);
        connect(b, &QAbstractButton::clicked, this, [this, ok] { ok ? accept() : reject(); });
    };
    BuildForm(form, this, hooks);
    if (rules_.CurrentRow() >= 0) LBPorts->setCurrentRow(rules_.CurrentRow());
    connect(LBPorts, &QListWidget::currentRowChanged, this, [this](int row) {
        if (rules_.HasPorts()) EDevice->setText(QString::fromStdString(rules_.DeviceOfRow(row)));
    });
    connect(LBPorts, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

std::string TFormDevice::Device() const { return ui::TFormDevice::Chosen(EDevice->text().toStdString()); }

std::optional<std::string> TFormDevice::Pick(QWidget* parent, std::uint32_t port, const std::string& current) {
    TFormDevice dialog(port, current, platform::ListSerialDevices(), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Device();
}

}  // namespace tavrelo::qt
