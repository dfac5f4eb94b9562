// The one clock of the exchange: microseconds of a monotonic clock, for the
// durations of steps and records.
#pragma once

#include <chrono>
#include <cstdint>

namespace oskiva {

inline int64_t NowMicroseconds() noexcept {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace oskiva
