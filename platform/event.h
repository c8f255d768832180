// The stand-in for a manual-reset event with pulse: a generation count under a lock, with
// a condition variable (POSIX) or one wake-up event per waiting thread (Windows, where
// timed waits then end on a fine timer). A pulse wakes only the threads waiting at that
// moment; Set keeps the event signalled until Reset.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qel {

class PlatEvent {
 public:
  // Any thread.
  void Set();
  void Reset();
  void Pulse();
  // Any thread. The generation counts pulses; a waiter that read it before checking its
  // own condition cannot miss a pulse that came in between (see WaitSince).
  uint64_t Generation();
  // Any thread. Returns when the event is set, or a pulse came after `seen` was read.
  void WaitSince(uint64_t seen);
  // Any thread. As WaitSince, at most `timeout`; false when it timed out.
  bool WaitSinceFor(uint64_t seen, std::chrono::nanoseconds timeout);
  // Any thread. Waits for the next pulse (or the set state).
  void Wait();
  // Any thread. As Wait, at most `timeout`; false when it timed out.
  bool WaitFor(std::chrono::nanoseconds timeout);

 private:
#if defined(_WIN32)
  struct Waiter;
  bool WaitUntil(uint64_t seen, const int64_t* due);
  void WakeAll();

  void* lock_ = nullptr;  // an SRWLOCK, initially unlocked
  Waiter* waiters_ = nullptr;
#else
  std::mutex mutex_;
  std::condition_variable cond_;
#endif
  uint64_t generation_ = 0;
  bool signalled_ = false;
};

}  // namespace qel
