// TValEdit: the rules of the range-checked numeric field, without a
// toolkit. The field's text lives in a front end's edit control, reached
// through a small view; the rules decide the colour, the validity and the
// value, and run the field's change event.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavrelo::ui {

enum class FieldColor { White, ButtonFace };

// A front end's edit control as the field's rules see it. Its setters never
// report back: a text set here is no user's change.
class IValEditView {
public:
    virtual ~IValEditView() = default;
    virtual std::string Text() const = 0;  // UTF-8
    virtual void SetText(const std::string& text) = 0;
    virtual void SetColor(FieldColor color) = 0;
    virtual void SetEnabled(bool enabled) = 0;
};

// The system's decimal separator, as the front end reports it (UTF-8;
// "," when none has been set).
std::string DecimalSeparator();
// Where DecimalSeparator comes from; each front end sets it from its
// system's locale, tests set what they need.
void SetDecimalSeparatorSource(std::function<std::string()> source);

class TValEdit {
public:
    // The field on `view`: empty and white, both limits 0, enabled.
    explicit TValEdit(IValEditView& view);
    TValEdit(const TValEdit&) = delete;
    TValEdit& operator=(const TValEdit&) = delete;

    float UpLimit() const { return upLimit_; }
    float LoLimit() const { return loLimit_; }
    // Sets the upper limit, but never below the lower one (a value that is
    // not a number sets 0); then runs the change handling.
    void SetUpLimit(float value);
    // Sets the lower limit, but never above the upper one (a value that is
    // not a number sets 0); then runs the change handling.
    void SetLoLimit(float value);

    // True when the text reads as a number in the field's grammar and, held
    // in single precision, lies within the limits (both inclusive).
    bool IsValid() const;
    // The number in the text when it is valid, otherwise the not-a-number
    // value whose 32 bits are all set.
    float GetValue() const;
    // Shows x with up to 7 significant digits; a value outside the limits
    // leaves the field empty. Then runs the change handling.
    void SetValue(float x);
    // Empties the field and makes it white, then runs the change handling.
    void Reset();

    std::string Text() const { return view_.Text(); }
    // Sets the text as a program does, and runs the change handling as an
    // edit control's change notification would.
    void SetText(const std::string& text);
    // The user changed the text: the change handling runs.
    void TextChanged() { Change(); }

    FieldColor Color() const { return color_; }
    bool Enabled() const { return enabled_; }
    // Enables or disables the field; its colour is recomputed only at the
    // next change handling, as the original field's is.
    void SetEnabled(bool enabled);

    // The field's OnChange event, run by the change handling after the
    // colour is set.
    std::function<void()> OnChange;

    // The field's grammar, for any text and separator: optional spaces, an
    // optional sign, digits with at most one separator, optionally E or e
    // with an optional sign and digits, optional spaces; at least one digit
    // or the separator before the exponent. Returns false for anything else
    // and for values beyond single precision; `value` gets the number.
    static bool ParseNumber(std::string_view text, std::string_view separator, double& value);
    // x in the field's display form: 7 significant digits, trailing zeros
    // dropped, plain for 0 and 0.0001 <= |x| < 10^7, otherwise like 1E-5.
    static std::string FormatNumber(float x, std::string_view separator);
    // What a typed character becomes: a full stop becomes the system's
    // decimal separator; everything else stays as typed.
    static std::string TypedText(std::string_view typed);
    // The all-ones not-a-number value.
    static float NotANumber();

private:
    void Change();

    IValEditView& view_;
    float upLimit_ = 0;
    float loLimit_ = 0;
    bool enabled_ = true;
    FieldColor color_ = FieldColor::White;
};

}  // namespace tavrelo::ui
