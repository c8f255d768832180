// The clock on Windows: the performance counter, shown in nanoseconds so the counter's
// own frequency stays out of the callers' arithmetic.
#include "platform/clock.h"

#include <windows.h>

#include <mmsystem.h>

#include <climits>
#include <ctime>

#include "platform/wait_check.h"
#include "platform/wait_win32.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace qel {

namespace {

int64_t CounterFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);  // never fails on XP and later
    return static_cast<int64_t>(f.QuadPart);
  }();
  return frequency;
}

// The system timer at 1 ms for the process's life, for timers without high resolution.
void FineTimerPeriod() {
  static const bool once = [] {
    timeBeginPeriod(1);
    return true;
  }();
  (void)once;
}

// One waitable timer per thread, made on its first timed wait.
class ThreadTimer {
 public:
  ~ThreadTimer() {
    if (timer_ != nullptr) CloseHandle(timer_);
  }
  HANDLE Get() {
    if (timer_ == nullptr) {
      timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
      if (timer_ == nullptr) {
        FineTimerPeriod();
        timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
      }
    }
    return timer_;
  }

 private:
  HANDLE timer_ = nullptr;
};

thread_local ThreadTimer t_timer;

}  // namespace

int64_t PlatClockNow() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  const int64_t frequency = CounterFrequency();
  const int64_t ticks = count.QuadPart;
  // Whole seconds and the rest apart: ticks * 1e9 alone overflows after some 15 minutes
  // of a 10 MHz counter.
  return ticks / frequency * kPlatClockFrequency + ticks % frequency * kPlatClockFrequency / frequency;
}

bool PlatWin32WaitUntil(void* handle, int64_t due) {
  HANDLE timer = t_timer.Get();
  for (;;) {
    const int64_t left = due - PlatClockNow();
    if (left <= 0) return handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    if (timer == nullptr) {
      // No timer at all: whole milliseconds, rounded up so the wait never ends early.
      const int64_t ms = (left + 999'999) / 1'000'000;
      const DWORD wait = static_cast<DWORD>(ms < INFINITE - 1 ? ms : INFINITE - 1);
      if (handle == nullptr) {
        Sleep(wait);
      } else if (WaitForSingleObject(handle, wait) == WAIT_OBJECT_0) {
        return true;
      }
      continue;
    }
    LARGE_INTEGER relative;
    relative.QuadPart = -((left + 99) / 100);  // 100 ns units; negative: from now
    if (!SetWaitableTimer(timer, &relative, 0, nullptr, nullptr, FALSE)) {
      timer = nullptr;
      continue;
    }
    if (handle == nullptr) {
      WaitForSingleObject(timer, INFINITE);
      continue;
    }
    HANDLE both[2] = {static_cast<HANDLE>(handle), timer};
    const DWORD woke = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) {
      CancelWaitableTimer(timer);
      return true;
    }
    if (woke != WAIT_OBJECT_0 + 1) timer = nullptr;  // a failed wait: on without the timer
  }
}

void PlatSleepUntil(int64_t due) {
  PlatWaitCheck("a sleep");
  PlatWin32WaitUntil(nullptr, due);
}

void PlatSleepMs(int32_t milliseconds) {
  PlatWaitCheck("a sleep");
  if (milliseconds <= 0) {
    Sleep(0);
    return;
  }
  PlatWin32WaitUntil(nullptr, PlatClockNow() + int64_t{milliseconds} * 1'000'000);
}

bool PlatLocalTime(int64_t secondsSinceEpoch, std::tm* local) {
  const auto seconds = static_cast<time_t>(secondsSinceEpoch);
  return localtime_s(local, &seconds) == 0;
}

}  // namespace qel
