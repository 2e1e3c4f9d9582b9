// TFormConnect: the Qt view of the dial-up dialog, over its rules
// (ui::TFormConnect).
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "ui/Connection.h"

namespace tavrelo::qt {

class TFormConnect : public QDialog, public ui::IConnectView {
    Q_OBJECT

public:
    // Builds the dialog from the layout table; FormCreate is left to the
    // caller, which runs it where its errors reach the general error handler.
    explicit TFormConnect(QWidget* parent = nullptr);

    ui::TFormConnect& Logic() { return *logic_; }
    void FormCreate() { logic_->FormCreate(); }
    void Timer1Timer() { logic_->Timer1Timer(); }
    QTimer* Timer() const { return Timer1; }

    // Esc and the close box cancel as "Отменить" does: the poll stops.
    void reject() override;

    // ui::IConnectView
    std::string NumberText() const override { return Edit1->text().toStdString(); }
    void SetNumberText(const std::string& text) override { Edit1->setText(QString::fromStdString(text)); }
    void StartTimer() override { Timer1->start(); }
    void StopTimer() override { Timer1->stop(); }
    void CloseOk() override { accept(); }
    void CloseCancel() override { QDialog::reject(); }
    void ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) override;

protected:
    // The connect button has the focus when the dialog opens.
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QTimer* Timer1 = nullptr;
    std::unique_ptr<ui::TFormConnect> logic_;
};

}  // namespace tavrelo::qt
