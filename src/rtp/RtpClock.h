#pragma once
// The monotonic clock that paces zones (immune to wall-clock adjustments). Any thread.

#include <chrono>
#include <cstdint>

namespace RtpClock {

// Microseconds of the steady clock.
inline int64_t nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace RtpClock
