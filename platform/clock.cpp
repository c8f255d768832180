/*
 * Reads the steady clock as a nanosecond count and sleeps against that same clock, so a due time
 * is a PlatClockNow value plus a delay.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

#include "platform/wait_check.h"

namespace qel {

using Clock = std::chrono::steady_clock;

int64_t PlatClockNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void PlatSleepUntil(int64_t due) {
  PlatWaitCheck("a sleep");
  std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(due)));
}

void PlatSleepMs(int32_t milliseconds) {
  // Runs before the sleep, even when a zero or negative time makes it return at once.
  PlatWaitCheck("a sleep");
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool PlatLocalTime(int64_t secondsSinceEpoch, std::tm* local) {
  const auto seconds = static_cast<std::time_t>(secondsSinceEpoch);
  // The reentrant form: a static result would race with other threads' conversions.
  return localtime_r(&seconds, local) != nullptr;
}

}  // namespace qel
