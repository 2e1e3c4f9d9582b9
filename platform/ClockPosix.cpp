#include "platform/Clock.h"

#include <chrono>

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

}  // namespace tavrelo::platform
