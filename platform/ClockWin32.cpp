#include <windows.h>

#include <cstdio>

#include "platform/Clock.h"

namespace tavrelo::platform {

std::uint32_t TickCount() { return GetTickCount(); }

std::int64_t PerformanceCounter() {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return v.QuadPart;
}

std::int64_t PerformanceFrequency() {
    LARGE_INTEGER v;
    QueryPerformanceFrequency(&v);
    return v.QuadPart;
}

std::string WallClockStamp() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return stamp;
}

std::string UtcTimestamp() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return stamp;
}

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// A high-resolution waitable timer for the thread, made once; null where
// the system has none (before Windows 10 1803), and then every wait spins.
// A plain Sleep may last a whole timer tick of 15.6 ms, far past the few
// milliseconds a silent interval takes, so it is never used here.
HANDLE ThreadTimer() {
    struct Timer {
        HANDLE handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        ~Timer() {
            if (handle) CloseHandle(handle);
        }
    };
    thread_local Timer timer;
    return timer.handle;
}

// A high-resolution timer fires within about half a millisecond; the
// margin leaves as much again, and what it leaves is spun.
std::int64_t MarginTicks() { return PerformanceFrequency() / 1000; }

}  // namespace

std::int64_t SleepMargin() { return MarginTicks(); }

void SleepShortOf(std::int64_t deadline) {
    const std::int64_t ticks = deadline - PerformanceCounter() - MarginTicks();
    if (ticks <= 0) return;
    HANDLE timer = ThreadTimer();
    if (!timer) return;
    // Due in 100-ns units, negative for a time relative to now.
    const std::int64_t hundredNs = ticks * 10'000'000 / PerformanceFrequency();
    LARGE_INTEGER due;
    due.QuadPart = -hundredNs;
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return;
    // Bounded all the same: a timer that never fires costs the wait its
    // length and a little, never more.
    WaitForSingleObject(timer, static_cast<DWORD>(hundredNs / 10'000 + 20));
}

}  // namespace tavrelo::platform
