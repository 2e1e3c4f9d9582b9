// Time sources: a millisecond tick count and a high-resolution counter.
// Each operating system implements them in its own source file.
#pragma once

#include <cstdint>
#include <string>

namespace tavrelo::platform {

// Milliseconds since an arbitrary start, wrapping at 2^32. Never fails.
std::uint32_t TickCount();

// The high-resolution counter's current value, monotonic. Never fails.
std::int64_t PerformanceCounter();

// Counter ticks per second; constant for the life of the process.
std::int64_t PerformanceFrequency();

// The local time of day as "HH:MM:SS.mmm", for logs.
std::string WallClockStamp();

}  // namespace tavrelo::platform
