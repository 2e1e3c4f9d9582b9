/*
 * TFOptions builds its controls from the options layout table and sends typed text and button
 * clicks to the rules in logic_ through the general error handler; the rules in turn focus a
 * field, show a message, or close the dialog with accept. The dialog is centred on the primary
 * screen, and its outer size is fitted to the table's size each time it shows.
 */
#include "qt/uOptions.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QAbstractButton>
#include <QScreen>
#include <QTimer>

#include "qt/Application.h"
#include "qt/Forms.h"
#include "qt/Messages.h"

namespace tavrelo::qt {

using ui::Control;

TFOptions::TFOptions(QWidget* parent) : QDialog(parent) {
    const ui::FormLayout& form = ui::OptionsForm();
    NameWindow(this, form);
    // A resizable frame with a caption but no system menu and no buttons on it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // A first guess that takes the table's size as the client size; FitOuterSize corrects it once
    // the frame is known.
    resize(form.clientWidth, form.clientHeight);

    FormHooks hooks;
    hooks.numericField = [this](Control id, TValEdit* e) {
        e->OnUserChange = [this, id] { TApplication::RunAction(this, [this, id] { logic_->TextChanged(id); }); };
        fields_[id] = e;
    };
    hooks.button = [this](Control id, QAbstractButton* b) {
        connect(b, &QAbstractButton::clicked, this, Handler(this, [this, id] { logic_->Clicked(id); }));
    };
    BuildForm(form, this, hooks);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(form.clientWidth / 2, form.clientHeight / 2));

    logic_ = std::make_unique<ui::TFOptions>(*this);
}

void TFOptions::Focus(Control field) { fields_.at(field)->setFocus(); }

void TFOptions::ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) {
    qt::ShowMessage(this, kind, caption, text);
}

void TFOptions::keyPressEvent(QKeyEvent* event) {
    // Esc is swallowed here before QDialog could reject the dialog with it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FitOuterSize();
    // A window manager may add its frame only after the window is mapped.
    QTimer::singleShot(0, this, [this] { FitOuterSize(); });
}

void TFOptions::FitOuterSize() {
    // The layout gives this dialog's outer size, frame included.
    const ui::FormLayout& form = ui::OptionsForm();
    const QSize frame = frameGeometry().size() - geometry().size();
    // For example, with a frame adding 8 to the width and 31 to the height, a 400 by 300 table
    // leaves a client of 392 by 269.
    const QSize client = QSize(form.clientWidth, form.clientHeight) - frame;
    if (size() != client) resize(client);
}

}  // namespace tavrelo::qt
