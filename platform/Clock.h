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

// The time now in UTC as "2026-12-17T09:30:01.250Z", for records.
std::string UtcTimestamp();

// Sleeps the calling thread until shortly before the high-resolution
// counter reaches `deadline` (a PerformanceCounter() value): at most
// SleepMargin() ticks before it, so that the caller spins only the rest and
// a wait never ends late by what a sleep may oversleep. Returns at once,
// having slept not at all, when the deadline is closer than the margin or
// where the system has no timer that fine (Windows before 10 1803: its
// plain sleep may last a whole 15.6 ms tick); the caller's spin then does
// the whole wait. Never fails otherwise.
void SleepShortOf(std::int64_t deadline);

// How long before a deadline SleepShortOf wakes, in counter ticks: what a
// sleep on this system may oversleep, with room to spare.
std::int64_t SleepMargin();

}  // namespace tavrelo::platform
