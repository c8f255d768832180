// The thread object's parts every system shares (thread_common.cpp). Each system's file
// (thread.cpp, thread_win32.cpp) defines PlatThreadState on ThreadStateBase, starts and
// ends its threads, and supplies ApplyPriority.
#pragma once

#include <cstdint>

#include "platform/thread.h"

namespace qel {

namespace thread_internal {

// What a thread is started with; the system's state adds its handles.
struct ThreadStateBase {
  PlatThread::Func func = nullptr;
  void* arg = nullptr;
  bool startSuspended = false;
  char name[16] = {};
};

// Fills in what the thread is started with; false when a test has its start fail.
bool Prepare(ThreadStateBase* state, PlatThread::Func func, void* arg, const PlatThreadOptions& options);

// The system's state as what it was started with.
ThreadStateBase* Base(PlatThreadState* state);

// Waits until the thread has ended and can be let go.
void WaitEnded(PlatThreadState* state);
// Waits at most `milliseconds` for the thread's function to return; false if it has not.
bool WaitEndedFor(PlatThreadState* state, int32_t milliseconds);

// The system's part of a priority change; false when refused.
bool ApplyPriority(PlatThreadState* state, int priority);

}  // namespace thread_internal

}  // namespace qel
