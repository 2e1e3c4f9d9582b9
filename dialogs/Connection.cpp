/*
 * Builds the connect dialog from the ConnectForm layout table and hands every button click, the
 * one-second timer tick and Cancel to logic_, which holds the dialog's behaviour. Widgets are made
 * in table order and indexed by control id so the tab chain can link them.
 */
#include "dialogs/Connection.h"

#include <QLabel>
#include <map>

#include "app/Application.h"
#include "app/Messages.h"

namespace tavrelo {

using ui::Control;
using ui::ControlKind;

TFormConnect::TFormConnect(QWidget* parent) : QDialog(parent) {
    const ui::FormLayout& form = ui::ConnectForm();
    setObjectName(QString::fromUtf8(form.name));
    setWindowTitle(QString::fromUtf8(form.caption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(form.clientWidth, form.clientHeight);
    move(242, 221);

    std::map<Control, QWidget*> widgets;
    for (const ui::ControlEntry& c : form.controls) {
        QWidget* w = nullptr;
        switch (c.kind) {
            case ControlKind::Label: w = new QLabel(QString::fromUtf8(c.text), this); break;
            // The form's edit is kept as Edit1 for logic_ to read.
            case ControlKind::Edit: w = Edit1 = new QLineEdit(this); break;
            default: {
                auto* b = new QPushButton(QString::fromUtf8(c.text), this);
                // With auto-default off, focusing another button does not move Enter away from
                // Button1, which is made the default below.
                b->setAutoDefault(false);
                // The lambda reads logic_ only when a click arrives, so logic_ being created at
                // the end of the constructor is enough.
                connect(b, &QPushButton::clicked, this, Handler(this, [this, id = c.id] { logic_->Clicked(id); }));
                if (c.id == Control::ConButton1) Button1 = b;
                w = b;
                break;
            }
        }
        w->setObjectName(QString::fromUtf8(c.name));
        w->setGeometry(c.rect.left, c.rect.top, c.rect.width, c.rect.height);
        if (c.kind == ControlKind::Label) w->adjustSize();  // labels are as large as their text
        widgets[c.id] = w;
    }
    // Links each control to the next in tabOrder; at() throws std::out_of_range for an id the form
    // has no widget for.
    for (std::size_t i = 0; i + 1 < form.tabOrder.size(); ++i)
        setTabOrder(widgets.at(form.tabOrder[i]), widgets.at(form.tabOrder[i + 1]));
    Button1->setDefault(true);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, Handler(this, [this] { logic_->Timer1Timer(); }));

    logic_ = std::make_unique<ui::TFormConnect>(*this);
}

// Escape and the close box come here too, so every way out runs the same logic as the cancel
// button.
void TFormConnect::reject() { logic_->Button2Click(); }

void TFormConnect::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Set after the base handler, once the dialog is shown, so the focus sticks.
    Button1->setFocus();
}

void TFormConnect::ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) {
    tavrelo::ShowMessage(this, kind, QString::fromStdString(caption), QString::fromStdString(text));
}

}  // namespace tavrelo
