/*
 * Implements the range-checked numeric line edit. User typing flows through textChanged into
 * Change(), which recolours the field from IsValid() and then runs OnChange. IsValid and GetValue
 * parse the text with ParseNumber using the locale's separator and compare the result in single
 * precision against the limits, while SetValue goes the other way through FormatNumber. Text set
 * by code goes through SetTextQuietly, followed by a single Change() call.
 */
#include "widgets/ValEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPalette>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace tavrelo {

TValEdit::TValEdit(QWidget* owner) : QLineEdit(owner) {
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!quiet_) Change();
    });
    Reset();
}

QChar TValEdit::DecimalSeparator() {
    const QString sep = QLocale().decimalPoint();
    return sep.isEmpty() ? QChar('.') : sep.at(0);
}

float TValEdit::NotANumber() { return std::bit_cast<float>(0xFFFFFFFFu); }

void TValEdit::SetUpLimit(float value) {
    // A NaN on either side makes the limit 0; otherwise the value is raised to the lower limit, so
    // with a lower limit of 600, SetUpLimit(500) stores 600.
    upLimit_ = std::isnan(value) || std::isnan(loLimit_) ? 0.0f : (value >= loLimit_ ? value : loLimit_);
    Change();
}

void TValEdit::SetLoLimit(float value) {
    loLimit_ = std::isnan(value) || std::isnan(upLimit_) ? 0.0f : (value <= upLimit_ ? value : upLimit_);
    Change();
}

namespace {

// Caps the exponent's magnitude at 10^9 so that a digit string of any length fits a long long; the
// sign comes from a leading minus.
long long SaturatedExponent(const std::string& digits) {
    long long e = 0;
    const bool negative = !digits.empty() && digits[0] == '-';
    for (char c : digits) {
        if (c < '0' || c > '9') continue;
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
        if (mantissa[k] < '1' || mantissa[k] > '9') continue;
        // Digits before the point count down from intLen-1 and those after it from -1: for
        // "0.005", intLen is 1 and the 5 at k=4 gives -3, so with an exponent of -400 the
        // magnitude is -403.
        pos = k < intLen ? static_cast<long long>(intLen - k - 1) : -static_cast<long long>(k - intLen);
        break;
    }
    return pos + exponent;
}

}  // namespace

bool TValEdit::ParseNumber(const QString& text, QChar separator, double& value) {
    // The text is rebuilt in the form std::from_chars reads, which does not
    // depend on the C locale.
    std::string norm;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == ' ') ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') norm += '-';
        ++i;
    }
    bool digits = false, sepSeen = false;
    std::string mantissa;
    long long exponentValue = 0;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c >= '0' && c <= '9') {
            mantissa += static_cast<char>(c.unicode());
            digits = true;
        } else if (c == separator && !sepSeen) {
            mantissa += '.';
            sepSeen = true;
        } else {
            break;
        }
    }
    if (!digits && !sepSeen) return false;
    if (!digits) mantissa = "0";  // a lone separator reads as 0
    // Padding the point with a zero on each side turns ",5" into "0.5" and "5," into "5.0".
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
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            exponent += static_cast<char>(text[i].unicode());
            expDigits = true;
            ++i;
        }
        if (!expDigits) return false;
        norm += 'e';
        norm += exponent;
        exponentValue = SaturatedExponent(exponent);
    }
    while (i < n && text[i] == ' ') ++i;
    // Anything left after the trailing spaces, such as a second separator or letters, rejects the
    // whole text.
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
    // A value that fits a double but not a float, such as 1e39, becomes infinite when narrowed and
    // is refused.
    if (std::isinf(static_cast<float>(v))) return false;  // too large for single precision
    value = v;
    return true;
}

