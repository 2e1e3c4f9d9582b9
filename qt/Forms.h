// The Qt front end's one form builder: the widgets of a form of the layout
// table, as win32/Forms builds the system's controls from the same table.
#pragma once

#include <QWidget>
#include <functional>
#include <map>

#include "ui/Layout.h"

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QListWidget;

namespace tavrelo::qt {

class TValEdit;

// What differs from form to form: how a numeric field reports a change,
// what a button or radio button does, how the combo box and a list are
// filled. A hook left empty leaves the control as it is made.
struct FormHooks {
    std::function<void(ui::Control, TValEdit*)> numericField;
    std::function<void(ui::Control, QAbstractButton*)> button;  // push buttons and radio buttons
    std::function<void(ui::Control, QComboBox*)> comboBox;
    std::function<void(ui::Control, QListWidget*)> list;
    std::function<void(ui::Control, QLineEdit*)> edit;
};

// Builds every control of `form` on `client`, a parent before its children:
// each by its kind, named as the table names it (tests find it by that
// name), at its place inside its parent, a label as wide as its text, and
// the keyboard in the table's tab order. Returns the widgets by id.
std::map<ui::Control, QWidget*> BuildForm(const ui::FormLayout& form, QWidget* client, const FormHooks& hooks);

// Names a form's window as the table does, and gives it its caption.
void NameWindow(QWidget* window, const ui::FormLayout& form);

// A UTF-8 text of the table as Qt holds it.
QString Text(const char* utf8);

}  // namespace tavrelo::qt
