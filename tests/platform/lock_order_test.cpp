// The lock-order check: a thread takes ranked locks only in rising rank, may take a
// re-entrant lock it holds again, and takes no ranked lock while it holds an unranked one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/lock.h"
#include "platform/lock_order.h"

namespace {

// A re-entrant platform lock in its own storage, as the runtime's lock objects are.
struct Lock {
  explicit Lock(int rank) { EXPECT_TRUE(qel::PlatLockInit(area, rank)); }
  ~Lock() { qel::PlatLockDestroy(area); }
  void Enter() { qel::PlatLockEnter(area); }
  void Leave() { qel::PlatLockLeave(area); }
  alignas(4) unsigned char area[qel::kPlatLockSize];
};

class LockOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qel::PlatLockOrderBuilt()) GTEST_SKIP() << "the check is not built into this build";
    mode_ = qel::PlatLockOrderGetMode();
    qel::PlatLockOrderSetMode(qel::PlatLockOrderMode::kReport);
  }
  void TearDown() override {
    if (qel::PlatLockOrderBuilt()) qel::PlatLockOrderSetMode(mode_);
  }
  qel::PlatLockOrderMode mode_ = qel::PlatLockOrderMode::kAbort;
};

// The test command's sanitizer builds run every test with the check on and aborting, so a
// breach anywhere in a run fails that run.
TEST(LockOrderBuild, IsOnAndAbortsInTheSanitizerTestBuilds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_TRUE(qel::PlatLockOrderBuilt());
  const char* env = std::getenv("QEL_LOCK_CHECK");
  if (env == nullptr) {
    EXPECT_EQ(qel::PlatLockOrderGetMode(), qel::PlatLockOrderMode::kAbort);
  }
#else
  GTEST_SKIP() << "not a sanitizer build";
#endif
}

// Each row takes its locks in order (an index into the ranks, negative: leave that one) and
// tells how many breaches that makes. The rows go through the check alone: an inverted order
// of real mutexes is what ThreadSanitizer reports on its own.
TEST_F(LockOrderTest, RanksRiseAlongEveryThread) {
  struct Case {
    const char* what;
    std::vector<int> ranks;
    std::vector<int> steps;
    int breaches;
  };
  const Case cases[] = {
      {"rising ranks", {1, 2, 3, 5, 7}, {0, 1, 2, 3, 4}, 0},
      {"ranks left out", {2, 6}, {0, 1}, 0},
      {"a lower rank inside a higher", {5, 2}, {0, 1}, 1},
      {"two locks of one rank", {4, 4}, {0, 1}, 1},
      {"a re-entered lock inside a later one", {2, 5}, {0, 1, 0}, 0},
      {"a lower rank after the higher is left", {5, 2}, {0, -1, 1}, 0},
      {"left out of order", {2, 3, 4}, {0, 1, 2, -2, -3, 1}, 0},
      {"a ranked lock inside an unranked one", {0, 3}, {0, 1}, 1},
      {"an unranked lock inside a ranked one", {7, 0}, {0, 1}, 0},
      {"two unranked locks", {0, 0}, {0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> locks(c.ranks.size());  // one address per lock
    std::vector<int> held;
    const int before = qel::PlatLockOrderHits();
    for (int step : c.steps) {
      if (step >= 0) {
        qel::PlatLockOrderEnter(&locks[static_cast<size_t>(step)], c.ranks[static_cast<size_t>(step)], true);
        held.push_back(step);
      } else {
        const int index = -step - 1;
        qel::PlatLockOrderLeft(&locks[static_cast<size_t>(index)]);
        held.erase(std::find(held.begin(), held.end(), index));
      }
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) qel::PlatLockOrderLeft(&locks[static_cast<size_t>(*it)]);
    EXPECT_EQ(qel::PlatLockOrderHits() - before, c.breaches);
    // Everything is left: any order is fine again.
    const int after = qel::PlatLockOrderHits();
    for (size_t i = 0; i < locks.size(); ++i) {
      qel::PlatLockOrderEnter(&locks[i], c.ranks[i], true);
      qel::PlatLockOrderLeft(&locks[i]);
    }
    EXPECT_EQ(qel::PlatLockOrderHits(), after);
  }
}

// The platform's lock objects and the ranked plain mutex count their holds: a lower rank
// after either is a breach, a higher one is not, and taking the plain mutex twice (which
// would hang) is one too.
TEST_F(LockOrderTest, BothKindsOfLockCountTheirHolds) {
  qel::PlatOrderedMutex dq{qel::kPlatLockDq};
  Lock renderer(qel::kPlatLockRenderer);
  char engine = 0;  // a lock of rank 2, through the check alone
  const int before = qel::PlatLockOrderHits();
  renderer.Enter();
  qel::PlatLockOrderEnter(&engine, qel::kPlatLockEngine, true);
  qel::PlatLockOrderLeft(&engine);
  EXPECT_EQ(qel::PlatLockOrderHits(), before + 1);
  {
    std::lock_guard<qel::PlatOrderedMutex> hold(dq);  // rank 5 inside rank 4: the order
    EXPECT_EQ(qel::PlatLockOrderHits(), before + 1);
    renderer.Leave();
    qel::PlatLockOrderEnter(&engine, qel::kPlatLockEngine, true);
    qel::PlatLockOrderLeft(&engine);
    EXPECT_EQ(qel::PlatLockOrderHits(), before + 2);
    qel::PlatLockOrderEnter(&dq, qel::kPlatLockDq, false);  // as a second lock() would
    EXPECT_EQ(qel::PlatLockOrderHits(), before + 3);
    qel::PlatLockOrderLeft(&dq);
  }
  renderer.Enter();  // all left: a fresh start
  renderer.Leave();
  EXPECT_EQ(qel::PlatLockOrderHits(), before + 3);
}

// What one thread holds does not bind another.
TEST_F(LockOrderTest, OnlyTheHoldingThreadCounts) {
  Lock renderer(qel::kPlatLockRenderer);
  Lock engine(qel::kPlatLockEngine);
  const int before = qel::PlatLockOrderHits();
  renderer.Enter();
  std::thread other([&] {
    engine.Enter();
    engine.Leave();
  });
  other.join();
  renderer.Leave();
  EXPECT_EQ(qel::PlatLockOrderHits(), before);
}

using LockOrderDeathTest = LockOrderTest;

TEST_F(LockOrderDeathTest, AnInvertedOrderEndsTheProgramNamingBothRanks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        qel::PlatLockOrderSetMode(qel::PlatLockOrderMode::kAbort);
        Lock dq(qel::kPlatLockDq);
        Lock engine(qel::kPlatLockEngine);
        dq.Enter();
        engine.Enter();
      },
      "lock check: lock 0x\\w+ of rank 2 taken while this thread holds lock 0x\\w+ of rank 5");
}

}  // namespace
