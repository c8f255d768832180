// The 60 Hz tick: ticks land on the grid of due times, and after a stall of the timer
// thread the next tick comes on the grid again, without a burst of catch-up ticks.
// Bounds are loose: the tests share a small, busy machine.
#include "runtime/qeltick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr double kPeriodMs = 1000.0 / 60.0;

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// Distance in ms from the nearest due time after the first tick.
double OffGrid(int64_t wake) {
  const double sinceFirst = Ms(wake - QELTICK_GetDueTime(0));
  const double k = sinceFirst / kPeriodMs;
  const double nearest = static_cast<double>(static_cast<int64_t>(k + 0.5)) * kPeriodMs;
  return sinceFirst - nearest;
}

std::vector<int64_t> WaitTicks(int n) {
  std::vector<int64_t> wakes;
  for (int i = 0; i < n; ++i) {
    QELTICK_Wait();
    wakes.push_back(QELTICK_GetLastWake());
  }
  return wakes;
}

TEST(Tick, KeepsSixtyHertzOnTheGrid) {
  QELTICK_Init();
  WaitTicks(2);  // the 1 ms start-up pulse and the first grid tick
  std::vector<int64_t> wakes = WaitTicks(60);
  const double seconds = Ms(wakes.back() - wakes.front()) / 1000.0;
  // 59 intervals; a waiter that misses a pulse catches the next one, so allow a few.
  EXPECT_GT(seconds, 59 / 60.0 - 0.02);
  EXPECT_LT(seconds, 66 / 60.0);
  int onGrid = 0;
  for (int64_t w : wakes) {
    if (OffGrid(w) > -1.0 && OffGrid(w) < 6.0) ++onGrid;
  }
  EXPECT_GE(onGrid, 45);
  QELTICK_Finish();
}

TEST(Tick, StallSkipsLateTicksWithoutBurst) {
  QELTICK_Init();
  WaitTicks(3);
  QELTICK_StallOnce(100);
  std::vector<int64_t> wakes = WaitTicks(12);
  size_t gapAt = 0;
  for (size_t i = 1; i < wakes.size(); ++i) {
    const double gap = Ms(wakes[i] - wakes[i - 1]);
    EXPECT_GT(gap, 8.0) << "burst at tick " << i;
    if (gap > 90.0 && gapAt == 0) gapAt = i;
  }
  ASSERT_GT(gapAt, 0u) << "no stall seen";
  // The tick after the stall lies on the 60 Hz grid.
  EXPECT_GT(OffGrid(wakes[gapAt]), -1.0);
  EXPECT_LT(OffGrid(wakes[gapAt]), 6.0);
  QELTICK_Finish();
}

}  // namespace
