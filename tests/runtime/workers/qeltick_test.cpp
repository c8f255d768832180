// The 60 Hz tick. Manual mode gives the ticks from the test, so the grid and the waits are
// checked exactly and without wall-clock bounds; the timer thread's schedule (skip what is
// late, never burst) is checked on its own with made-up clock values.
#include "runtime/qeltick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "runtime/qeltick_testing.h"

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// Exact due offset of tick k from the base: (k + 1) / 60 s, rounded down to the ns.
int64_t GridOffset(int64_t k) { return (k + 1) * kSecond / 60; }

class ManualTick : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QELTICK_SetManual(1), 1);
    QELTICK_Init();
  }
  void TearDown() override {
    QELTICK_Finish();
    EXPECT_EQ(QELTICK_SetManual(0), 1);
  }
};

// Every due time lies on the 60.00 Hz grid: no drift however many ticks have passed.
TEST_F(ManualTick, DueTimesLieExactlyOnTheGrid) {
  const int64_t base = QELTICK_GetBase();
  for (int64_t k = 0; k < 1'000'000; ++k) {
    ASSERT_EQ(QELTICK_GetDueTime(k) - base, GridOffset(k)) << "tick " << k;
  }
  EXPECT_EQ(QELTICK_GetDueTime(59) - base, kSecond);
  // A century of ticks, still exact.
  const int64_t century = int64_t{60} * 3600 * 24 * 36525;
  EXPECT_EQ(QELTICK_GetDueTime(century - 1) - base, century / 60 * kSecond);
}

TEST_F(ManualTick, AdvanceGivesEachTickAtItsDueTime) {
  const int64_t base = QELTICK_GetBase();
  const int64_t count0 = QELTICK_GetPulseCount();
  for (int64_t k = 0; k < 3; ++k) {
    QELTICK_Advance(1);
    EXPECT_EQ(QELTICK_GetPulseCount() - count0, k + 1);
    EXPECT_EQ(QELTICK_GetLastPulse() - base, GridOffset(k));
  }
  // The 600000th tick comes exactly 10000 s after the base.
  QELTICK_Advance(600000 - 3);
  EXPECT_EQ(QELTICK_GetPulseCount() - count0, 600000);
  EXPECT_EQ(QELTICK_GetLastPulse() - base, 10000 * kSecond);
  QELTICK_Advance(0);
  QELTICK_Advance(-5);
  EXPECT_EQ(QELTICK_GetPulseCount() - count0, 600000);
  // The mode cannot change under a running tick.
  EXPECT_EQ(QELTICK_SetManual(0), 0);
}

// A waiter wakes on a given tick. Ticks are given until it has woken, so the test does not
// depend on when the waiting thread gets to its wait.
TEST_F(ManualTick, AdvanceWakesAWaiter) {
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    QELTICK_Wait();
    woke.store(true);
  });
  while (!woke.load()) {
    QELTICK_Advance(1);
    std::this_thread::yield();
  }
  waiter.join();
  EXPECT_GE(QELTICK_GetLastWake(), QELTICK_GetBase());
}

// Waits on a stopped tick return at once instead of blocking for ever; one under way
// when the last end comes is released.
TEST(Tick, WaitOnAStoppedTickReturns) {
  auto waitReturns = [] {
    auto done = std::async(std::launch::async, [] { QELTICK_Wait(); });
    const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) {  // release the stuck waiter so the test can end
      QELTICK_SetManual(1);
      QELTICK_Init();
      QELTICK_Finish();
      QELTICK_SetManual(0);
    }
    return returned;
  };
  EXPECT_TRUE(waitReturns()) << "wait before any start";
  ASSERT_EQ(QELTICK_SetManual(1), 1);
  QELTICK_Init();
  QELTICK_Finish();
  ASSERT_EQ(QELTICK_SetManual(0), 1);
  EXPECT_TRUE(waitReturns()) << "wait after the last end";

  QELTICK_Init();
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    started.store(true);
    QELTICK_Wait();
    QELTICK_Wait();  // the first may have been a timer tick; the second ends at the latest at Finish
  });
  while (!started.load()) std::this_thread::yield();
  QELTICK_Finish();
  waiter.join();
}

// The timer's schedule after a pulse: the next tick not yet due. A stall skips the ticks
// that fell due meanwhile, and the next pulse lands on the old grid again.
TEST(TickSchedule, SkipsLateTicksAndKeepsTheGrid) {
  constexpr int64_t base = 5 * kSecond;  // any base; offsets below are from it
  constexpr int64_t ms = 1'000'000;
  struct Case {
    int64_t from;    // the tick after the one just pulsed
    int64_t nowOff;  // clock offset from the base when the timer looks
    int64_t want;    // the tick it sleeps for
  } cases[] = {
      {0, 1 * ms, 0},                   // start-up pulse: the first grid tick comes next
      {3, GridOffset(2), 3},            // on time: just the next tick
      {3, GridOffset(2) + 100 * ms, 9},  // a 100 ms stall: ticks 3..8 are skipped
      {3, GridOffset(8), 9},            // exactly at a due time: that tick is past
      {3, GridOffset(8) - 1, 8},        // 1 ns before it: that tick is still to come
      {100, GridOffset(50), 100},       // never goes back
  };
  for (const Case& c : cases) {
    const int64_t next = qel::TickNextIndex(base, c.from, base + c.nowOff);
    EXPECT_EQ(next, c.want) << "from " << c.from << " at +" << c.nowOff;
  }
}

// The real timer thread: it pulses, and after a stall it keeps pulsing (the schedule above
// decides where). No timing bounds: the machine running the tests is shared.
TEST(Tick, TimerThreadPulsesAndSurvivesAStall) {
  QELTICK_Init();
  const int64_t count0 = QELTICK_GetPulseCount();
  QELTICK_Wait();
  qel::TickStallOnceForTest(50);
  for (int i = 0; i < 5; ++i) QELTICK_Wait();
  EXPECT_GE(QELTICK_GetPulseCount() - count0, 6);
  EXPECT_GE(QELTICK_GetLastPulse(), QELTICK_GetBase());
  QELTICK_Finish();
}

}  // namespace
