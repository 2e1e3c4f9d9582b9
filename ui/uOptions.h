// TFOptions: the rules of the check-options dialog for four natural-gas
// parameters, whose stored values come from the settings file.
#pragma once

#include <string>

#include "ui/Layout.h"
#include "ui/Messages.h"
#include "ui/ValEdit.h"

namespace tavrelo::ui {

class IOptionsView : public IMessageView {
public:
    // The edit control of EPb, ECO2, EN2 or ERoN.
    virtual IValEditView& FieldView(Control field) = 0;
    // Moves the focus to a field.
    virtual void Focus(Control field) = 0;
    // Closes the dialog with the OK result.
    virtual void CloseOk() = 0;
};

class TFOptions {
public:
    // The dialog's rules over `view`: the four fields with their limits.
    // Nothing is read until FormCreate.
    explicit TFOptions(IOptionsView& view);
    TFOptions(const TFOptions&) = delete;
    TFOptions& operator=(const TFOptions&) = delete;

    // The creation handler: loads the settings. Raises SettingsFileError for
    // a file that cannot be read.
    void FormCreate() { LoadSettings(); }
    // The four fields at their defaults: ERoN 0.6799, ECO2 0.0668, EN2 0.8858, EPb 736.
    void LoadDefaults();
    // The defaults, then slots 0..3 of the settings file where they are
    // found. Raises SettingsFileError for a file that cannot be read.
    void LoadSettings();
    // OK: closes the dialog when all four fields are valid; otherwise names
    // the last invalid one (in the order ERoN, EN2, ECO2, EPb) with its range
    // in an "Ошибка" box and moves the focus there. Writes nothing.
    void CheckValues();

    void Button1Click() { LoadDefaults(); }
    void Button2Click() { CheckValues(); }
    // The user clicked a button or changed a field's text.
    void Clicked(Control control);
    void TextChanged(Control field);

    TValEdit& Field(Control field);
    // The message CheckValues shows for `field`.
    std::string RangeMessage(Control field);

private:
    IOptionsView& view_;
    TValEdit EPb, ECO2, EN2, ERoN;
};

}  // namespace tavrelo::ui
