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

}  // namespace tavrelo::platform
