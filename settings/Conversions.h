// Text to number, as the run-time library of the program's first platform
// reads it, for the INI file and for numbers the user types.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrelo {

// The text as a 32-bit signed integer: leading blanks, one sign, and a "$",
// "x", "X" or "0x" prefix for hexadecimal; nothing after the digits. Returns
// nullopt for anything else (a non-ASCII digit too) and for values outside
// the 32-bit range.
std::optional<std::int32_t> TryStrToInt(std::string_view text);

}  // namespace tavrelo
