#include "qt/ValEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>

namespace tavrelo::qt {

TValEdit::TValEdit(QWidget* owner) : QLineEdit(owner) {
    // textEdited comes only from the user; a text set in code is the rules' own.
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (OnUserChange) OnUserChange();
    });
    SetColor(ui::FieldColor::White);
}

QColor TValEdit::ColorOf(ui::FieldColor color) {
    return color == ui::FieldColor::White ? QColor(Qt::white) : QApplication::palette().color(QPalette::Button);
}

std::string TValEdit::Text() const { return text().toStdString(); }

void TValEdit::SetText(const std::string& t) {
    const QSignalBlocker quiet(this);
    setText(QString::fromStdString(t));
}

void TValEdit::SetColor(ui::FieldColor color) {
    color_ = ColorOf(color);
    // In every colour group, so that a disabled field shows it as well.
    QPalette p = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) p.setColor(group, QPalette::Base, color_);
    setPalette(p);
}

void TValEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    if (!typed.isEmpty()) {
        const QString replaced = QString::fromStdString(ui::TValEdit::TypedText(typed.toStdString()));
        if (replaced != typed) {
            QKeyEvent other(event->type(), event->key(), event->modifiers(), replaced, event->isAutoRepeat(),
                            static_cast<ushort>(event->count()));
            QLineEdit::keyPressEvent(&other);
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace tavrelo::qt
