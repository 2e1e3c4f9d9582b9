/*
 * Converts text between UTF-8, UTF-16, wide strings and filesystem paths, using one decoder and
 * one encoder. Decode reads a single code point and reports its length in bytes. It turns a bad
 * start byte, a short or broken sequence, an over-long form or a value beyond Unicode into a
 * one-byte U+FFFD, so every loop that steps by the returned length moves forward on any input.
 * Encode writes one to four bytes without checking the value, which lets lone surrogates survive a
 * round trip.
 */
#include "platform/Unicode.h"

#include <cstdint>

namespace tavrelo::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point that starts at text[i], and its length in bytes; a byte
// that starts no character is one byte of U+FFFD. Surrogates are taken as
// they stand when `surrogates` is set.
char32_t Decode(std::string_view text, std::size_t i, std::size_t& length, bool surrogates) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    length = 1;
    if (b0 < 0x80) return b0;
    std::size_t n = 0;
    char32_t cp = 0;
    // 0xC0 and 0xC1 are left out because they can only start over-long two-byte forms. For
    // example, C3 A9 gives cp 0x03, and then (0x03 << 6) | 0x29 = 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return kReplacement;
    }
    // A sequence cut off by the end of the text costs only its start byte; the bytes after it are
    // decoded one at a time.
    if (i + n > text.size()) return kReplacement;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        // Only the start byte is replaced here; the byte that broke the sequence is read again as
        // the start of the next character.
        if ((b & 0xC0) != 0x80) return kReplacement;
        cp = cp << 6 | (b & 0x3F);
    }
    // Over-long forms and values past Unicode are no characters.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return kReplacement;
    // With `surrogates` set, ED A0 80 decodes to 0xD800 with length 3.
    if (cp >= 0xD800 && cp <= 0xDFFF && !surrogates) return kReplacement;
    length = n;
    return cp;
}

// Code points from 0x800 to 0xFFFF, surrogates among them, take three bytes. For example, 0xE9
// becomes C3 A9.
void Encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    // One UTF-16 unit never needs more than one UTF-8 byte (a four-byte character gives two
    // units), so this reservation is always enough.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = 1;
        const char32_t cp = Decode(utf8, i, n, true);
        i += n;
        // For example, U+1F600 gives 0xF600 after subtracting 0x10000: 0xF600 >> 10 = 0x3D gives
        // the unit D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // Only a high surrogate followed directly by a low one is joined; any other surrogate goes
        // to Encode alone and comes out in three bytes.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        }
        Encode(cp, out);
    }
    return out;
}

std::wstring WideFromUtf8(std::string_view utf8) {
    if constexpr (sizeof(wchar_t) == 2) {
        const std::u16string u = Utf16FromUtf8(utf8);
        return std::wstring(u.begin(), u.end());
    } else {
        std::wstring out;
        for (std::size_t i = 0; i < utf8.size();) {
            std::size_t n = 1;
            out += static_cast<wchar_t>(Decode(utf8, i, n, true));
            i += n;
        }
        return out;
    }
}

std::string Utf8FromWide(std::wstring_view wide) {
    if constexpr (sizeof(wchar_t) == 2) {
        return Utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
    } else {
        std::string out;
        for (wchar_t c : wide) Encode(static_cast<char32_t>(c), out);
        return out;
    }
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
    // Going through std::u8string makes the path take the bytes as UTF-8 rather than in the narrow
    // code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        // Here surrogates are refused, so an encoded surrogate is replaced byte by byte. The check
        // n == 1 tells a replaced byte apart from a real U+FFFD in the input (EF BF BD, n = 3),
        // which is copied as it stands.
        const char32_t cp = Decode(text, i, n, false);
        if (cp == kReplacement && n == 1)
            Encode(kReplacement, out);
        else
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace tavrelo::platform
