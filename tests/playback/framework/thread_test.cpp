// The platform thread: suspended start, the kept resume, the timed wait, the stack size and
// priorities that the system really applies (or refuses without harm).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/thread.h"
#include "platform/thread_testing.h"
#include "support/os_thread.h"

namespace {

using namespace std::chrono_literals;

struct Probe {
  std::atomic<int> runs{0};
  std::atomic<bool> quit{false};
  std::atomic<bool> hold{false};  // keeps the loop busy before it suspends
  std::atomic<int> suspensions{0};
  std::atomic<size_t> stackBytes{0};
  std::atomic<int> tid{0};
  std::string name;  // written by the thread before it ends
};

void CountOnce(void* arg) { static_cast<Probe*>(arg)->runs.fetch_add(1); }

// Suspends itself until told to quit, counting each pass.
void SuspendLoop(void* arg) {
  auto* p = static_cast<Probe*>(arg);
  p->tid.store(qeltest::OsThreadId());
  while (!p->quit.load()) {
    p->runs.fetch_add(1);
    while (p->hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    qel::PlatThread::SuspendSelf();
    p->suspensions.fetch_add(1);
  }
}

void ReadName(void* arg) { static_cast<Probe*>(arg)->name = qeltest::OsThreadName(); }

void ReadStack(void* arg) { static_cast<Probe*>(arg)->stackBytes.store(qeltest::OsStackBytes()); }

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PlatThread, SuspendedStartRunsOnlyAfterResumeAndTheTimedWaitTellsTheEnd) {
  Probe probe;
  qel::PlatThread thread;
  qel::PlatThreadOptions options;
  options.suspended = true;
  ASSERT_TRUE(thread.Start(&CountOnce, &probe, options));
  EXPECT_FALSE(thread.Start(&CountOnce, &probe)) << "one thread per object";
  EXPECT_FALSE(thread.JoinFor(50));
  EXPECT_EQ(probe.runs.load(), 0);
  EXPECT_TRUE(thread.Running());
  thread.Resume();
  EXPECT_TRUE(thread.JoinFor(5000));
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_FALSE(thread.Running());
  EXPECT_TRUE(thread.JoinFor(0)) << "nothing left to wait for";
  // The object is free for the next thread.
  ASSERT_TRUE(thread.Start(&CountOnce, &probe));
  thread.Join();
  EXPECT_EQ(probe.runs.load(), 2);
}

TEST(PlatThread, AResumeWhileRunningIsKeptAndSeveralCountAsOne) {
  Probe probe;
  probe.hold.store(true);
  qel::PlatThread thread;
  ASSERT_TRUE(thread.Start(&SuspendLoop, &probe));
  ASSERT_TRUE(WaitUntil([&] { return probe.runs.load() == 1; }));
  // Three resumes while the thread is busy: its next suspension returns at once, once.
  thread.Resume();
  thread.Resume();
  thread.Resume();
  probe.hold.store(false);
  ASSERT_TRUE(WaitUntil([&] { return probe.runs.load() == 2; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(probe.runs.load(), 2);
  EXPECT_EQ(probe.suspensions.load(), 1);
  thread.Resume();
  ASSERT_TRUE(WaitUntil([&] { return probe.runs.load() == 3; }));
  probe.quit.store(true);
  thread.Resume();
  EXPECT_TRUE(thread.JoinFor(5000));
}

TEST(PlatThread, StackSizeIsApplied) {
  // Above the systems' defaults (8 MiB on Linux, 1 or 2 MiB on Windows), so a default stack
  // cannot pass. (Smaller ones may come back larger: the C library reuses the stacks of
  // ended threads.)
  constexpr size_t kWanted = size_t{16} << 20;
  Probe probe;
  qel::PlatThread thread;
  qel::PlatThreadOptions options;
  options.stackBytes = kWanted;
  ASSERT_TRUE(thread.Start(&ReadStack, &probe, options));
  thread.Join();
  EXPECT_GE(probe.stackBytes.load(), kWanted);
}

// The system shows the name, its first 15 characters, from the thread's first instruction.
TEST(PlatThread, NameIsTheSystemsFromTheStart) {
  struct Case {
    const char* given;
    const char* shown;
  } cases[] = {
      {"qel-reader", "qel-reader"},
      {"qel-a-name-too-long-to-keep", "qel-a-name-too-"},
  };
  for (const Case& c : cases) {
    Probe probe;
    qel::PlatThread thread;
    qel::PlatThreadOptions options;
    options.name = c.given;
    ASSERT_TRUE(thread.Start(&ReadName, &probe, options));
    thread.Join();
    EXPECT_EQ(probe.name, c.shown);
  }
}

qeltest::OsPriority PriorityOf(int tid) {
  qeltest::OsPriority p;
  EXPECT_TRUE(qeltest::OsThreadPriority(tid, &p));
  return p;
}

TEST(PlatThread, IdlePriorityIsTheIdleClassAndOtherPrioritiesAreTheSystemsLevels) {
  Probe probe;
  qel::PlatThread thread;
  ASSERT_TRUE(thread.Start(&SuspendLoop, &probe));
  ASSERT_TRUE(WaitUntil([&] { return probe.tid.load() != 0; }));
  const int tid = probe.tid.load();

  // Lowering is open to everyone.
  EXPECT_EQ(thread.SetPriority(qel::kPlatPriorityIdle), qel::kPlatPriorityIdle);
  EXPECT_TRUE(PriorityOf(tid).idle);
  EXPECT_EQ(thread.Priority(), qel::kPlatPriorityIdle);
  // Back to the normal class at a lowered level: also open to everyone when the limit
  // allows it (Linux's nice limit), otherwise refused and the thread stays idle.
  const int got = thread.SetPriority(qel::kPlatPriorityLowest);
  if (got == qel::kPlatPriorityLowest) {
    EXPECT_FALSE(PriorityOf(tid).idle);
    EXPECT_EQ(PriorityOf(tid).level, qel::kPlatPriorityLowest);
  } else {
    EXPECT_EQ(got, qel::kPlatPriorityIdle);
    EXPECT_TRUE(PriorityOf(tid).idle);
  }
  // Above normal: taken or refused, and the answer says which. Time critical is the
  // system's own level on Windows and the highest nice value on Linux.
  for (const int wanted : {qel::kPlatPriorityAboveNormal, qel::kPlatPriorityHighest, qel::kPlatPriorityTimeCritical}) {
    SCOPED_TRACE(wanted);
    const int before = thread.Priority();
    const int high = thread.SetPriority(wanted);
    if (high == wanted) {
      EXPECT_FALSE(PriorityOf(tid).idle);
      EXPECT_EQ(PriorityOf(tid).level, qeltest::OsLevelFor(wanted));
    } else {
      EXPECT_EQ(high, before);
    }
  }
  probe.quit.store(true);
  thread.Resume();
  thread.Join();
}

TEST(PlatThread, TestRefusalsFailTheNamedThreadOnly) {
  Probe probe;
  qel::PlatThreadOptions options;
  options.name = "qel-test-a";
  qel::PlatThreadFailStartForTest("qel-test-a");
  qel::PlatThread failed;
  EXPECT_FALSE(failed.Start(&CountOnce, &probe, options));
  EXPECT_FALSE(failed.Running());
  qel::PlatThread other;
  ASSERT_TRUE(other.Start(&CountOnce, &probe));
  other.Join();
  qel::PlatThreadFailStartForTest(nullptr);

  qel::PlatThreadRefusePriorityForTest("qel-test-a");
  options.suspended = true;
  qel::PlatThread refused;
  ASSERT_TRUE(refused.Start(&CountOnce, &probe, options));
  EXPECT_EQ(refused.SetPriority(qel::kPlatPriorityLowest), qel::kPlatPriorityNormal);
  qel::PlatThreadRefusePriorityForTest(nullptr);
  EXPECT_EQ(refused.SetPriority(qel::kPlatPriorityLowest), qel::kPlatPriorityLowest);
  refused.Resume();
  refused.Join();
  EXPECT_EQ(probe.runs.load(), 2);
}

}  // namespace
