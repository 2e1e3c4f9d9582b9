// TValEdit: a single-line edit for a number that must lie between two
// limits. It colours itself by validity (the button face when valid or
// disabled, white while it still needs attention), turns a typed full stop
// into the system's decimal separator, and converts between its text and a
// single-precision number.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QString>
#include <functional>

namespace tavrelo {

class TValEdit : public QLineEdit {
    Q_OBJECT

public:
    // An empty, white field with both limits 0.
    explicit TValEdit(QWidget* owner = nullptr);

    float UpLimit() const { return upLimit_; }
    float LoLimit() const { return loLimit_; }

    // Sets the upper limit, but never below the lower one (a value that is
    // not a number sets 0); then runs the change handling.
    void SetUpLimit(float value);
    // Sets the lower limit, but never above the upper one (a value that is not
    // a number sets 0); then runs the change handling.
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

    // The colour the field shows now.
    QColor Color() const;

    // Called by the change handling, after the colour is set: the field's
    // OnChange event.
    std::function<void()> OnChange;

    // The field's grammar, for any text and separator: optional spaces, an
    // optional sign, digits with at most one separator, optionally E or e
    // with an optional sign and digits, optional spaces; at least one digit
    // or the separator before the exponent. Returns false for anything else
    // and for values beyond single precision; `value` gets the number.
    static bool ParseNumber(const QString& text, QChar separator, double& value);

    // x in the field's display form: 7 significant digits, trailing zeros
    // dropped, plain for 0 and 0.0001 <= |x| < 10^7, otherwise like 1E-5.
    static QString FormatNumber(float x, QChar separator);

    // The system's decimal separator (that of the default locale).
    static QChar DecimalSeparator();

    // The all-ones not-a-number value.
    static float NotANumber();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Change();
    void SetColor(const QColor& c);
    // Sets the text without the text-change path, which Change() then covers.
    void SetTextQuietly(const QString& text);

    float upLimit_ = 0;
    float loLimit_ = 0;
    bool quiet_ = false;
    QColor color_;
};

}  // namespace tavrelo
