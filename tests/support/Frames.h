// Frame helpers for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "modbus/ModbusProcs.h"

namespace tavrelo::test {

// `frame` with its Modbus CRC appended, low-order byte first.
inline std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame) {
    const std::uint16_t crc = FrameCrc(frame.data(), static_cast<std::int32_t>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return frame;
}

}  // namespace tavrelo::test
