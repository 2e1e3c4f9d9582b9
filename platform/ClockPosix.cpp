#include "platform/Clock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <sys/prctl.h>
#include <time.h>

namespace tavrelo::platform {

std::uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::int64_t PerformanceCounter() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t PerformanceFrequency() { return 1'000'000'000; }

std::string WallClockStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return stamp;
}

std::string UtcTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return stamp;
}

namespace {

// clock_nanosleep on CLOCK_MONOTONIC wakes a thread within tens of
// microseconds once its timer slack is cut to the least (the default slack
// alone is 50 us); bench_exchange prints how late it wakes here. The margin
// leaves room for a busy machine's wake-ups, and what it leaves is spun.
constexpr std::int64_t kMarginNs = 300'000;

}  // namespace

std::int64_t SleepMargin() { return kMarginNs; }

void SleepShortOf(std::int64_t deadline) {
    // The counter is steady_clock, which is CLOCK_MONOTONIC; the wake-up
    // time is taken from the counter all the same, so that the two can
    // never disagree by more than the call.
    const std::int64_t sleepFor = deadline - PerformanceCounter() - kMarginNs;
    if (sleepFor <= 0) return;
    thread_local const bool fineSlack = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
    (void)fineSlack;
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    const std::int64_t wake = static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec + sleepFor;
    at.tv_sec = static_cast<time_t>(wake / 1'000'000'000);
    at.tv_nsec = static_cast<long>(wake % 1'000'000'000);
    // An absolute wake-up time: a signal that interrupts the sleep does not
    // lengthen it, and the loop ends at that time whatever happens.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

}  // namespace tavrelo::platform
