/*
 * Parses a 32-bit signed integer by hand in one pass, taking "$", "x", "X" or "0x" as hexadecimal
 * prefixes.
 */
#include "settings/Conversions.h"

namespace tavrelo {

std::optional<std::int32_t> TryStrToInt(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Empty text, or a sign or prefix with no digits after it such as "-" or "0x", is rejected
    // here.
    if (i == n) return std::nullopt;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0 || d >= base) return std::nullopt;
        value = value * base + d;
        // 0x80000000 is let through so that "-2147483648" can become INT32_MIN; the bound also
        // keeps the 64-bit accumulator from overflowing.
        if (value > 0x80000000LL) return std::nullopt;  // past the range whatever the sign
    }
    if (negative) value = -value;
    // "2147483648" passes the digit loop but fails here, since no minus sign brings it into range.
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace tavrelo
