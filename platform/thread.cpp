#include "platform/thread.h"

#include <system_error>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace qel {

bool PlatThread::Start(Func func, void* arg) {
  try {
    thread_ = std::thread(&PlatThread::Body, this, func, arg);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void PlatThread::Body(PlatThread* self, Func func, void* arg) {
#if defined(__linux__)
  self->kernelId_.store(static_cast<int>(syscall(SYS_gettid)));
#else
  (void)self;
#endif
  func(arg);
}

void PlatThread::Join() {
  if (thread_.joinable()) thread_.join();
}

int PlatThread::SetPriority(int priority) {
#if defined(__linux__)
  // Win32 steps of 1 map to nice steps of 1, capped to the usual range -2..2 so that a
  // "lowest" worker does not fall to the bottom of the scheduler.
  int level = priority < -2 ? -2 : (priority > 2 ? 2 : priority);
  const int tid = kernelId_.load();
  if (tid != 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -level) == 0) {
    priority_ = priority;
  }
#else
  priority_ = priority;
#endif
  return priority_;
}

}  // namespace qel
