/*
 * Converts between the adapter's six register values and the settings the window shows, and
 * encodes single fields for programming. Rates go through kRates: RateCode and RateFromCode map a
 * rate to its code and back, and CharacterTimer gives the timer value that must go with it. Decode
 * checks the code and the timer against each other. FrameFormat and MonitorTicks encode; Decode
 * and MonitorSeconds decode.
 */
#include "adapter/RegisterMap.h"

#include <cmath>

namespace tavrelo::adapter {

int RateIndex(std::uint32_t rate) {
    for (std::size_t i = 0; i < kRates.size(); ++i)
        if (kRates[i] == rate) return static_cast<int>(i);
    return -1;
}

std::optional<std::uint8_t> RateCode(std::uint32_t rate) {
    // The table check comes first, so a rate of 0, or one outside the table, never reaches the
    // division. For example, 9600 gives 230400 / 9600 - 1 = 23.
    if (RateIndex(rate) < 0) return std::nullopt;
    return static_cast<std::uint8_t>(230400u / rate - 1);
}

std::optional<std::uint32_t> RateFromCode(std::uint8_t code) {
    for (std::uint32_t rate : kRates)
        if (230400u / rate - 1 == code) return rate;
    return std::nullopt;
}

std::uint16_t CharacterTimer(std::uint32_t rate) {
    const std::uint32_t q = 5068800u / rate;
    // For 9600: 5068800 / 9600 = 528, halved is 264, and -264 modulo 65536 is 65272.
    return static_cast<std::uint16_t>(-static_cast<std::int64_t>(q / 2) & 0xFFFF);
}

std::uint16_t FrameFormat(int stopBits, Parity parity) {
    if (stopBits == 2) return 4;
    switch (parity) {
        case Parity::None: return 0;
        case Parity::Even: return 1;
        default: return 2;
    }
}

std::uint16_t MonitorTicks(std::int64_t seconds) {
    // This rounds up. 1 s gives 1070 / 71 = 15 ticks, and MonitorSeconds(15) gives 1065 / 1000 = 1
    // s back.
    return static_cast<std::uint16_t>(((seconds * 1000 + 70) / 71) & 0xFFFF);
}

std::int64_t MonitorSeconds(std::uint16_t ticks) { return std::int64_t{ticks} * 71 / 1000; }

const char* ParityName(Parity parity) {
    switch (parity) {
        case Parity::None: return "none";
        case Parity::Even: return "even";
        case Parity::Odd: return "odd";
    }
    return "none";
}

std::optional<Parity> ParityFromName(std::string_view name) {
    for (Parity p : {Parity::None, Parity::Even, Parity::Odd})
        if (name == ParityName(p)) return p;
    return std::nullopt;
}

std::string RateList() {
    std::string list;
    for (std::uint32_t rate : kRates) list += (list.empty() ? "" : " ") + std::to_string(rate);
    return list;
}

std::string RateText(std::uint32_t rate) { return std::to_string(rate) + " бит/с"; }

std::optional<std::int64_t> SettingNumber(double value, double lo, double hi) {
    // Far outside first, so that the conversion to single precision below
    // is always of a value it can hold.
    if (!std::isfinite(value) || value < lo - 1 || value > hi + 1) return std::nullopt;
    const float single = static_cast<float>(value);
    // The range test is made on the single-precision value. With hi 247, 247.5 stays 247.5 and is
    // refused; with lo 0, 0.5 passes and rounds to 0.
    if (!(single >= lo && single <= hi)) return std::nullopt;
    return RoundHalfEven(single);
}

AdapterSettings Decode(const RegisterValues& v) {
    AdapterSettings s;
    s.master = (v.mode & 0xFF) == kModeMaster;
    s.address = v.address & 0xFF;

    // A D0 that is no rate code leaves the whole value standing as the rate;
    // the character timer then decides whether it is believed.
    std::uint32_t rate = v.rateCode;
    // Only D0 is looked up, so 0x0117 reads as code 23, which is 9600. A whole value of 9600 has
    // D0 = 0x80, which is no code, so it stays 9600 and is kept only if the timer is 65272.
    if (auto known = RateFromCode(static_cast<std::uint8_t>(v.rateCode & 0xFF))) rate = *known;
    if (rate != 0 && CharacterTimer(rate) != v.charTimer) rate = 0;
    s.rateIndex = RateIndex(rate);
    s.rate = s.rateIndex >= 0 ? rate : 0;

    // Any value of 4 or more means two stop bits. Below 4, a value of 3 leaves parity empty.
    s.stopBits = (v.frameFormat >> 2) >= 1 ? 2 : 1;
    if (s.stopBits == 1) {
        switch (v.frameFormat & 3) {
            case 0: s.parity = Parity::None; break;
            case 1: s.parity = Parity::Even; break;
            case 2: s.parity = Parity::Odd; break;
            default: s.parity.reset(); break;
        }
    } else {
        s.parity = Parity::None;  // two stop bits always mean no parity
    }
    s.monitorSeconds = MonitorSeconds(v.monitor);
    return s;
}

std::int64_t RoundHalfEven(double x) {
    // 2^63 is the first double past the range.
    if (!std::isfinite(x) || x >= 9223372036854775808.0 || x < -9223372036854775808.0) throw ConversionError();
    // In the default rounding mode, nearbyint takes halves to even: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<std::int64_t>(std::nearbyint(x));
}

}  // namespace tavrelo::adapter
