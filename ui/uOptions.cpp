/*
 * Binds the options dialog's four range-checked fields to the view's edit controls and gives each
 * its limits at construction. The fields are filled from defaults and then from the settings file.
 * Button 1 restores the defaults; button 2 checks the fields and closes the dialog only when every
 * one is valid, while text changes from the view are routed back into the matching field.
 */
#include "ui/uOptions.h"

#include "settings/SettingsFile.h"

namespace tavrelo::ui {

namespace {

void Limit(TValEdit& field, float lo, float up) {
    // The upper limit first: the lower one is never allowed above it.
    field.SetUpLimit(up);
    // With both limits still 0, calling SetLoLimit(600) first would clamp the lower limit to 0,
    // and SetUpLimit(800) would then leave the range at 0-800.
    field.SetLoLimit(lo);
}

}  // namespace

TFOptions::TFOptions(IOptionsView& view)
    : view_(view), EPb(view.FieldView(Control::EPb)), ECO2(view.FieldView(Control::ECO2)),
      EN2(view.FieldView(Control::EN2)), ERoN(view.FieldView(Control::ERoN)) {
    Limit(EPb, 600, 800);
    Limit(ECO2, 0, 16);
    Limit(EN2, 0, 16);
    Limit(ERoN, 0.65f, 1.999f);
}

TValEdit& TFOptions::Field(Control field) {
    switch (field) {
        case Control::EPb: return EPb;
        case Control::ECO2: return ECO2;
        case Control::EN2: return EN2;
        // Any control other than the first three, including buttons and None, resolves to ERoN.
        default: return ERoN;
    }
}

void TFOptions::Clicked(Control control) {
    if (control == Control::OptButton1) Button1Click();
    if (control == Control::OptButton2) Button2Click();
}

void TFOptions::TextChanged(Control field) { Field(field).TextChanged(); }

void TFOptions::LoadDefaults() {
    ERoN.SetValue(0.6799f);
    ECO2.SetValue(0.0668f);
    EN2.SetValue(0.8858f);
    EPb.SetValue(736.0f);
}

void TFOptions::LoadSettings() {
    LoadDefaults();
    TValEdit* const bySlot[] = {&ERoN, &ECO2, &EN2, &EPb};
    for (int slot = 0; slot < 4; ++slot) {
        float value = 0;
        // Slots map 0 to ERoN, 1 to ECO2, 2 to EN2 and 3 to EPb; a stored value outside a field's
        // limits leaves that field empty rather than at its default.
        if (ReadSetting(slot, value)) bySlot[slot]->SetValue(value);
    }
}

std::string TFOptions::RangeMessage(Control field) {
    const char* description = "";
    switch (field) {
        case Control::ERoN: description = "плотности природного газа при с.у."; break;
        case Control::EN2: description = "молярной доли N2"; break;
        case Control::ECO2: description = "молярной доли CO2"; break;
        case Control::EPb: description = "барометроического давления"; break;
        default: break;
    }
    const TValEdit& f = Field(field);
    const std::string sep = DecimalSeparator();
    return std::string("Значение ") + description + " вне диапазона: " + TValEdit::FormatNumber(f.LoLimit(), sep) + "-" +
           TValEdit::FormatNumber(f.UpLimit(), sep);
}

void TFOptions::CheckValues() {
    Control invalid = Control::None;
    for (Control field : {Control::ERoN, Control::EN2, Control::ECO2, Control::EPb})
        if (!Field(field).IsValid()) invalid = field;
    if (invalid == Control::None) {
        view_.CloseOk();
        return;
    }
    view_.ShowMessage(MessageKind::Error, "Ошибка", RangeMessage(invalid));
    view_.Focus(invalid);
}

}  // namespace tavrelo::ui
