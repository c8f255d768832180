#include "runtime/qellock.h"

#include "runtime/qelerr.h"

namespace qel {

void CountedLock::Start() {
  std::lock_guard<std::mutex> guard(state_);
  if (starts_++ > 0 || crs_ != nullptr) return;
  crs_ = QELCRS_Create(work_, sizeof work_);
  if (crs_ == nullptr) QELERR_ReportCopy(texts_.createFailed);
}

void CountedLock::End() {
  std::lock_guard<std::mutex> guard(state_);
  if (starts_ == 0 || --starts_ > 0 || guards_ > 0 || crs_ == nullptr) return;
  QELCRS_Destroy(crs_);
  crs_ = nullptr;
}

QelCrsHandle CountedLock::Acquire() {
  std::lock_guard<std::mutex> guard(state_);
  if (starts_ == 0 || crs_ == nullptr) return nullptr;
  ++guards_;
  return crs_;
}

void CountedLock::Release() {
  std::lock_guard<std::mutex> guard(state_);
  if (--guards_ > 0 || starts_ > 0 || crs_ == nullptr) return;
  QELCRS_Destroy(crs_);
  crs_ = nullptr;
}

// Both parts are data, never a format.
void CountedLock::ReportBeforeInit(const char* code) const {
  QELERR_ReportFmt("%s%s", code, texts_.beforeInit);
}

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
