/*
 * Carries out the part of a thread's life that needs no system calls: recording its start values,
 * joining it and tracking its priority. Start has Prepare fill the state before a thread is made;
 * joins and priority changes then go through state_ to the system's own functions. Tests can make
 * a start or a priority change fail by thread name.
 */
#include "platform/thread_common.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/thread_testing.h"
#include "platform/wait_check.h"

namespace qel {

namespace {

std::mutex g_testLock;
std::string g_failStart;       // under g_testLock
std::string g_refusePriority;  // under g_testLock

// `wanted` comes by reference so that it is read under the lock.
bool IsTestName(const std::string& wanted, const char* name) {
  std::lock_guard<std::mutex> guard(g_testLock);
  return !wanted.empty() && wanted == name;
}

}  // namespace

bool thread_internal::Prepare(ThreadStateBase* state, PlatThread::Func func, void* arg,
                              const PlatThreadOptions& options) {
  state->func = func;
  state->arg = arg;
  state->startSuspended = options.suspended;
  // Copies at most 15 characters; the zeroed array's last byte ends the name. A test must give the
  // shortened name to match.
  if (options.name != nullptr) std::strncpy(state->name, options.name, sizeof state->name - 1);
  return !IsTestName(g_failStart, state->name);
}

void PlatThreadFailStartForTest(const char* name) {
  std::lock_guard<std::mutex> guard(g_testLock);
  g_failStart = name != nullptr ? name : "";
}

void PlatThreadRefusePriorityForTest(const char* name) {
  std::lock_guard<std::mutex> guard(g_testLock);
  g_refusePriority = name != nullptr ? name : "";
}

std::shared_ptr<PlatThreadState> PlatThread::Current() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return state_;
}

bool PlatThread::Start(Func func, void* arg) { return Start(func, arg, PlatThreadOptions{}); }

void PlatThread::Join() {
  PlatWaitCheck("a thread join");
  JoinNow();
}

void PlatThread::JoinNow() {
  // Waits on a copy without mutex_, so another thread's Resume can still get in and let the thread
  // end.
  std::shared_ptr<PlatThreadState> state = Current();
  if (state == nullptr) return;
  thread_internal::WaitEnded(state.get());
  std::lock_guard<std::mutex> guard(mutex_);
  state_.reset();
}

bool PlatThread::JoinFor(int32_t milliseconds) {
  PlatWaitCheck("a thread join");
  std::shared_ptr<PlatThreadState> state = Current();
  if (state == nullptr) return true;
  if (!thread_internal::WaitEndedFor(state.get(), milliseconds)) return false;
  JoinNow();
  return true;
}

// Stays true after the function has returned, until a join or Detach clears state_.
bool PlatThread::Running() const { return Current() != nullptr; }

int PlatThread::SetPriority(int priority) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (state_ == nullptr) return priority_.load();
  if (IsTestName(g_refusePriority, thread_internal::Base(state_.get())->name)) return priority_.load();
  // Keeps the number asked for, not the level applied: on Linux 5 is applied as 2 but reported as
  // 5.
  if (thread_internal::ApplyPriority(state_.get(), priority)) priority_.store(priority);
  return priority_.load();
}

}  // namespace qel
