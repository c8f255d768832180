// The stand-in for a Win32 thread: a POSIX thread that may start suspended, with a chosen
// stack size, a timed wait for its end and a best-effort priority.
//
// Priorities use the Win32 scale (-15 idle, -2 lowest .. 0 normal .. 2 highest, 15 time
// critical). On Linux -15 and below put the thread into the idle scheduling class (it runs
// only when nothing else wants the processor); -2 .. 2 are nice values 2 .. -2 (higher
// values are taken as 2, -14 .. -3 as -2). An ordinary user is usually refused anything
// above normal: the thread then keeps the priority it had, and SetPriority says so by
// returning that one.
//
// Suspension is cooperative, as an event: a thread suspends only itself (SuspendSelf);
// any thread may resume it. A resume that comes while the thread runs is kept for its
// next SuspendSelf, so a wake-up is never lost; several such resumes count as one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qel {

// Processors the system offers this process (at least 1).
int PlatProcessorCount();

// Win32-scale priorities.
inline constexpr int kPlatPriorityIdle = -15;
inline constexpr int kPlatPriorityLowest = -2;
inline constexpr int kPlatPriorityNormal = 0;
inline constexpr int kPlatPriorityAboveNormal = 1;
inline constexpr int kPlatPriorityHighest = 2;
inline constexpr int kPlatPriorityTimeCritical = 15;

struct PlatThreadOptions {
  // The thread waits for its first Resume before it calls its function.
  bool suspended = false;
  // Bytes of stack; 0 = the system's default. Raised to the system's minimum.
  size_t stackBytes = 0;
  // Shown by debuggers and process lists (15 characters are kept); may be null.
  const char* name = nullptr;
};

struct PlatThreadState;

class PlatThread {
 public:
  // Runs on the new thread, with no lock held.
  using Func = void (*)(void* arg);

  PlatThread() = default;
  PlatThread(const PlatThread&) = delete;
  PlatThread& operator=(const PlatThread&) = delete;

  // The owning thread. False when the thread could not be started (or one still runs
  // under this object). Returns once the thread exists, so its priority can be set.
  bool Start(Func func, void* arg);
  bool Start(Func func, void* arg, const PlatThreadOptions& options);
  // The owning thread. Waits for the thread's end; no-op when none runs.
  void Join();
  // The owning thread. Waits at most `milliseconds` for the thread's end; true when it
  // has ended (or none ran), false on timeout (the thread still runs and stays joinable).
  bool JoinFor(int32_t milliseconds);
  // The owning thread. Lets the thread run on unwatched; the object is free again.
  void Detach();
  bool Running() const;

  // Any thread. Releases a thread that started suspended or suspended itself; otherwise
  // kept for its next SuspendSelf.
  void Resume();
  // The thread itself (a thread started through PlatThread). Waits for a Resume.
  static void SuspendSelf();

  // Any thread while the thread runs. Returns the priority now in force: `priority`
  // when the system took it, the earlier one when it refused.
  int SetPriority(int priority);
  int Priority() const { return priority_.load(); }

 private:
  std::shared_ptr<PlatThreadState> Current() const;
  void JoinNow();  // Join without its check (JoinFor has made it)

  mutable std::mutex mutex_;  // guards state_ (Resume and SetPriority come from others)
  std::shared_ptr<PlatThreadState> state_;
  std::atomic<int> priority_{0};
};

}  // namespace qel
