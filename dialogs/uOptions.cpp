/*
 * Builds the options dialog from the options form's layout, creating panels, labels, numeric
 * fields and buttons as children of the controls named as their parents. Numeric-field edits and
 * button clicks are passed to a ui::TFOptions logic object, which is created last and drives the
 * dialog through Focus and ShowMessage. Esc is swallowed, so the dialog cannot be dismissed that
 * way. After the dialog is shown, its size is adjusted so the outer frame, not the client area,
 * matches the layout's size.
 */
#include "dialogs/uOptions.h"

#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/Application.h"
#include "app/Messages.h"

namespace tavrelo {

using ui::Control;
using ui::ControlKind;

TFOptions::TFOptions(QWidget* parent) : QDialog(parent) {
    const ui::FormLayout& form = ui::OptionsForm();
    setObjectName(QString::fromUtf8(form.name));
    setWindowTitle(QString::fromUtf8(form.caption));
    // A resizable frame with a caption but no system menu and no buttons on it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(form.clientWidth, form.clientHeight);

    // Maps every control id to its widget, for parent lookup and tab order.
    std::map<Control, QWidget*> widgets;
    for (const ui::ControlEntry& c : form.controls) {
        // A parent must come before its children in form.controls, otherwise widgets.at throws
        // std::out_of_range.
        QWidget* parentWidget = c.parent == Control::None ? static_cast<QWidget*>(this) : widgets.at(c.parent);
        QWidget* w = nullptr;
        switch (c.kind) {
            case ControlKind::Panel: {
                auto* panel = new QFrame(parentWidget);
                panel->setFrameShape(QFrame::StyledPanel);
                w = panel;
                break;
            }
            case ControlKind::Label: w = new QLabel(QString::fromUtf8(c.text), parentWidget); break;
            case ControlKind::NumericField: {
                auto* e = new TValEdit(parentWidget);
                // Edits made by the user reach the logic through TApplication::RunAction; the
                // field id is captured by value for each field.
                e->OnUserChange = [this, id = c.id] { TApplication::RunAction(this, [this, id] { logic_->TextChanged(id); }); };
                fields_[c.id] = e;
                w = e;
                break;
            }
            case ControlKind::Button: {
                auto* b = new QPushButton(QString::fromUtf8(c.text), parentWidget);
                b->setAutoDefault(false);
                connect(b, &QPushButton::clicked, this, Handler(this, [this, id = c.id] { logic_->Clicked(id); }));
                w = b;
                break;
            }
            // Any other kind becomes a plain placeholder widget with its name and geometry.
            default: w = new QWidget(parentWidget); break;
        }
        w->setObjectName(QString::fromUtf8(c.name));
        w->setGeometry(c.rect.left, c.rect.top, c.rect.width, c.rect.height);
        widgets[c.id] = w;
    }
    // Chains consecutive entries of the tab order, so a list with fewer than two entries sets
    // nothing.
    for (std::size_t i = 0; i + 1 < form.tabOrder.size(); ++i)
        setTabOrder(widgets.at(form.tabOrder[i]), widgets.at(form.tabOrder[i + 1]));

    // Centres on the primary screen: on a 1920×1080 screen, a 400×200 form moves to (760, 440).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(form.clientWidth / 2, form.clientHeight / 2));

    // Created after every widget exists, since the logic is handed the whole dialog.
    logic_ = std::make_unique<ui::TFOptions>(*this);
}

// Throws std::out_of_range for an id that is not a numeric field.
void TFOptions::Focus(Control field) { fields_.at(field)->setFocus(); }

void TFOptions::ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) {
    tavrelo::ShowMessage(this, kind, QString::fromStdString(caption), QString::fromStdString(text));
}

void TFOptions::keyPressEvent(QKeyEvent* event) {
    // Esc is accepted and not passed on, so QDialog's reject never runs.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Fits once at once; the deferred call repeats this after a frame added later.
    FitOuterSize();
    // A window manager may add its frame only after the window is mapped.
    QTimer::singleShot(0, this, [this] { FitOuterSize(); });
}

void TFOptions::FitOuterSize() {
    // The layout gives this dialog's outer size, frame included.
    const ui::FormLayout& form = ui::OptionsForm();
    // The frame is the difference between the outer geometry and the client geometry.
    const QSize frame = frameGeometry().size() - geometry().size();
    // Example: a 433×221 form with an 8×30 frame gives a 425×191 client size.
    const QSize client = QSize(form.clientWidth, form.clientHeight) - frame;
    // When the size already fits, as on the deferred second pass with an unchanged frame, nothing
    // is resized.
    if (size() != client) resize(client);
}

}  // namespace tavrelo
