/*
 * Models a numeric edit field whose text lives in the view. Every setter writes the view and then
 * runs Change, which recolours the field by validity and calls OnChange. Validity comes from
 * ParseNumber, using the current decimal separator, together with the limits. GetValue re-parses
 * the text each time, so the view's text is the only stored value. FormatNumber writes values back
 * with at most seven significant digits.
 */
#include "ui/ValEdit.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tavrelo::ui {

namespace {

std::function<std::string()>& SeparatorSource() {
    // The source is empty until one is set; DecimalSeparator then uses ",".
    static std::function<std::string()> source;
    return source;
}

long long SaturatedExponent(const std::string& digits) {
    long long e = 0;
    const bool negative = !digits.empty() && digits[0] == '-';
    for (char c : digits) {
        if (c < '0' || c > '9') continue;
        // Capping at 10^9 keeps e*10 from overflowing on very long exponents; a capped value still
        // decides the magnitude test.
        e = std::min(e * 10 + (c - '0'), 1'000'000'000LL);
    }
    return negative ? -e : e;
}

// The power of ten of the first significant digit of mantissa x 10^exponent.
long long DecimalMagnitude(const std::string& mantissa, long long exponent) {
    const auto point = mantissa.find('.');
    const std::size_t intLen = point == std::string::npos ? mantissa.size() : point;
    long long pos = 0;
    for (std::size_t k = 0; k < mantissa.size(); ++k) {
        // For "0.05" the point is at 1 and the first nonzero digit is at k=3, so pos is -(3-1) =
        // -2. "123" gives 2, and a mantissa of only zeros gives 0.
        if (mantissa[k] < '1' || mantissa[k] > '9') continue;
        pos = k < intLen ? static_cast<long long>(intLen - k - 1) : -static_cast<long long>(k - intLen);
        break;
    }
    return pos + exponent;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string DecimalSeparator() {
    const auto& source = SeparatorSource();
    std::string sep = source ? source() : std::string(",");
    // An empty separator could never match, so "." is used instead.
    return sep.empty() ? std::string(".") : sep;
}

void SetDecimalSeparatorSource(std::function<std::string()> source) { SeparatorSource() = std::move(source); }

TValEdit::TValEdit(IValEditView& view) : view_(view) { Reset(); }

void TValEdit::SetUpLimit(float value) {
    // The upper limit never falls below the lower one: with a lower limit of 5, SetUpLimit(3) sets
    // 5. A NaN on either side sets 0.
    upLimit_ = std::isnan(value) || std::isnan(loLimit_) ? 0.0f : (value >= loLimit_ ? value : loLimit_);
    Change();
}

void TValEdit::SetLoLimit(float value) {
    // The lower limit never rises above the upper one: with an upper limit of 5, SetLoLimit(8)
    // sets 5.
    loLimit_ = std::isnan(value) || std::isnan(upLimit_) ? 0.0f : (value <= upLimit_ ? value : upLimit_);
    Change();
}

bool TValEdit::ParseNumber(std::string_view text, std::string_view separator, double& value) {
    // The text is rebuilt in the form std::from_chars reads, which does not
    // depend on the C locale.
    std::string norm;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    // Only a minus sign is kept; a plus sign is dropped.
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') norm += '-';
        ++i;
    }
    bool digits = false, sepSeen = false;
    std::string mantissa;
    long long exponentValue = 0;
    while (i < n) {
        if (IsDigit(text[i])) {
            mantissa += text[i++];
            digits = true;
        } else if (!sepSeen && !separator.empty() && text.substr(i, separator.size()) == separator) {
            mantissa += '.';
            sepSeen = true;
            i += separator.size();
        } else {
            break;
        }
    }
    if (!digits && !sepSeen) return false;
    if (!digits) mantissa = "0";  // a lone separator reads as 0
    // A mantissa of ".5" becomes "0.5" and one of "5." becomes "5.0", the forms from_chars reads.
    if (mantissa.front() == '.') mantissa.insert(mantissa.begin(), '0');
    if (mantissa.back() == '.') mantissa += '0';
    norm += mantissa;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        std::string exponent;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            if (text[i] == '-') exponent += '-';
            ++i;
        }
        bool expDigits = false;
        while (i < n && IsDigit(text[i])) {
            exponent += text[i++];
            expDigits = true;
        }
        // "1e" or "1e+" is refused.
        if (!expDigits) return false;
        norm += 'e';
        norm += exponent;
        exponentValue = SaturatedExponent(exponent);
    }
    while (i < n && text[i] == ' ') ++i;
    // Anything left after the trailing spaces, as in "12abc", makes the text invalid.
    if (i != n) return false;