QString TValEdit::FormatNumber(float x, QChar separator) {
    if (!std::isfinite(x)) return std::isnan(x) ? QStringLiteral("NAN") : QStringLiteral("INF");
    if (x == 0) return QStringLiteral("0");
    // %.6e rounds to 7 significant digits; the notation is chosen after the
    // rounding, so that 9999999.5 becomes 1E7.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6e", static_cast<double>(x));
    const std::string s = buf;  // "-d.dddddde+XX"
    const bool negative = s[0] == '-';
    const std::size_t start = negative ? 1 : 0;
    // digits holds the leading digit and the six after the point: 0.0668f prints as 6.680000e-02,
    // giving "6680000", which is trimmed below to "668" with exponent -2.
    std::string digits = s.substr(start, 1) + s.substr(start + 2, 6);
    const int exponent = std::stoi(s.substr(s.find('e') + 1));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    QString out = negative ? QStringLiteral("-") : QString();
    if (exponent >= -4 && exponent < 7) {
        std::string plain;
        if (exponent < 0) {
            // For exponent -2, one zero follows "0.", so 0.0668f becomes "0.0668" before the
            // separator replaces the point.
            plain = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else if (digits.size() > static_cast<std::size_t>(exponent) + 1) {
            plain = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
                    digits.substr(static_cast<std::size_t>(exponent) + 1);
        } else {
            plain = digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
        }
        out += QString::fromStdString(plain).replace('.', separator);
    } else {
        out += QChar(digits[0]);
        if (digits.size() > 1) out += separator + QString::fromStdString(digits.substr(1));
        out += 'E';
        if (exponent < 0) out += '-';
        out += QString::number(std::abs(exponent));
    }
    return out;
}

bool TValEdit::IsValid() const {
    double v = 0;
    if (!ParseNumber(text(), DecimalSeparator(), v)) return false;
    // Comparing in single precision keeps a float limit reachable: "1,999" narrows to exactly the
    // float 1.999f that such an upper limit holds.
    const float single = static_cast<float>(v);
    return loLimit_ <= single && single <= upLimit_;
}

float TValEdit::GetValue() const {
    double v = 0;
    if (!IsValid() || !ParseNumber(text(), DecimalSeparator(), v)) return NotANumber();
    return static_cast<float>(v);
}

void TValEdit::SetValue(float x) {
    SetTextQuietly(FormatNumber(x, DecimalSeparator()));
    // With limits 600-800, SetValue(500) first shows "500" and then clears it; a NaN shows "NAN",
    // which never parses, so it is cleared too.
    if (!IsValid()) SetTextQuietly(QString());
    Change();
}

void TValEdit::Reset() {
    SetTextQuietly(QString());
    SetColor(Qt::white);
    Change();
}

QColor TValEdit::Color() const { return color_; }

void TValEdit::SetColor(const QColor& c) {
    // The palette write is skipped only when both the stored colour and the palette's disabled
    // base already hold c; otherwise the base is rewritten in all three colour groups.
    if (color_ == c && palette().color(QPalette::Disabled, QPalette::Base) == c) return;
    color_ = c;
    // In every colour group, so that a disabled field shows it as well.
    QPalette p = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) p.setColor(group, QPalette::Base, c);
    setPalette(p);
}

void TValEdit::SetTextQuietly(const QString& t) {
    quiet_ = true;
    setText(t);
    quiet_ = false;
}

void TValEdit::Change() {
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    // Valid or disabled fields take the application palette's button colour; an enabled field with
    // invalid or empty text turns white.
    SetColor(IsValid() || !isEnabled() ? buttonFace : QColor(Qt::white));
    if (OnChange) OnChange();
}

void TValEdit::keyPressEvent(QKeyEvent* event) {
    if (event->text() == QStringLiteral(".")) {
        const QChar sep = DecimalSeparator();
        if (sep != '.') {
            // The replacement event carries the separator as its text and Key_Comma as its key, so
            // the line edit inserts the separator in place of the full stop.
            QKeyEvent replaced(event->type(), Qt::Key_Comma, event->modifiers(), QString(sep), event->isAutoRepeat(),
                               static_cast<ushort>(event->count()));
            QLineEdit::keyPressEvent(&replaced);
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace tavrelo
