// A module lock that exists between the first start and the last end of its users (the
// DQ kinds share one). An operation holds it through a Guard. A guard taken outside a
// start/end pair reports the module's "executed before initialization" codes and lets the
// operation run unlocked; a guard never touches a destroyed lock: when the last end comes
// while guards are inside, the last of them to leave destroys it.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/lock_order.h"
#include "runtime/qelcrs.h"

namespace qel {

// QELCRS_Create for a lock of the lock order (platform/lock_order.h): the same checks and
// messages, and the lock carries `rank`. QELCRS_Create makes unranked locks.
QelCrsHandle QelCrsCreateRanked(void* work, int32_t workSize, PlatLockRank rank);

struct CountedLockTexts {
  const char* enterCode;     // reported by a guard that finds no lock
  const char* leaveCode;     // reported by the end of such a guard
  const char* beforeInit;    // the sentence after either code
  const char* createFailed;  // reported when the first start cannot create the lock
};

class CountedLock {
 public:
  // `rank`: the lock's place in the lock order.
  QEL_MUTEX_CONSTEXPR CountedLock(const CountedLockTexts& texts, PlatLockRank rank) : texts_(texts), rank_(rank) {}
  CountedLock(const CountedLock&) = delete;
  CountedLock& operator=(const CountedLock&) = delete;

  // Any thread. Counted; the first start creates the lock (or keeps the one that guards
  // still hold from before the last end).
  void Start();
  // Any thread. Counted; the last end destroys the lock once no guard is inside.
  void End();

  // Scoped hold of the lock, re-entrant on one thread.
  class Guard {
   public:
    explicit Guard(CountedLock& lock);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CountedLock& lock_;
    QelCrsHandle held_ = nullptr;
  };

 private:
  QelCrsHandle Acquire();  // the lock to enter, counted as in use; null before start
  void Release();          // a guard is out; destroys the lock after the last end
  void ReportBeforeInit(const char* code) const;

  const CountedLockTexts& texts_;
  const PlatLockRank rank_;
  // Start, End and destruction; never held while the lock is waited for, and a guard
  // takes it only to destroy a lock that an end left behind.
  std::mutex state_;
  int starts_ = 0;
  std::atomic<int> guards_{0};              // guards between Acquire and Release
  std::atomic<QelCrsHandle> crs_{nullptr};  // the lock while started
  QelCrsHandle retired_ = nullptr;          // ended while guards were inside
  std::atomic<bool> hasRetired_{false};
  unsigned char work_[QELCRS_WORK_SIZE] = {};
};

}  // namespace qel
