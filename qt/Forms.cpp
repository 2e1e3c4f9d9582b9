/*
 * Turns a FormLayout table into Qt widgets. Each ControlEntry becomes a widget of its kind, placed
 * at its rectangle inside the client, or inside an earlier entry named as its parent, and named
 * after the entry. The caller's FormHooks receive edits, numeric fields, buttons, combo boxes and
 * lists as they are made, which is how forms keep pointers and connect signals. BuildForm returns
 * the map from control id to widget and applies the table's tab order.
 */
#include "qt/Forms.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "qt/ValEdit.h"

namespace tavrelo::qt {

using ui::Control;
using ui::ControlKind;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

namespace {

// A new widget of type W, given to its hook (when there is one).
template <typename W, typename Hook, typename... Args>
W* Made(const Hook& hook, Control id, Args&&... args) {
    // The arguments are forwarded with the parent last, so the new widget belongs to that parent.
    auto* w = new W(std::forward<Args>(args)...);
    // An empty hook is skipped.
    if (hook) hook(id, w);
    return w;
}

}  // namespace

void NameWindow(QWidget* window, const ui::FormLayout& form) {
    window->setObjectName(Text(form.name));
    window->setWindowTitle(Text(form.caption));
}

std::map<Control, QWidget*> BuildForm(const ui::FormLayout& form, QWidget* client, const FormHooks& hooks) {
    std::map<Control, QWidget*> widgets;
    for (const ui::ControlEntry& c : form.controls) {
        // A parent must appear earlier in the table than its children; otherwise at() throws
        // std::out_of_range.
        QWidget* parent = c.parent == Control::None ? client : widgets.at(c.parent);
        const QString text = Text(c.text);
        QWidget* w = nullptr;
        switch (c.kind) {
            case ControlKind::GroupBox:
            // Both kinds become group boxes; radio buttons that share one are exclusive among
            // themselves.
            case ControlKind::RadioGroup: w = new QGroupBox(text, parent); break;
            case ControlKind::Panel: {
                auto* panel = new QFrame(parent);
                panel->setFrameShape(QFrame::StyledPanel);
                w = panel;
                break;
            }
            case ControlKind::Label: w = new QLabel(text, parent); break;
            case ControlKind::RadioButton: w = Made<QRadioButton>(hooks.button, c.id, text, parent); break;
            case ControlKind::NumericField: w = Made<TValEdit>(hooks.numericField, c.id, parent); break;
            case ControlKind::Edit: w = Made<QLineEdit>(hooks.edit, c.id, parent); break;
            case ControlKind::Button: {
                auto* b = new QPushButton(text, parent);
                // Enter goes to a form's default button only, never to the focused one.
                b->setAutoDefault(false);
                // The hook receives the button as a QAbstractButton, so it can connect clicked.
                if (hooks.button) hooks.button(c.id, b);
                w = b;
                break;
            }
            case ControlKind::ComboBox: {
                auto* box = new QComboBox(parent);
                box->setEditable(false);  // selection only, no typing
                if (hooks.comboBox) hooks.comboBox(c.id, box);
                w = box;
                break;
            }
            case ControlKind::List: w = Made<QListWidget>(hooks.list, c.id, parent); break;
        }
        w->setObjectName(Text(c.name));
        w->setGeometry(c.rect.left, c.rect.top, c.rect.width, c.rect.height);
        // A label is as wide as its text, as the original toolkit's labels are.
        if (c.kind == ControlKind::Label) w->resize(w->sizeHint().width(), c.rect.height);
        widgets[c.id] = w;
    }
    // Chains neighbouring entries: A, B, C gives A to B, then B to C. A tab order with fewer than
    // two entries does nothing.
    for (std::size_t i = 0; i + 1 < form.tabOrder.size(); ++i)
        QWidget::setTabOrder(widgets.at(form.tabOrder[i]), widgets.at(form.tabOrder[i + 1]));
    return widgets;
}

}  // namespace tavrelo::qt
