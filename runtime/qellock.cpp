#include "runtime/qellock.h"

#include "runtime/qelerr.h"

namespace qel {

// A guard counts itself in before it reads the handle, and an end takes the handle away
// before it reads the count: so either the end sees the guard and leaves the lock to it,
// or the guard sees no lock.

void CountedLock::Start() {
  std::lock_guard<std::mutex> guard(state_);
  if (starts_++ > 0) return;
  if (retired_ != nullptr) {  // still held by guards from before the last end: keep it
    crs_.store(retired_);
    retired_ = nullptr;
    hasRetired_.store(false);
    return;
  }
  QelCrsHandle crs = QelCrsCreateRanked(work_, sizeof work_, rank_);
  if (crs == nullptr) QELERR_ReportCopy(texts_.createFailed);
  crs_.store(crs);
}

void CountedLock::End() {
  std::lock_guard<std::mutex> guard(state_);
  if (starts_ == 0 || --starts_ > 0) return;
  QelCrsHandle crs = crs_.exchange(nullptr);
  if (crs == nullptr) return;
  if (guards_.load() == 0) {
    QELCRS_Destroy(crs);
    return;
  }
  retired_ = crs;
  hasRetired_.store(true);
}

QelCrsHandle CountedLock::Acquire() {
  guards_.fetch_add(1);
  QelCrsHandle crs = crs_.load();
  if (crs == nullptr) Release();
  return crs;
}

void CountedLock::Release() {
  if (guards_.fetch_sub(1) != 1 || !hasRetired_.load()) return;
  std::lock_guard<std::mutex> guard(state_);
  if (retired_ == nullptr || guards_.load() != 0) return;
  QELCRS_Destroy(retired_);
  retired_ = nullptr;
  hasRetired_.store(false);
}

// Both parts are data, never a format.
void CountedLock::ReportBeforeInit(const char* code) const { QELERR_ReportFmt("%s%s", code, texts_.beforeInit); }

CountedLock::Guard::Guard(CountedLock& lock) : lock_(lock), held_(lock.Acquire()) {
  if (held_ != nullptr && QELCRS_Enter(held_) != 0) {
    lock_.Release();
    held_ = nullptr;
  }
  if (held_ == nullptr) lock_.ReportBeforeInit(lock_.texts_.enterCode);
}

CountedLock::Guard::~Guard() {
  if (held_ == nullptr || QELCRS_Leave(held_) != 0) lock_.ReportBeforeInit(lock_.texts_.leaveCode);
  if (held_ != nullptr) lock_.Release();
}

}  // namespace qel