    double v = 0;
    auto [end, ec] = std::from_chars(norm.data(), norm.data() + norm.size(), v, std::chars_format::general);
    if (end != norm.data() + norm.size()) return false;
    if (ec == std::errc::result_out_of_range) {
        // Out of range both ways: a tiny value reads as 0, a huge one is
        // refused. The decimal magnitude tells which.
        if (DecimalMagnitude(mantissa, exponentValue) > 0) return false;
        v = 0;
    } else if (ec != std::errc()) {
        return false;
    }
    // "1e39" fits a double but not a float, so it is refused.
    if (std::isinf(static_cast<float>(v))) return false;  // too large for single precision
    value = v;
    return true;
}

std::string TValEdit::FormatNumber(float x, std::string_view separator) {
    // ParseNumber refuses "NAN" and "INF", so SetValue clears the field for such values.
    if (!std::isfinite(x)) return std::isnan(x) ? "NAN" : "INF";
    if (x == 0) return "0";
    // %.6e rounds to 7 significant digits; the notation is chosen after the
    // rounding, so that 9999999.5 becomes 1E7.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6e", static_cast<double>(x));
    const std::string s = buf;  // "-d.dddddde+XX"
    const bool negative = s[0] == '-';
    const std::size_t start = negative ? 1 : 0;
    std::string digits = s.substr(start, 1) + s.substr(start + 2, 6);
    // 123.45f prints as "1.234500e+02": the digits "1234500" trim to "12345", and the exponent is
    // 2.
    const int exponent = std::stoi(s.substr(s.find('e') + 1));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // Exponents from -4 to 6 are written plainly. 123.45 becomes "123" + separator + "45", 0.00123
    // becomes "0" + separator + "00123", and 1500 becomes "15" + "00". Other exponents use E, as
    // in 1e-5 giving "1E-5".
    if (exponent >= -4 && exponent < 7) {
        if (exponent < 0) {
            out += "0" + std::string(separator) + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else if (digits.size() > static_cast<std::size_t>(exponent) + 1) {
            out += digits.substr(0, static_cast<std::size_t>(exponent) + 1) + std::string(separator) +
                   digits.substr(static_cast<std::size_t>(exponent) + 1);
        } else {
            out += digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) out += std::string(separator) + digits.substr(1);
        out += 'E';
        if (exponent < 0) out += '-';
        out += std::to_string(std::abs(exponent));
    }
    return out;
}

std::string TValEdit::TypedText(std::string_view typed) {
    if (typed == ".") return DecimalSeparator();
    return std::string(typed);
}

// All bits set is a NaN in IEEE 754 single precision, so the result compares unequal to every
// value, itself included.
float TValEdit::NotANumber() { return std::bit_cast<float>(0xFFFFFFFFu); }

bool TValEdit::IsValid() const {
    double v = 0;
    if (!ParseNumber(view_.Text(), DecimalSeparator(), v)) return false;
    const float single = static_cast<float>(v);
    // The comparison is made in float, so a double just above the upper limit can round onto it
    // and pass.
    return loLimit_ <= single && single <= upLimit_;
}

float TValEdit::GetValue() const {
    double v = 0;
    // IsValid has already parsed the text; this second parse yields the value.
    if (!IsValid() || !ParseNumber(view_.Text(), DecimalSeparator(), v)) return NotANumber();
    return static_cast<float>(v);
}

void TValEdit::SetValue(float x) {
    view_.SetText(FormatNumber(x, DecimalSeparator()));
    // A value outside the limits leaves the field empty rather than showing an invalid number.
    if (!IsValid()) view_.SetText(std::string());
    Change();
}

void TValEdit::SetText(const std::string& text) {
    view_.SetText(text);
    Change();
}

void TValEdit::Reset() {
    view_.SetText(std::string());
    color_ = FieldColor::White;
    view_.SetColor(color_);
    Change();
}

void TValEdit::SetEnabled(bool enabled) {
    enabled_ = enabled;
    view_.SetEnabled(enabled);
}

void TValEdit::Change() {
    // A disabled field always shows ButtonFace; only an enabled, invalid one is White. The view
    // hears only of a change of colour.
    const FieldColor c = IsValid() || !enabled_ ? FieldColor::ButtonFace : FieldColor::White;
    if (c != color_) {
        color_ = c;
        view_.SetColor(c);
    }
    if (OnChange) OnChange();
}

}  // namespace tavrelo::ui
