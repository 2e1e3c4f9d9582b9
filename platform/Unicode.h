// UTF-8, the program's text inside, and UTF-16, the text of the Windows
// calls and of some files, converted without loss both ways.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrelo::platform {

// UTF-16 from UTF-8. A surrogate code point written in UTF-8's three-byte
// form (as Utf8FromUtf16 writes a lone one) comes back as it was; a byte
// that is no part of a character becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view utf8);

// UTF-8 from UTF-16. A surrogate without its pair is kept in UTF-8's
// three-byte form, so that text with one converts back to the same units.
std::string Utf8FromUtf16(std::u16string_view utf16);

// The same as wide strings: UTF-16 where wchar_t is 16 bits (Windows,
// whose W calls take them), code points where it is 32.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

// A path from UTF-8 text, and back. A plain narrow string would be read in
// the system's code page on Windows, which mangles "C:\Тест".
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// The text with every byte that is no part of a UTF-8 character replaced
// by U+FFFD, for output that must be valid UTF-8.
std::string ValidUtf8(std::string_view text);

}  // namespace tavrelo::platform
