// The worker: one job slot, job numbers, polling, completion on the caller's thread.
#include "runtime/qeldlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/qeldlg_testing.h"
#include "support/message_log.h"

namespace {

struct Latch {
  std::atomic<bool> open{false};
  void Wait() const {
    while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

struct BlockingJob {
  Latch release;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<std::thread::id> ranOn{};
};

int32_t RunBlocking(void* arg) {
  auto* job = static_cast<BlockingJob*>(arg);
  job->ranOn.store(std::this_thread::get_id());
  job->started.store(true);
  job->release.Wait();
  job->finished.store(true);
  return 0;
}

struct CountingJob {
  std::atomic<int> runs{0};
  std::atomic<std::thread::id> ranOn{};
};

int32_t RunCounting(void* arg) {
  auto* job = static_cast<CountingJob*>(arg);
  job->ranOn.store(std::this_thread::get_id());
  job->runs.fetch_add(1);
  return 0;
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    QELDLG_Init();
    worker_ = QELDLG_Create(area_, sizeof area_);
    ASSERT_NE(worker_, nullptr);
  }
  void TearDown() override {
    if (worker_ != nullptr) QELDLG_Destroy(worker_);
    QELDLG_Finish();
  }
  template <typename Pred>
  static bool WaitUntil(Pred pred) {
    for (int i = 0; i < 5000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
  }

  alignas(8) unsigned char area_[QELDLG_WORK_SIZE_MAX];
  QelDlgHandle worker_ = nullptr;
};

TEST_F(Worker, OneJobAtATimeAndJobNumbers) {
  qeltest::MessageLog log;
  BlockingJob first;
  const int32_t n1 = QELDLG_Submit(worker_, &RunBlocking, &first);
  EXPECT_EQ(n1, 1);
  ASSERT_TRUE(WaitUntil([&] { return first.started.load(); }));
  CountingJob second;
  EXPECT_EQ(QELDLG_Submit(worker_, &RunCounting, &second), -1);  // slot busy, nothing changes
  EXPECT_EQ(QELDLG_GetStat(worker_), 1);
  EXPECT_EQ(QELDLG_IsDone(worker_, n1), 0);
  first.release.open.store(true);
  ASSERT_TRUE(WaitUntil([&] { return QELDLG_IsDone(worker_, n1) == 1; }));
  EXPECT_NE(first.ranOn.load(), std::this_thread::get_id());
  EXPECT_EQ(QELDLG_GetStat(worker_), 0);

  BlockingJob third;
  const int32_t n2 = QELDLG_Submit(worker_, &RunBlocking, &third);
  EXPECT_EQ(n2, n1 + 1);
  // The old number is done even while the newer job is pending.
  EXPECT_EQ(QELDLG_IsDone(worker_, n1), 1);
  EXPECT_EQ(QELDLG_IsDone(worker_, n2), 0);
  third.release.open.store(true);
  QELDLG_Complete(worker_, n2);
  EXPECT_TRUE(third.finished.load());
  EXPECT_EQ(second.runs.load(), 0);
  EXPECT_TRUE(log.texts().empty());
}

// Complete on a running job returns only after the worker has finished it.
TEST_F(Worker, CompleteWaitsForARunningJob) {
  BlockingJob job;
  const int32_t n = QELDLG_Submit(worker_, &RunBlocking, &job);
  ASSERT_TRUE(WaitUntil([&] { return job.started.load(); }));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    job.release.open.store(true);
  });
  QELDLG_Complete(worker_, n);
  EXPECT_TRUE(job.finished.load());
  EXPECT_NE(job.ranOn.load(), std::this_thread::get_id());
  opener.join();
}

// A job the worker has not started runs on the caller, before Complete returns. The test
// holds the worker thread back, so it cannot get to the job first.
TEST_F(Worker, CompleteRunsAnUnstartedJobOnTheCaller) {
  qel::DlgHoldWorkerForTest(worker_);
  CountingJob job;
  const int32_t n = QELDLG_Submit(worker_, &RunCounting, &job);
  ASSERT_GT(n, 0);
  QELDLG_Complete(worker_, n);
  EXPECT_EQ(job.runs.load(), 1);
  EXPECT_EQ(job.ranOn.load(), std::this_thread::get_id());
  EXPECT_EQ(QELDLG_IsDone(worker_, n), 1);
  qel::DlgReleaseWorkerForTest(worker_);
  // The worker thread, let go, finds the slot empty; the next job still runs there.
  CountingJob next;
  const int32_t n2 = QELDLG_Submit(worker_, &RunCounting, &next);
  ASSERT_TRUE(WaitUntil([&] { return QELDLG_IsDone(worker_, n2) == 1; }));
  EXPECT_NE(next.ranOn.load(), std::this_thread::get_id());
  EXPECT_EQ(job.runs.load(), 1);
}

// Completing right after submitting races the worker thread: whichever gets to the job
// first runs it, and it runs exactly once, before Complete returns.
TEST_F(Worker, CompleteRunsARacedJobExactlyOnce) {
  for (int i = 0; i < 200; ++i) {
    CountingJob job;
    const int32_t n = QELDLG_Submit(worker_, &RunCounting, &job);
    ASSERT_GT(n, 0);
    QELDLG_Complete(worker_, n);
    ASSERT_EQ(job.runs.load(), 1);
    ASSERT_EQ(QELDLG_GetStat(worker_), 0);
  }
}

TEST_F(Worker, DestroyCompletesThePendingJob) {
  CountingJob job;
  ASSERT_GT(QELDLG_Submit(worker_, &RunCounting, &job), 0);
  QELDLG_Destroy(worker_);
  worker_ = nullptr;
  EXPECT_EQ(job.runs.load(), 1);
}

TEST(WorkerCreate, WorkAreaAndHandleChecks) {
  qeltest::MessageLog log;
  QELDLG_Init();
  alignas(8) unsigned char area[QELDLG_WORK_SIZE_MAX + 8] = {};
  const int32_t size = QELDLG_GetWorkSize();
  ASSERT_LE(size, QELDLG_WORK_SIZE_MAX);
  EXPECT_EQ(QELDLG_Create(nullptr, size), nullptr);
  EXPECT_EQ(QELDLG_Create(area, size - 1), nullptr);
  // An area of odd alignment holds the worker at its first 4-byte aligned address.
  QelDlgHandle w = QELDLG_Create(area + 1, size);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w), reinterpret_cast<uintptr_t>(area) + 4);
  QELDLG_SetPriority(w, 0);
  QELDLG_Destroy(w);
  // A destroyed worker, a null one and a cleared area are refused.
  EXPECT_EQ(QELDLG_Submit(w, &RunCounting, nullptr), -1);
  EXPECT_EQ(QELDLG_GetStat(nullptr), -1);
  unsigned char cleared[QELDLG_WORK_SIZE_MAX] = {};
  EXPECT_EQ(QELDLG_IsDone(reinterpret_cast<QelDlgHandle>(cleared), 1), -1);
  QELDLG_Finish();
  const std::vector<std::string> expected = {
      "NULL pointer is passed.", "Work area size is too short.", "Invalid handle is passed.",
      "NULL pointer is passed.", "Invalid handle is passed."};
  EXPECT_EQ(log.texts(), expected);
}

}  // namespace
