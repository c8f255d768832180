// The platform's event, re-entrant lock and clock as their callers rely on them, on every
// system: a pulse reaches only the threads waiting at that moment, Set holds until Reset,
// a lock excludes other threads however deep its holder is, and the clock's nanoseconds
// and its timed waits keep to real time closely enough for a 60 Hz tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/lock.h"

namespace {

using namespace std::chrono_literals;
constexpr int64_t kMs = 1'000'000;

template <typename Pred>
bool WaitUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PlatEvent, APulseWakesTheWaitersOfThatMomentOnly) {
  qel::PlatEvent event;
  constexpr int kWaiters = 3;
  std::atomic<int> waiting{0};
  std::atomic<int> woke{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      const uint64_t seen = event.Generation();
      waiting.fetch_add(1);
      event.WaitSince(seen);
      woke.fetch_add(1);
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return waiting.load() == kWaiters; }));
  // Each waiter read the generation before the pulse: none can miss it, whether or not it
  // had reached its wait.
  event.Pulse();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(woke.load(), kWaiters);
  // The pulse is not kept: a wait that starts after it waits for the next one.
  EXPECT_FALSE(event.WaitFor(30ms));
  EXPECT_FALSE(event.WaitSinceFor(event.Generation(), 10ms));
  // A generation read before a pulse ends a later wait at once.
  const uint64_t before = event.Generation();
  event.Pulse();
  EXPECT_TRUE(event.WaitSinceFor(before, 0ns));
  event.WaitSince(before);
}

TEST(PlatEvent, SetHoldsUntilResetAndReleasesAWaiter) {
  qel::PlatEvent event;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    event.Wait();
    woke.store(true);
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke.load());
  event.Set();
  waiter.join();
  EXPECT_TRUE(woke.load());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(event.WaitFor(0ns)) << "still set, wait " << i;
  event.Wait();
  event.Reset();
  EXPECT_FALSE(event.WaitFor(20ms));
}

// A re-entrant lock held two deep by one thread keeps the others out until its last
// leave: the unguarded read-modify-write below loses counts the moment it does not.
TEST(PlatLock, ExcludesOtherThreadsAtEveryDepth) {
  alignas(4) unsigned char area[qel::kPlatLockSize];
  ASSERT_TRUE(qel::PlatLockInit(area, 0));
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  volatile int64_t count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(qel::PlatLockEnter(area));
        ASSERT_TRUE(qel::PlatLockEnter(area));
        const int64_t was = count;
        ASSERT_TRUE(qel::PlatLockLeave(area));
        if (i % 64 == 0) std::this_thread::yield();  // still held once: nobody may come in
        count = was + 1;
        ASSERT_TRUE(qel::PlatLockLeave(area));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(count, int64_t{kThreads} * kRounds);
  EXPECT_TRUE(qel::PlatLockDestroy(area));
}

// The counter's nanoseconds are real ones: against the standard library's steady clock
// over a tenth of a second, and it never goes back.
TEST(PlatClock, CountsNanosecondsAndNeverGoesBack) {
  const auto from = std::chrono::steady_clock::now();
  const int64_t start = qel::PlatClockNow();
  int64_t last = start;
  while (std::chrono::steady_clock::now() - from < 100ms) {
    const int64_t now = qel::PlatClockNow();
    ASSERT_GE(now, last);
    last = now;
  }
  const int64_t counted = qel::PlatClockNow() - start;
  const int64_t real =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - from).count();
  EXPECT_NEAR(static_cast<double>(counted), static_cast<double>(real), 2.0 * kMs);
}

// The tick's two ways of waiting for a due time: a sleep to it, and a timed event wait
// (which Finish may end early). Neither ends before the due time, and half of them end
// within 3 ms of it: a waiter on a coarse system clock (15.6 ms on Windows unless asked
// otherwise) would be some 8 ms late on average. The due times lie on a 60 Hz grid.
TEST(PlatClock, SleepsAndTimedWaitsEndOnTimeAtSixtyHertz) {
  constexpr int kTicks = 24;
  qel::PlatEvent idle;
  for (const bool byEvent : {false, true}) {
    SCOPED_TRACE(byEvent ? "timed event wait" : "sleep");
    std::vector<int64_t> late;
    const int64_t base = qel::PlatClockNow();
    for (int k = 1; k <= kTicks; ++k) {
      const int64_t due = base + k * 1'000'000'000LL / 60;
      if (byEvent) {
        for (int64_t now = qel::PlatClockNow(); now < due; now = qel::PlatClockNow()) {
          ASSERT_FALSE(idle.WaitFor(std::chrono::nanoseconds(due - now)));
        }
      } else {
        qel::PlatSleepUntil(due);
      }
      const int64_t woke = qel::PlatClockNow();
      ASSERT_GE(woke, due) << "tick " << k;
      late.push_back(woke - due);
    }
    std::sort(late.begin(), late.end());
    EXPECT_LT(late[kTicks / 2], 3 * kMs) << "median lateness in ns";
  }
  // A relative sleep, too, lasts at least what it was asked for.
  const int64_t before = qel::PlatClockNow();
  qel::PlatSleepMs(5);
  EXPECT_GE(qel::PlatClockNow() - before, 5 * kMs);
}

}  // namespace
