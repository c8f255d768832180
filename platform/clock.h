// The stand-in for the performance counter: a monotonic clock in nanoseconds.
#pragma once

#include <cstdint>

namespace qel {

// Counter ticks per second.
inline constexpr int64_t kPlatClockFrequency = 1'000'000'000;

// Any thread. Monotonic counter value (never goes back, unaffected by wall-clock changes).
int64_t PlatClockNow();
// Any thread. Sleeps until the counter reaches `due` (returns at once when it has).
void PlatSleepUntil(int64_t due);
// Any thread.
void PlatSleepMs(int32_t milliseconds);

}  // namespace qel
