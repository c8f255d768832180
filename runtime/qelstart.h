// Counted start and end of a module (the XXX_Init / XXX_Finish pairs): the first start
// and the last end run the module's own setup and teardown under the module's lock, so a
// start racing an end never sees a half-cleared module. A stray end changes nothing.
#pragma once

#include <mutex>

namespace qel {

class StartCount {
 public:
  // `lock` is the module's; it may also guard the module's pool.
  constexpr explicit StartCount(std::mutex& lock) : lock_(lock) {}
  StartCount(const StartCount&) = delete;
  StartCount& operator=(const StartCount&) = delete;

  // Any thread. Counts a start; `onFirst` runs under the lock on the first one.
  template <typename F>
  void Start(F&& onFirst) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count_++ == 0) onFirst();
  }
  void Start() {
    Start([] {});
  }

  // Any thread. Counts an end; `onLast` runs under the lock on the last one. False when
  // there was no start to end.
  template <typename F>
  bool Finish(F&& onLast) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count_ == 0) return false;
    if (--count_ == 0) onLast();
    return true;
  }
  bool Finish() {
    return Finish([] {});
  }

 private:
  std::mutex& lock_;
  int count_ = 0;
};

}  // namespace qel
