// The check against waits under the engine lock: every sleep, join and event-wait helper
// reports one made while the calling thread counts a hold of the lock, and only then.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/wait_check.h"
#include "platform/wait_check_testing.h"

namespace {

class WaitCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qel::PlatWaitCheckBuilt()) GTEST_SKIP() << "the check is not built into this build";
    mode_ = qel::PlatWaitCheckGetMode();
    qel::PlatWaitCheckSetModeForTest(qel::PlatWaitCheckMode::kReport);
  }
  void TearDown() override {
    if (qel::PlatWaitCheckBuilt()) qel::PlatWaitCheckSetModeForTest(mode_);
  }
  qel::PlatWaitCheckMode mode_ = qel::PlatWaitCheckMode::kAbort;
};

TEST_F(WaitCheckTest, EveryWaitHelperTellsAWaitUnderTheLock) {
  qel::PlatEvent event;
  event.Set();  // waits return at once
  qel::PlatThread thread;
  struct Wait {
    const char* what;
    void (*wait)(qel::PlatEvent&, qel::PlatThread&);
  };
  const Wait waits[] = {
      {"PlatSleepMs", [](qel::PlatEvent&, qel::PlatThread&) { qel::PlatSleepMs(0); }},
      {"PlatSleepUntil", [](qel::PlatEvent&, qel::PlatThread&) { qel::PlatSleepUntil(0); }},
      {"Wait", [](qel::PlatEvent& e, qel::PlatThread&) { e.Wait(); }},
      {"WaitFor", [](qel::PlatEvent& e, qel::PlatThread&) { e.WaitFor(std::chrono::milliseconds(1)); }},
      {"WaitSince", [](qel::PlatEvent& e, qel::PlatThread&) { e.WaitSince(e.Generation()); }},
      {"WaitSinceFor",
       [](qel::PlatEvent& e, qel::PlatThread&) { e.WaitSinceFor(e.Generation(), std::chrono::milliseconds(1)); }},
      {"Join", [](qel::PlatEvent&, qel::PlatThread& t) {
         t.Start([](void*) {}, nullptr);
         t.Join();
       }},
      {"JoinFor", [](qel::PlatEvent&, qel::PlatThread& t) {
         t.Start([](void*) {}, nullptr);
         t.JoinFor(1000);
       }},
  };
  for (const Wait& w : waits) {
    SCOPED_TRACE(w.what);
    const int before = qel::PlatWaitCheckHitsForTest();
    w.wait(event, thread);
    EXPECT_EQ(qel::PlatWaitCheckHitsForTest(), before) << "no lock held: nothing to tell";
    qel::PlatEngineLockEntered();
    qel::PlatEngineLockEntered();  // re-entered, then left once: still held
    qel::PlatEngineLockLeft();
    w.wait(event, thread);
    qel::PlatEngineLockLeft();
    EXPECT_EQ(qel::PlatWaitCheckHitsForTest(), before + 1);
    EXPECT_EQ(qel::PlatEngineLockDepth(), 0);
  }
}

// The count is the calling thread's own: another thread's hold does not count here.
TEST_F(WaitCheckTest, OnlyTheHoldingThreadCounts) {
  qel::PlatEngineLockEntered();
  const int before = qel::PlatWaitCheckHitsForTest();
  qel::PlatThread other;
  ASSERT_TRUE(other.Start([](void*) { qel::PlatSleepMs(0); }, nullptr));
  other.Join();  // this one is under the "lock"
  qel::PlatEngineLockLeft();
  EXPECT_EQ(qel::PlatWaitCheckHitsForTest(), before + 1);
}

using WaitCheckDeathTest = WaitCheckTest;

TEST_F(WaitCheckDeathTest, TheAbortModeEndsTheProgramNamingTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        qel::PlatWaitCheckSetModeForTest(qel::PlatWaitCheckMode::kAbort);
        qel::PlatEngineLockEntered();
        qel::PlatSleepMs(0);
      },
      "a sleep while this thread holds the engine lock");
}

}  // namespace
