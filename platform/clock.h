// The stand-in for the performance counter: a monotonic clock in nanoseconds.
#pragma once

#include <cstdint>
#include <ctime>

namespace qel {

// Counter ticks per second.
inline constexpr int64_t kPlatClockFrequency = 1'000'000'000;

// Any thread. Monotonic counter value (never goes back, unaffected by wall-clock changes).
int64_t PlatClockNow();
// Any thread. Sleeps until the counter reaches `due` (returns at once when it has).
void PlatSleepUntil(int64_t due);
// Any thread.
void PlatSleepMs(int32_t milliseconds);

// Any thread. The local calendar time of `secondsSinceEpoch` (UTC seconds since 1970, as
// file times give them); false when the system cannot convert it.
bool PlatLocalTime(int64_t secondsSinceEpoch, std::tm* local);

}  // namespace qel
