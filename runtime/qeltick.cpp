#include "runtime/qeltick.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace {

constexpr int64_t kFrequency = qel::kPlatClockFrequency;
constexpr int64_t kFirstDelay = kFrequency / 1000;  // the first pulse comes 1 ms after start

std::mutex g_lock;  // start count, thread start and stop
int g_startCount = 0;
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

void TimerMain(void*) {
  const int64_t base = g_base.load();
  int64_t next = 0;
  int64_t due = base + kFirstDelay;
  while (SleepUntil(due)) {
    g_lastPulse.store(qel::PlatClockNow());
    g_pulseCount.fetch_add(1);
    g_tick.Pulse();
    const int32_t stall = g_stallMs.exchange(0);
    if (stall > 0) qel::PlatSleepMs(stall);
    // Skip every tick that is already due; the next pulse lands on the grid again.
    const int64_t now = qel::PlatClockNow();
    while (DueTime(base, next) <= now) ++next;
    due = DueTime(base, next);
    ++next;
  }
}

}  // namespace

extern "C" {

void QELTICK_Init(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_startCount++ > 0) return;
  g_quit.store(false);
  g_wakeTimer.Reset();
  g_base.store(qel::PlatClockNow());
  g_timer.thread.Start(&TimerMain, nullptr);
}

void QELTICK_Finish(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_startCount == 0 || --g_startCount > 0) return;
  g_timer.Stop();
  // Release anyone still waiting; their wait ends as if a last tick had come.
  g_tick.Pulse();
}

void QELTICK_Wait(void) {
  g_tick.Wait();
  g_lastWake.store(qel::PlatClockNow());
}

int64_t QELTICK_GetBase(void) { return g_base.load(); }
int64_t QELTICK_GetLastWake(void) { return g_lastWake.load(); }
int64_t QELTICK_GetLastPulse(void) { return g_lastPulse.load(); }
int64_t QELTICK_GetPulseCount(void) { return g_pulseCount.load(); }
int64_t QELTICK_GetDueTime(int64_t index) { return DueTime(g_base.load(), index); }
void QELTICK_StallOnce(int32_t milliseconds) { g_stallMs.store(milliseconds); }

}  // extern "C"
