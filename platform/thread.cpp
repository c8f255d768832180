#include "platform/thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <string>

#include "platform/thread_common.h"
#include "platform/wait_check.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace qel {

// Shared by the object and its thread, so a thread that was let go (Detach) or outlives
// its object never touches freed memory.
struct PlatThreadState : thread_internal::ThreadStateBase {
  pthread_t handle{};

  std::mutex mutex;
  std::condition_variable cond;
  bool ready = false;     // the thread exists and knows its kernel id
  bool resumed = false;   // a resume not yet taken by a suspension
  bool finished = false;  // the function has returned
  int kernelId = 0;
  bool idleClass = false;  // in the idle scheduling class; under PlatThread's mutex
};

namespace {

// Null on threads that did not come through Entry, where SuspendSelf therefore returns at once.
thread_local PlatThreadState* t_self = nullptr;

void WaitResumed(PlatThreadState* state) {
  std::unique_lock<std::mutex> hold(state->mutex);
  state->cond.wait(hold, [state] { return state->resumed; });
  // Taking the resume clears it. Two resumes before this wait let it through once; the next
  // suspension waits again.
  state->resumed = false;
}

void* Entry(void* raw) {
  // The start argument carries one reference to the state for the thread's life.
  auto* carried = static_cast<std::shared_ptr<PlatThreadState>*>(raw);
  // This local reference keeps the state alive until Entry returns, also after Detach has dropped
  // the object's one.
  const std::shared_ptr<PlatThreadState> state = std::move(*carried);
  delete carried;
  t_self = state.get();
#if defined(__linux__)
  if (state->name[0] != '\0') pthread_setname_np(pthread_self(), state->name);
  const int kernelId = static_cast<int>(syscall(SYS_gettid));
#else
  const int kernelId = 0;
#endif
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->kernelId = kernelId;
    state->ready = true;
  }
  // Announced before the suspension below: Start holds the object's mutex until it sees ready, and
  // Resume needs that mutex, so the other order would deadlock a thread started suspended.
  state->cond.notify_all();
  if (state->startSuspended) WaitResumed(state.get());
  state->func(state->arg);
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->finished = true;
  }
  state->cond.notify_all();
  t_self = nullptr;
  return nullptr;
}

}  // namespace

thread_internal::ThreadStateBase* thread_internal::Base(PlatThreadState* state) { return state; }

bool thread_internal::ApplyPriority(PlatThreadState* state, int priority) {
#if defined(__linux__)
  if (priority <= kPlatPriorityIdle) {
    sched_param param{};
    if (pthread_setschedparam(state->handle, SCHED_IDLE, &param) != 0) return false;
    state->idleClass = true;
    return true;
  }
  if (state->idleClass) {
    // Leaving the idle class needs the same right as the nice value it comes back to.
    sched_param param{};
    if (pthread_setschedparam(state->handle, SCHED_OTHER, &param) != 0) return false;
    state->idleClass = false;
  }
  const int level = std::clamp(priority, kPlatPriorityLowest, kPlatPriorityHighest);
  return state->kernelId != 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(state->kernelId), -level) == 0;
#else
  (void)state;
  (void)priority;
  return true;
#endif
}

bool PlatThread::Start(Func func, void* arg, const PlatThreadOptions& options) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (state_ != nullptr || func == nullptr) return false;
  auto state = std::make_shared<PlatThreadState>();
  if (!thread_internal::Prepare(state.get(), func, arg, options)) return false;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = true;
  if (options.stackBytes != 0) {
    const size_t bytes = std::max(options.stackBytes, static_cast<size_t>(PTHREAD_STACK_MIN));
    ok = pthread_attr_setstacksize(&attr, bytes) == 0;
  }
  // The state is in place before the thread runs: its function may already reach it.
  state_ = state;
  auto* carried = new std::shared_ptr<PlatThreadState>(state);
  if (ok) ok = pthread_create(&state->handle, &attr, &Entry, carried) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) {
    delete carried;
    state_.reset();
    return false;
  }
  std::unique_lock<std::mutex> hold(state->mutex);
  state->cond.wait(hold, [&state] { return state->ready; });
  priority_.store(kPlatPriorityNormal);
  return true;
}

void thread_internal::WaitEnded(PlatThreadState* state) { pthread_join(state->handle, nullptr); }

bool thread_internal::WaitEndedFor(PlatThreadState* state, int32_t milliseconds) {
  std::unique_lock<std::mutex> hold(state->mutex);
  return state->cond.wait_for(hold, std::chrono::milliseconds(std::max(milliseconds, 0)),
                              [state] { return state->finished; });
}

void PlatThread::Detach() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (state_ == nullptr) return;
  pthread_detach(state_->handle);
  state_.reset();
}

void PlatThread::Resume() {
  std::shared_ptr<PlatThreadState> state = Current();
  if (state == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->resumed = true;
  }
  state->cond.notify_all();
}

void PlatThread::SuspendSelf() {
  PlatWaitCheck("a suspension");
  if (t_self != nullptr) WaitResumed(t_self);
}

}  // namespace qel

namespace qel {

int PlatProcessorCount() {
  // The processors this process may run on (taskset, containers), else those online.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(std::min<long>(count, INT_MAX)) : 1;
}

}  // namespace qel
