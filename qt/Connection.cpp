/*
 * Builds the connect dialog from its layout table and routes every button click and timer tick
 * into ui::TFormConnect through Handler, so an exception reaches the general error handler. The
 * rules act back on the dialog through the IConnectView overrides: the number field, the timer,
 * closing and messages.
 */
#include "qt/Connection.h"

#include <QAbstractButton>

#include "qt/Application.h"
#include "qt/Forms.h"
#include "qt/Messages.h"

namespace tavrelo::qt {

using ui::Control;

TFormConnect::TFormConnect(QWidget* parent) : QDialog(parent) {
    const ui::FormLayout& form = ui::ConnectForm();
    NameWindow(this, form);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(form.clientWidth, form.clientHeight);
    move(242, 221);

    FormHooks hooks;
    hooks.edit = [this](Control, QLineEdit* e) { Edit1 = e; };
    hooks.button = [this](Control id, QAbstractButton* b) {
        // Each button, whatever its id, reports to Clicked with that id.
        connect(b, &QAbstractButton::clicked, this, Handler(this, [this, id] { logic_->Clicked(id); }));
        if (id == Control::ConButton1) Button1 = static_cast<QPushButton*>(b);
    };
    BuildForm(form, this, hooks);
    Button1->setDefault(true);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, Handler(this, [this] { logic_->Timer1Timer(); }));

    // Created last, once Edit1, Button1 and Timer1 are set; the click and timer handlers read
    // logic_ only when they fire.
    logic_ = std::make_unique<ui::TFormConnect>(*this);
}

// The rules decide what cancelling does; CloseCancel calls QDialog::reject directly, so closing
// does not come back through this override.
void TFormConnect::reject() { logic_->Button2Click(); }

void TFormConnect::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Button1->setFocus();
}

void TFormConnect::ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) {
    qt::ShowMessage(this, kind, caption, text);
}

}  // namespace tavrelo::qt
