/*
 * Lets threads sleep until a flag is set, a counter moves on or a deadline passes. The flag, the
 * counter and the list of sleepers are used under one SRW lock, which a sleeper gives up for the
 * length of its sleep. Set and Pulse change the state first and then signal the listed threads,
 * which look at the state again under the lock before they return. A count taken with Generation()
 * ahead of a wait makes a Pulse in between end that wait at once.
 */
#include "platform/event.h"

#include <windows.h>

#include <cstdint>

#include "platform/clock.h"
#include "platform/wait_check.h"
#include "platform/wait_win32.h"

namespace qel {

namespace {

// Each thread's wake-up (auto-reset), made on its first wait.
class ThreadWake {
 public:
  ~ThreadWake() {
    if (event_ != nullptr) CloseHandle(event_);
  }
  HANDLE Get() {
    if (event_ == nullptr) event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event_;
  }

 private:
  HANDLE event_ = nullptr;
};

thread_local ThreadWake t_wake;

class Hold {
 public:
  explicit Hold(void** lock) : lock_(reinterpret_cast<PSRWLOCK>(lock)) { AcquireSRWLockExclusive(lock_); }
  ~Hold() { ReleaseSRWLockExclusive(lock_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  PSRWLOCK lock_;
};

// With the clock at 1000, a timeout of 500 is due at 1500 and one of -5 at 1000; a timeout too
// large to add becomes INT64_MAX instead of overflowing.
int64_t DueAfter(std::chrono::nanoseconds timeout) {
  const int64_t now = PlatClockNow();
  const int64_t ns = timeout.count();
  return ns > INT64_MAX - now ? INT64_MAX : now + (ns > 0 ? ns : 0);
}

}  // namespace

static_assert(sizeof(void*) == sizeof(SRWLOCK), "the event keeps its SRW lock in one pointer");

// A waiting thread, on its own stack, listed while it waits.
struct PlatEvent::Waiter {
  HANDLE wake = nullptr;
  Waiter* next = nullptr;
};

void PlatEvent::WakeAll() {
  for (Waiter* w = waiters_; w != nullptr; w = w->next) {
    if (w->wake != nullptr) SetEvent(w->wake);
  }
}

void PlatEvent::Set() {
  Hold hold(&lock_);
  signalled_ = true;
  WakeAll();
}

void PlatEvent::Reset() {
  Hold hold(&lock_);
  signalled_ = false;
}

void PlatEvent::Pulse() {
  Hold hold(&lock_);
  ++generation_;
  WakeAll();
}

uint64_t PlatEvent::Generation() {
  Hold hold(&lock_);
  return generation_;
}

bool PlatEvent::WaitUntil(uint64_t seen, const int64_t* due) {
  Waiter self;
  self.wake = t_wake.Get();
  Hold hold(&lock_);
  if (signalled_ || generation_ != seen) return true;
  if (self.wake != nullptr) WaitForSingleObject(self.wake, 0);  // a wake-up left from an earlier wait
  // Listed before the lock is given up, so a Set or Pulse from here on finds this thread.
  self.next = waiters_;
  waiters_ = &self;
  bool ready = false;
  for (;;) {
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
    bool timedOut = false;
    if (self.wake == nullptr) {
      // Out of kernel objects: look again every millisecond rather than not wait at all.
      Sleep(1);
      timedOut = due != nullptr && PlatClockNow() >= *due;
    } else if (due == nullptr) {
      WaitForSingleObject(self.wake, INFINITE);
    } else {
      timedOut = !PlatWin32WaitUntil(self.wake, *due);
    }
    // Taken back before the state is read, and still held at the break, because Hold releases it
    // on return.
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
    ready = signalled_ || generation_ != seen;
    if (ready || timedOut) break;
  }
  // self lives on this stack and must leave the list before the return; with C, B, A listed and B
  // leaving, C's next becomes A.
  for (Waiter** at = &waiters_; *at != nullptr; at = &(*at)->next) {
    if (*at == &self) {
      *at = self.next;
      break;
    }
  }
  return ready;
}

void PlatEvent::WaitSince(uint64_t seen) {
  PlatWaitCheck("an event wait");
  WaitUntil(seen, nullptr);
}

bool PlatEvent::WaitSinceFor(uint64_t seen, std::chrono::nanoseconds timeout) {
  PlatWaitCheck("an event wait");
  const int64_t due = DueAfter(timeout);
  return WaitUntil(seen, &due);
}

void PlatEvent::Wait() {
  PlatWaitCheck("an event wait");
  WaitUntil(Generation(), nullptr);
}

bool PlatEvent::WaitFor(std::chrono::nanoseconds timeout) {
  PlatWaitCheck("an event wait");
  const int64_t due = DueAfter(timeout);
  return WaitUntil(Generation(), &due);
}

}  // namespace qel
