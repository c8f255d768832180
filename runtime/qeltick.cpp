#include "runtime/qeltick.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "runtime/qelstart.h"
#include "runtime/qeltick_testing.h"

namespace {

constexpr int64_t kFrequency = qel::kPlatClockFrequency;
constexpr int64_t kFirstDelay = kFrequency / 1000;  // the first pulse comes 1 ms after start

std::mutex g_lock;  // start count, thread start and stop, manual ticks
qel::StartCount g_starts{g_lock};
bool g_manualWanted = false;  // under g_lock
bool g_manual = false;        // the mode of the current start, under g_lock
int64_t g_manualNext = 0;     // the next tick Advance gives, under g_lock
std::atomic<bool> g_running{false};
qel::PlatEvent g_tick;
qel::PlatEvent g_wakeTimer;  // ends the timer's sleep early at Finish
std::atomic<int64_t> g_base{0};
std::atomic<int64_t> g_lastWake{0};
std::atomic<int64_t> g_lastPulse{0};
std::atomic<int64_t> g_pulseCount{0};
std::atomic<int32_t> g_stallMs{0};
std::atomic<bool> g_quit{false};

// The timer thread. A process that never calls the last Finish still ends cleanly: the
// thread is stopped when this object goes away at exit.
struct TimerThread {
  qel::PlatThread thread;
  void Stop() {
    g_quit.store(true);
    g_wakeTimer.Set();
    thread.Join();
  }
  ~TimerThread() { Stop(); }
};
TimerThread g_timer;

// base + (index + 1) * 100 * F / R without overflowing 64 bits for centuries of ticks.
int64_t DueTime(int64_t base, int64_t index) {
  const int64_t num = 100 * kFrequency;
  const int64_t whole = num / QELTICK_RATE;
  const int64_t rest = num % QELTICK_RATE;
  const int64_t n = index + 1;
  return base + n * whole + n * rest / QELTICK_RATE;
}

// Sleeps until `due` unless Finish wakes the timer first. False when quitting.
bool SleepUntil(int64_t due) {
  while (!g_quit.load()) {
    const int64_t now = qel::PlatClockNow();
    if (now >= due) return true;
    g_wakeTimer.WaitFor(std::chrono::nanoseconds(due - now));
  }
  return false;
}

void Pulse(int64_t at) {
  g_lastPulse.store(at);
  g_pulseCount.fetch_add(1);
  g_tick.Pulse();
}

void TimerMain(void*) {
  const int64_t base = g_base.load();
  int64_t index = -1;  // the start-up pulse is not a grid tick
  int64_t due = base + kFirstDelay;
  while (SleepUntil(due)) {
    Pulse(qel::PlatClockNow());
    const int32_t stall = g_stallMs.exchange(0);
    if (stall > 0) qel::PlatSleepMs(stall);
    index = qel::TickNextIndex(base, index + 1, qel::PlatClockNow());
    due = DueTime(base, index);
  }
}

}  // namespace

namespace qel {

int64_t TickNextIndex(int64_t base, int64_t from, int64_t now) {
  int64_t index = from;
  while (DueTime(base, index) <= now) ++index;
  return index;
}

void TickStallOnceForTest(int32_t milliseconds) { g_stallMs.store(milliseconds); }

}  // namespace qel

extern "C" {

void QELTICK_Init(void) {
  g_starts.Start([] {
    g_manual = g_manualWanted;
    g_manualNext = 0;
    g_base.store(qel::PlatClockNow());
    g_running.store(true);
    if (g_manual) return;
    g_quit.store(false);
    g_wakeTimer.Reset();
    g_timer.thread.Start(&TimerMain, nullptr);
  });
}

void QELTICK_Finish(void) {
  g_starts.Finish([] {
    if (!g_manual) g_timer.Stop();
    // Release anyone still waiting; their wait ends as if a last tick had come. A wait
    // that starts after this sees the tick stopped and returns at once.
    g_running.store(false);
    g_tick.Pulse();
  });
}

void QELTICK_Wait(void) {
  // The generation is read first: a last end that comes between the check and the wait
  // still ends the wait.
  const uint64_t seen = g_tick.Generation();
  if (!g_running.load()) return;
  g_tick.WaitSince(seen);
  g_lastWake.store(qel::PlatClockNow());
}

int32_t QELTICK_SetManual(int32_t manual) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_running.load()) return 0;
  g_manualWanted = manual != 0;
  return 1;
}

void QELTICK_Advance(int32_t ticks) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_manual || !g_running.load()) return;
  const int64_t base = g_base.load();
  for (int32_t i = 0; i < ticks; ++i) Pulse(DueTime(base, g_manualNext++));
}

int64_t QELTICK_GetBase(void) { return g_base.load(); }
int64_t QELTICK_GetLastWake(void) { return g_lastWake.load(); }
int64_t QELTICK_GetLastPulse(void) { return g_lastPulse.load(); }
int64_t QELTICK_GetPulseCount(void) { return g_pulseCount.load(); }
int64_t QELTICK_GetDueTime(int64_t index) { return DueTime(g_base.load(), index); }

}  // extern "C"
