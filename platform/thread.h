// The stand-in for a Win32 thread: std::thread plus a best-effort priority. Priorities use
// the Win32 scale (-15 idle .. 0 normal .. 15 time critical); when the system refuses a
// change the thread keeps running at its old priority and no error is raised.
#pragma once

#include <atomic>
#include <thread>

namespace qel {

class PlatThread {
 public:
  using Func = void (*)(void* arg);

  // The creating thread. False when the thread could not be started.
  bool Start(Func func, void* arg);
  // The creating thread. Waits for the thread's end; no-op when it never started.
  void Join();
  bool Running() const { return thread_.joinable(); }
  // Any thread while the thread runs. Returns the priority now in force.
  int SetPriority(int priority);
  int Priority() const { return priority_; }

 private:
  static void Body(PlatThread* self, Func func, void* arg);

  std::thread thread_;
  int priority_ = 0;
  // The kernel id, for the per-thread nice value (0 until the thread has started).
  std::atomic<int> kernelId_{0};
};

}  // namespace qel
