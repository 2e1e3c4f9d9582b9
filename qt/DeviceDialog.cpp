/*
 * Lists the ports and fills the device field from ui::TFormDevice, then keeps the two in step:
 * choosing a row writes that row's device into the field, and Device reads the field back through
 * Chosen. The find button starts a search in the rules, and a 50 ms timer then calls FindTick
 * until it reports the end, refreshing rows and status and selecting the row found. Pick builds
 * the dialog over the serial devices present when it is called, runs it modally and returns
 * nullopt on cancel.
 */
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
        if (id == Control::DevFind) {
            BFind = b;
            connect(b, &QAbstractButton::clicked, this, [this] { StartFind(); });
            return;
        }
        // Every button other than find is either OK or Cancel; OK is made the default, so Enter
        // accepts.
        const bool ok = id == Control::DevOk;
        static_cast<QPushButton*>(b)->setDefault(ok);
        connect(b, &QAbstractButton::clicked, this, [this, ok] { ok ? accept() : reject(); });
    };
    const auto widgets = BuildForm(form, this, hooks);
    // at() throws if the layout has no DevStatus control.
    LStatus = static_cast<QLabel*>(widgets.at(Control::DevStatus));
    // The search runs in the background; the dialog asks how it goes.
    findTimer_ = new QTimer(this);
    findTimer_->setInterval(50);
    connect(findTimer_, &QTimer::timeout, this, [this] { FindTick(); });
    // The row is selected before currentRowChanged is connected, so the field keeps the text from
    // InitialDevice instead of being overwritten.
    if (rules_.CurrentRow() >= 0) LBPorts->setCurrentRow(rules_.CurrentRow());
    connect(LBPorts, &QListWidget::currentRowChanged, this, [this](int row) {
        // With no ports, moving through the list leaves the field alone.
        if (rules_.HasPorts()) EDevice->setText(QString::fromStdString(rules_.DeviceOfRow(row)));
    });
    connect(LBPorts, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

std::string TFormDevice::Device() const { return ui::TFormDevice::Chosen(EDevice->text().toStdString()); }

void TFormDevice::ShowRows() {
    const auto rows = rules_.Rows();
    // Items already present are rewritten in place and extra rows appended, so the list's current
    // selection is kept while the search runs.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        if (i < LBPorts->count())
            LBPorts->item(i)->setText(QString::fromStdString(rows[static_cast<std::size_t>(i)]));
        else
            LBPorts->addItem(QString::fromStdString(rows[static_cast<std::size_t>(i)]));
    }
    LBPorts->setEnabled(rules_.HasPorts());
    LStatus->setText(QString::fromStdString(rules_.Status()));
    LStatus->adjustSize();
}

void TFormDevice::StartFind() {
    rules_.StartFind();
    BFind->setEnabled(false);
    ShowRows();
    findTimer_->start();
}

void TFormDevice::FindTick() {
    // False while the search is still running; the timer keeps firing.
    if (!rules_.FindTick()) return;
    findTimer_->stop();
    BFind->setEnabled(true);
    ShowRows();
    // Setting the row emits currentRowChanged, which writes that device into the field.
    if (const int row = rules_.FoundRow(); row >= 0) LBPorts->setCurrentRow(row);  // and the field follows
}

std::optional<std::string> TFormDevice::Pick(QWidget* parent, std::uint32_t port, const std::string& current) {
    TFormDevice dialog(port, current, platform::ListSerialDevices(), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Device();
}

}  // namespace tavrelo::qt
