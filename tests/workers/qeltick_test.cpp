// The 60 Hz tick: pulses land on the grid of due times, and after a stall of the timer
// thread the next pulse comes on the grid again, with the missed ticks skipped rather
// than fired in a burst. Bounds are loose: the tests share a small, busy machine.
#include "runtime/qeltick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/clock.h"

namespace {

constexpr double kPeriodMs = 1000.0 / 60.0;

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// How late in ms a pulse came after the latest due time before it. The timer never pulses
// before a due time, so this is its lateness (modulo the period).
double PastGrid(int64_t t) {
  const double sinceFirst = Ms(t - QELTICK_GetDueTime(0));
  const double k = static_cast<double>(static_cast<int64_t>(sinceFirst / kPeriodMs));
  return sinceFirst - k * kPeriodMs;
}

bool OnGrid(int64_t pulse) { return PastGrid(pulse) < 3.0; }

struct Tick {
  int64_t wake;
  int64_t pulse;
};

std::vector<Tick> WaitTicks(int n) {
  std::vector<Tick> ticks;
  for (int i = 0; i < n; ++i) {
    QELTICK_Wait();
    ticks.push_back({QELTICK_GetLastWake(), QELTICK_GetLastPulse()});
  }
  return ticks;
}

TEST(Tick, KeepsSixtyHertzOnTheGrid) {
  QELTICK_Init();
  WaitTicks(2);  // the 1 ms start-up pulse and the first grid tick
  const int64_t count0 = QELTICK_GetPulseCount();
  const int64_t t0 = qel::PlatClockNow();
  std::vector<Tick> ticks = WaitTicks(60);
  const double elapsedMs = Ms(qel::PlatClockNow() - t0);
  const double pulses = static_cast<double>(QELTICK_GetPulseCount() - count0);
  // Never more than the grid allows; fewer only when a late timer skipped ticks.
  EXPECT_LE(pulses, elapsedMs / kPeriodMs + 2.0);
  EXPECT_GE(pulses, elapsedMs / kPeriodMs * 0.8);
  // A busy machine wakes the timer late now and then; a good share of pulses still come
  // close to their due times.
  int onGrid = 0;
  for (const Tick& t : ticks) onGrid += OnGrid(t.pulse) ? 1 : 0;
  EXPECT_GE(onGrid, 20);
  QELTICK_Finish();
}

TEST(Tick, StallSkipsLateTicksWithoutBurst) {
  QELTICK_Init();
  std::vector<Tick> ticks = WaitTicks(3);
  const int64_t count0 = QELTICK_GetPulseCount();
  const int64_t t0 = qel::PlatClockNow();
  QELTICK_StallOnce(100);
  // The timer may take the stall right after the pulse just seen, so that tick opens the
  // record.
  std::vector<Tick> after = WaitTicks(14);
  after.insert(after.begin(), ticks.back());
  const double elapsedMs = Ms(qel::PlatClockNow() - t0);
  const double pulses = static_cast<double>(QELTICK_GetPulseCount() - count0);

  size_t gapAt = 0;
  for (size_t i = 1; i < after.size() && gapAt == 0; ++i) {
    if (Ms(after[i].pulse - after[i - 1].pulse) > 90.0) gapAt = i;
  }
  ASSERT_GT(gapAt, 0u) << "no stall seen";
  // The pulses after the stall are on the old grid (lateness only adds to the offset, so
  // the smallest offset shows the grid; a timer that restarted its period at the end of
  // the stall would sit at one arbitrary phase).
  double closest = kPeriodMs;
  for (size_t i = gapAt; i < after.size(); ++i) closest = std::min(closest, PastGrid(after[i].pulse));
  EXPECT_LT(closest, 3.0);
  // The ticks due during the stall were skipped: catching them up would add six pulses.
  EXPECT_LE(pulses, (elapsedMs - 100.0) / kPeriodMs + 3.0);
  EXPECT_GE(pulses, (elapsedMs - 100.0) / kPeriodMs * 0.7);
  QELTICK_Finish();
}

}  // namespace
