#include "runtime/qeldlg.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/event.h"
#include "platform/lock_order.h"
#include "platform/slot.h"
#include "platform/thread.h"
#include "runtime/qelcrs.h"
#include "runtime/qeldlg_testing.h"
#include "runtime/qelerr.h"
#include "runtime/qelstart.h"

namespace {

constexpr const char* kMsgNull = "NULL pointer is passed.";
constexpr const char* kMsgInvalid = "Invalid handle is passed.";
constexpr const char* kMsgWorkShort = "Work area size is too short.";
constexpr const char* kMsgNoEvent = "E2004112601 : Can not create wait event.";
constexpr const char* kMsgNoLock = "E2004112602 : Can not create critical section.";
constexpr const char* kMsgNoThread = "E2004112603 : Can not create thread.";

// A value no cleared or foreign area is likely to hold by chance.
constexpr uint32_t kInUse = 0x51444C47;  // "QDLG"
constexpr int32_t kLastJobNumber = 0x7FFFFFFE;

struct Job {
  QelDlgJobFunc func = nullptr;
  void* arg = nullptr;
};

}  // namespace

// Every member has at most 4-byte alignment of its own (wider objects sit in slots), so
// the record may start at any 4-byte aligned address.
struct QelDlgWorker {
  std::atomic<uint32_t> inUse;
  std::atomic<int32_t> pending;  // 1 from submission until the job has run
  qel::AlignedSlot<qel::PlatThread> thread;
  qel::AlignedSlot<qel::PlatEvent> wake;
  qel::AlignedSlot<QelCrsHandle> lock;  // held while a job runs
  unsigned char lockWork[QELCRS_WORK_SIZE];
  qel::AlignedSlot<Job> job;
  std::atomic<int32_t> jobNumber;
  std::atomic<int32_t> started;
  std::atomic<int32_t> quit;
  std::atomic<int32_t> held;  // tests: the thread leaves jobs to Complete (qeldlg_testing.h)
  int32_t priority;
};

namespace {

// Serialises the bookkeeping of all worker operations. Waiting for a running job happens
// outside it, so one slow job never stalls the other workers' clients.
qel::PlatOrderedMutex g_moduleLock{qel::kPlatLockWorker};
// The start count has nothing to set up, so it need not share the bookkeeping's lock.
std::mutex g_startLock;
qel::StartCount g_starts{g_startLock};

constexpr int32_t kWorkSize = static_cast<int32_t>(sizeof(QelDlgWorker) + 4);
static_assert(kWorkSize <= QELDLG_WORK_SIZE_MAX);
static_assert(alignof(QelDlgWorker) <= 4);

bool CheckHandle(QelDlgHandle worker) {
  if (worker == nullptr) {
    QELERR_Report(kMsgNull);
    return false;
  }
  if (worker->inUse.load() != kInUse) {
    QELERR_Report(kMsgInvalid);
    return false;
  }
  return true;
}

void RunPendingJobLocked(QelDlgWorker* w) {
  if (w->pending.load() != 0) {
    Job job = *w->job.Get();
    job.func(job.arg);
    w->pending.store(0);
  }
}

void WorkerMain(void* arg) {
  auto* w = static_cast<QelDlgWorker*>(arg);
  qel::PlatEvent* wake = w->wake.Get();
  // Read the pulse count before looking at the job, so a submission that lands between
  // the look and the wait still wakes this thread.
  uint64_t seen = wake->Generation();
  w->started.store(1);
  w->started.notify_all();
  wake->WaitSince(seen);
  while (w->quit.load() == 0) {
    seen = wake->Generation();
    QelCrsHandle lock = *w->lock.Get();
    QELCRS_Enter(lock);
    if (w->held.load() == 0) RunPendingJobLocked(w);
    QELCRS_Leave(lock);
    if (w->quit.load() != 0) break;
    wake->WaitSince(seen);
  }
}

// Under the worker's lock: runs the job here unless the thread already ran it.
void CompleteJob(QelDlgWorker* w) {
  if (w->pending.load() == 0) return;
  QelCrsHandle lock = *w->lock.Get();
  QELCRS_Enter(lock);
  RunPendingJobLocked(w);
  QELCRS_Leave(lock);
}

}  // namespace

namespace qel {

// Set under the job lock, so once this returns the thread cannot be on its way to a job.
void DlgHoldWorkerForTest(QelDlgHandle worker) {
  QelCrsHandle lock = *worker->lock.Get();
  QELCRS_Enter(lock);
  worker->held.store(1);
  QELCRS_Leave(lock);
}

void DlgReleaseWorkerForTest(QelDlgHandle worker) {
  worker->held.store(0);
  worker->wake.Get()->Pulse();
}

}  // namespace qel

