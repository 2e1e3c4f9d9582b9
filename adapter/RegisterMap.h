// The adapter's register map: six holding registers at 0xF000..0xF00A, each
// read and written alone, and how the program encodes and decodes them.
//
// Every register travels low byte first: its two data bytes D0 (first on the
// wire) and D1 make the value v = D0 + 256 x D1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrelo::adapter {

inline constexpr std::uint16_t kRegMode = 0xF000;
inline constexpr std::uint16_t kRegAddress = 0xF002;
inline constexpr std::uint16_t kRegRateCode = 0xF004;
inline constexpr std::uint16_t kRegFrameFormat = 0xF006;
inline constexpr std::uint16_t kRegCharTimer = 0xF008;
inline constexpr std::uint16_t kRegMonitor = 0xF00A;
inline constexpr std::array<std::uint16_t, 6> kRegisters = {kRegMode,        kRegAddress,   kRegRateCode,
                                                             kRegFrameFormat, kRegCharTimer, kRegMonitor};

inline constexpr std::uint8_t kModeMaster = 0x4D;  // "M"
inline constexpr std::uint8_t kModeSlave = 0x53;   // "S"

inline constexpr int kMaxSlaveAddress = 247;
inline constexpr int kMaxMonitorSeconds = 100;

// The eleven adapter rates, in the order of the main window's rate list.
inline constexpr std::array<std::uint32_t, 11> kRates = {1200,  2400,  4800,  9600,  14400, 19200,
                                                        28800, 38400, 57600, 76800, 115200};

enum class Parity { None = 0, Even = 1, Odd = 2 };

// The adapter's settings as the program shows them.
struct AdapterSettings {
    bool master = true;
    int address = 0;               // 0..255 as read; the window accepts 0..247
    std::uint32_t rate = 0;        // bit/s; 0 = no valid rate
    int rateIndex = -1;            // index in kRates, -1 = no rate
    int stopBits = 1;              // 1 or 2
    std::optional<Parity> parity;  // empty = no parity choice marked
    std::int64_t monitorSeconds = 0;
};

// The six register values, v = D0 + 256 x D1, in register order.
struct RegisterValues {
    std::uint16_t mode = 0, address = 0, rateCode = 0, frameFormat = 0, charTimer = 0, monitor = 0;
};

// v from the two bytes as they travel, and back.
constexpr std::uint16_t ValueFromBytes(std::uint8_t d0, std::uint8_t d1) { return static_cast<std::uint16_t>(d0 | (d1 << 8)); }
constexpr std::array<std::uint8_t, 2> BytesFromValue(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}

// The list index of a rate, or -1 when it is none of the eleven.
int RateIndex(std::uint32_t rate);

// The rate code of one of the eleven rates (230400 / rate - 1), or nullopt.
std::optional<std::uint8_t> RateCode(std::uint32_t rate);

// The rate a rate code stands for, or nullopt when the code is not in the table.
std::optional<std::uint32_t> RateFromCode(std::uint8_t code);

// The character timer value for a rate: -((5068800 div rate) div 2) modulo
// 65536. The rate must not be 0.
std::uint16_t CharacterTimer(std::uint32_t rate);

// The frame format register: 4 for two stop bits, otherwise 0 for no parity,
// 1 for even and 2 for odd.
std::uint16_t FrameFormat(int stopBits, Parity parity);

// Monitor ticks of 71 ms for whole seconds: (s x 1000 + 70) div 71 in 64-bit
// arithmetic, low 16 bits.
std::uint16_t MonitorTicks(std::int64_t seconds);

// Whole seconds for monitor ticks: (ticks x 71) div 1000.
std::int64_t MonitorSeconds(std::uint16_t ticks);

// The parity's name as the tool and profiles write it: "none", "even",
// "odd"; and back (nullopt for any other text).
const char* ParityName(Parity parity);
std::optional<Parity> ParityFromName(std::string_view name);

// The eleven rates as one text, "1200 2400 ... 115200", for messages.
std::string RateList();

// A rate as the window's list shows it: "9600 бит/с".
std::string RateText(std::uint32_t rate);

// A setting typed as a number, as the window's numeric fields take it:
// held in single precision, within `lo`..`hi` (both included), then
// rounded halves to even. nullopt for a value outside, or not a number.
std::optional<std::int64_t> SettingNumber(double value, double lo, double hi);

// Decodes the six register values into the settings the window shows.
AdapterSettings Decode(const RegisterValues& values);

// A value that cannot become an integer (not a number, or out of range).
class ConversionError : public std::runtime_error {
public:
    ConversionError() : std::runtime_error("Invalid floating point operation") {}
};

// Rounds to the nearest integer, halves to even. Throws ConversionError for a
// value that is not a number or lies outside the 64-bit range.
std::int64_t RoundHalfEven(double x);

}  // namespace tavrelo::adapter