extern "C" {

void QELDLG_Init(void) { g_starts.Start(); }

void QELDLG_Finish(void) { g_starts.Finish(); }

int32_t QELDLG_GetWorkSize(void) { return kWorkSize; }

QelDlgHandle QELDLG_Create(void* work, int32_t workSize) {
  if (work == nullptr) {
    QELERR_Report(kMsgNull);
    return nullptr;
  }
  if (workSize < kWorkSize) {
    QELERR_Report(kMsgWorkShort);
    return nullptr;
  }
  auto addr = (reinterpret_cast<uintptr_t>(work) + 3) & ~uintptr_t{3};
  std::memset(reinterpret_cast<void*>(addr), 0, sizeof(QelDlgWorker));
  auto* w = new (reinterpret_cast<void*>(addr)) QelDlgWorker();
  w->wake.Construct();
  w->job.Construct();
  w->thread.Construct();

  QelCrsHandle lock = QELCRS_Create(w->lockWork, QELCRS_WORK_SIZE);
  if (lock == nullptr) {
    QELERR_Report(kMsgNoLock);
    w->thread.Destroy();
    w->wake.Destroy();
    return nullptr;
  }
  *w->lock.Construct() = lock;
  if (!w->thread.Get()->Start(&WorkerMain, w)) {
    QELERR_Report(kMsgNoThread);
    QELCRS_Destroy(lock);
    w->thread.Destroy();
    w->wake.Destroy();
    return nullptr;
  }
  // Blocks until the thread has taken its first look at the wake event, without the
  // millisecond steps a polling sleep would add to every worker's creation.
  w->started.wait(0);
  w->priority = w->thread.Get()->Priority();
  w->inUse.store(kInUse);
  (void)kMsgNoEvent;  // the event is a plain object here; creating it cannot fail
  return w;
}

int32_t QELDLG_Submit(QelDlgHandle worker, QelDlgJobFunc func, void* arg) {
  std::lock_guard<qel::PlatOrderedMutex> guard(g_moduleLock);
  if (!CheckHandle(worker)) return -1;
  if (func == nullptr) {
    QELERR_Report(kMsgNull);
    return -1;
  }
  if (worker->pending.load() != 0) return -1;
  QelCrsHandle lock = *worker->lock.Get();
  QELCRS_Enter(lock);
  *worker->job.Get() = Job{func, arg};
  int32_t number = worker->jobNumber.load();
  number = number >= kLastJobNumber ? 1 : number + 1;
  worker->jobNumber.store(number);
  worker->pending.store(1);
  QELCRS_Leave(lock);
  worker->wake.Get()->Pulse();
  return number;
}

int32_t QELDLG_IsDone(QelDlgHandle worker, int32_t jobNumber) {
  std::lock_guard<qel::PlatOrderedMutex> guard(g_moduleLock);
  if (!CheckHandle(worker)) return -1;
  if (jobNumber != worker->jobNumber.load() || worker->pending.load() == 0) return 1;
  // Make good a pulse the thread missed while it was busy.
  worker->wake.Get()->Pulse();
  return 0;
}

int32_t QELDLG_GetStat(QelDlgHandle worker) {
  std::lock_guard<qel::PlatOrderedMutex> guard(g_moduleLock);
  if (!CheckHandle(worker)) return -1;
  if (worker->pending.load() == 0) return 0;
  worker->wake.Get()->Pulse();
  return 1;
}

void QELDLG_Complete(QelDlgHandle worker, int32_t jobNumber) {
  {
    std::lock_guard<qel::PlatOrderedMutex> guard(g_moduleLock);
    if (!CheckHandle(worker)) return;
    if (jobNumber != worker->jobNumber.load()) return;  // an older job has run already
  }
  CompleteJob(worker);
}

void QELDLG_SetPriority(QelDlgHandle worker, int32_t priority) {
  std::lock_guard<qel::PlatOrderedMutex> guard(g_moduleLock);
  if (!CheckHandle(worker)) return;
  if (priority == worker->priority) return;
  worker->priority = worker->thread.Get()->SetPriority(priority);
}

void QELDLG_Destroy(QelDlgHandle worker) {
  {
    std::lock_guard<qel::PlatOrderedMutex> guard(g_moduleLock);
    if (!CheckHandle(worker)) return;
    worker->inUse.store(0);
  }
  CompleteJob(worker);
  worker->quit.store(1);
  qel::PlatThread* thread = worker->thread.Get();
  qel::PlatEvent* wake = worker->wake.Get();
  // Set rather than pulse: the thread may be between its quit check and its wait, and a
  // set event wakes it either way.
  wake->Set();
  thread->Join();
  QELCRS_Destroy(*worker->lock.Get());
  worker->thread.Destroy();
  worker->wake.Destroy();
  worker->~QelDlgWorker();
  std::memset(static_cast<void*>(worker), 0, sizeof(QelDlgWorker));
}

}  // extern "C"
